#pragma once
// A device manager with the real family constructors against a simulated first-family module
// (command protocol plus media and serial) on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "DEV_Net_SDK/DeviceManager.h"
#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/NotifyMessage.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"

namespace devnet_test {

struct FirstFamilyFixture : testing::Test {
  void SetUp() override;
  void TearDown() override;

  // Starts a module of the family whose streams carry these frames.
  void StartModule(modsim::ModuleFamily family, std::vector<modsim::MediaFrame> frames = {}, int loops = 1,
                   int frameIntervalMs = 0, int startDelayMs = 0);
  devnet::DeviceObject* Login();

  // The generated 320x240 clip as first-family frames.
  static std::vector<modsim::MediaFrame> ClipFrames();

  std::unique_ptr<devnet::DeviceManager> manager;
  std::unique_ptr<modsim::FirstFamilyMedia> media;
  std::unique_ptr<modsim::FirstFamilyModule> module;
  devnet::DeviceCapacity capacity{};
  std::vector<uint8_t> preamble;  // sent on every stream before the first frame
  size_t serialWindow = 0;        // serial datagrams the module keeps; 0: its default
  int moduleReceiveBuffer = 0;    // SO_RCVBUF of the module's connections; 0: the system's
  // Further request handlers of the module (talk, playback, log search...), tried in order before
  // the media's; set before StartModule.
  std::vector<std::function<bool(int fd, std::mutex& writeLock, const modsim::WirePacket& request,
                                 const std::atomic<bool>& stop)>>
      handlers;
};

}  // namespace devnet_test
