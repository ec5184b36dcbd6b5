#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/first/FirstFamilyWire.h"
#include "tools/modsim/first/MediaFrames.h"

namespace modsim {

// The storage side of a simulated first-family module, as a request handler: searches answered
// with several replies on their own connection, and downloads (and other streams opened on a
// connection of their own) answered and then served as media frames in the family's wire form.
//
// Threads: none of its own; everything runs on the module's connection threads.
class FirstFamilyStorage {
 public:
  // One reply of a search.
  struct Part {
    std::vector<uint8_t> payload;
    uint8_t continuation = 0;
    uint32_t result = 0;
  };
  // A stream start: the reply payload (Dev61 downloads: a 4-byte id), then the frames.
  struct Stream {
    std::vector<uint8_t> reply;
    uint32_t result = 0;
    std::vector<MediaFrame> frames;
  };

  FirstFamilyStorage(ModuleFamily family, ModuleKey key = DefaultModuleKey());

  // Replies to every request of cls/sub (after the last part the module stays silent).
  void SetSearch(uint8_t cls, uint8_t sub, std::vector<Part> parts);
  void SetStream(uint8_t cls, uint8_t sub, Stream stream);

  // For FirstFamilyModule::Options::handler; false for requests it does not serve.
  bool Handle(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);

  // Streams served so far, and how many are open now.
  int StreamsStarted() const { return started_.load(); }
  int StreamsOpen() const { return open_.load(); }
  bool WaitForOpenStreams(int count, int timeoutMs) const;

 private:
  std::vector<uint8_t> Frame(const WirePacket& request, const std::vector<uint8_t>& payload, uint8_t continuation,
                             uint32_t result) const;
  std::vector<uint8_t> Wire(const MediaFrame& f) const;

  ModuleFamily family_;
  ModuleKey key_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::map<std::pair<uint8_t, uint8_t>, std::vector<Part>> searches_;
  std::map<std::pair<uint8_t, uint8_t>, Stream> streams_;
  std::atomic<int> started_{0};
  std::atomic<int> open_{0};
};

}  // namespace modsim
