#pragma once
// A device object connected to a simulated module whose storage side answers searches and
// serves streams, and a sink that collects the frames a stream handle delivers.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/StreamHandle.h"
#include "tests/devnet/ModuleDevice.h"
#include "tools/modsim/first/FirstFamilyStorage.h"

namespace devnet_test {

struct StorageDevice {
  explicit StorageDevice(modsim::ModuleFamily family);
  bool ok() const { return m.ok(); }
  devnet::DeviceObject* device() const { return m.device; }

  std::shared_ptr<modsim::FirstFamilyStorage> storage;
  ModuleDevice m;
};

struct FrameSink {
  static void Callback(devnet::StreamHandle* handle, int dataType, devnet::FrameInfo* info, const uint8_t* data,
                       int length, void* user);
  // Waits until at least n frames arrived.
  bool WaitFor(size_t n, int ms);
  size_t Count();

  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> dataTypes;
  std::vector<devnet::FrameInfo> infos;
  std::vector<std::vector<uint8_t>> frames;
};

}  // namespace devnet_test
