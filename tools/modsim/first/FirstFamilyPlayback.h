#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/first/FirstFamilyWire.h"
#include "tools/modsim/first/MediaFrames.h"
#include "tools/modsim/StreamThreads.h"

namespace modsim {

// The playback side of a simulated first-family module, installed as (part of) the module's
// request handler: it serves recorded spans as media frames in the family's wire form.
//  - Dev61: the service request (7/3, answered with serviceReply) names the phone's UDP port; a
//    UDP start (7/9) arms the next start (7/5) to stream by UDP datagrams; otherwise the start
//    streams on its own connection. Every start is answered with the 4-byte playbackId.
//  - Dev62/Dev81: the start (5/1) on a connection of its own, which then carries the frames.
//
// Threads: TCP playbacks stream on the module's connection threads; each UDP playback has a
// sender thread, stopped by the Dev61 stop request (7/7), joined by the next start once it has
// ended, or by Stop.
class FirstFamilyPlayback {
 public:
  struct Options {
    ModuleFamily family = ModuleFamily::Dev62;
    std::string host = "127.0.0.1";  // UDP senders bind it
    ModuleKey key = DefaultModuleKey();
    std::vector<MediaFrame> frames;
    int frameIntervalMs = 1;
    std::vector<uint8_t> serviceReply = {0x5A, 0xA5, 0x01, 0x02, 0x03, 0x04};
    uint32_t playbackId = 0x11223344;
  };

  explicit FirstFamilyPlayback(Options options);
  ~FirstFamilyPlayback();
  FirstFamilyPlayback(const FirstFamilyPlayback&) = delete;
  FirstFamilyPlayback& operator=(const FirstFamilyPlayback&) = delete;

  bool Handle(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);
  void Stop();

  // Playbacks started (TCP and UDP) and frames sent on them.
  int Starts() const { return starts_.load(); }
  int FramesSent() const { return framesSent_.load(); }
  bool WaitForFrames(int count, int timeoutMs) const;

 private:
  std::vector<uint8_t> Wire(const MediaFrame& f) const;
  bool Reply(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop,
             const std::vector<uint8_t>& payload);
  void StreamTcp(int fd, std::mutex& writeLock, const std::atomic<bool>& stop);
  void StreamUdp(uint32_t addr, uint16_t port);
  void Counted();

  Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> udpStop_{false};
  std::atomic<int> starts_{0};
  std::atomic<int> framesSent_{0};
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  uint32_t udpAddr_ = 0;  // from the service request (host order)
  uint16_t udpPort_ = 0;
  bool udpArmed_ = false;
  StreamThreads udpSenders_;
};

}  // namespace modsim
