/*
 * Builds a simulated module whose requests are all answered by one shared storage object, and a
 * sink that records streamed frames under a lock so tests can wait for a count.
 */
#include "tests/devnet/StorageDevice.h"

#include <chrono>

namespace devnet_test {

StorageDevice::StorageDevice(modsim::ModuleFamily family)
    : storage(std::make_shared<modsim::FirstFamilyStorage>(family)),
      m(family, [s = storage](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
        return s->Handle(fd, lock, q, stop);
      }) {}

void FrameSink::Callback(devnet::StreamHandle*, int dataType, devnet::FrameInfo* info, const uint8_t* data,
                         int length, void* user) {
  auto* s = static_cast<FrameSink*>(user);
  {
    std::lock_guard<std::mutex> g(s->lock);
    s->dataTypes.push_back(dataType);
    // A null info is recorded as a default FrameInfo and a non-positive length as an empty frame,
    // so the three lists stay the same length.
    s->infos.push_back(info != nullptr ? *info : devnet::FrameInfo{});
    s->frames.emplace_back(data, data + (length > 0 ? length : 0));
  }
  s->changed.notify_all();
}

bool FrameSink::WaitFor(size_t n, int ms) {
  std::unique_lock<std::mutex> g(lock);
  // Returns false if fewer than n frames have arrived when ms run out.
  return changed.wait_for(g, std::chrono::milliseconds(ms), [&] { return frames.size() >= n; });
}

size_t FrameSink::Count() {
  std::lock_guard<std::mutex> g(lock);
  return frames.size();
}

}  // namespace devnet_test
