#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/first/FirstFamilyWire.h"

namespace modsim {

// The log side of a simulated first-family module, installed as (part of) the module's request
// handler: a log search request (Dev61 13/1, Dev62/Dev81 8/1) on its connection is answered with
// the scripted replies in order (sub-command 2, each with its continuation byte); after the last
// one the module stays silent on that connection until the phone closes it.
// Runs on the module's connection threads; the script has its own lock.
class FirstFamilyLogs {
 public:
  struct Reply {
    std::vector<uint8_t> payload;
    uint8_t continuation = 0;
  };

  FirstFamilyLogs(ModuleFamily family, ModuleKey key = DefaultModuleKey()) : family_(family), key_(key) {}

  void SetReplies(std::vector<Reply> replies);
  bool Handle(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);
  int Searches() const { return searches_.load(); }

 private:
  ModuleFamily family_;
  ModuleKey key_;
  std::atomic<int> searches_{0};
  std::mutex lock_;
  std::vector<Reply> replies_;
};

}  // namespace modsim
