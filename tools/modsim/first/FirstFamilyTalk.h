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

namespace modsim {

// The talk side of a simulated first-family module, installed as (part of) the module's request
// handler: the TCP talk start (its connection then carries unframed talk data packets, which are
// collected) and the UDP talk start (answered with the port of a UDP socket of its own, whose
// datagrams are collected).
//
// Threads: TCP talk connections are read on the module's connection threads; the UDP socket has
// one receive thread (50 ms polls), joined by Stop.
class FirstFamilyTalk {
 public:
  struct Options {
    ModuleFamily family = ModuleFamily::Dev62;
    std::string host = "127.0.0.1";  // the UDP socket binds it
    ModuleKey key = DefaultModuleKey();
  };

  explicit FirstFamilyTalk(Options options);
  ~FirstFamilyTalk();
  FirstFamilyTalk(const FirstFamilyTalk&) = delete;
  FirstFamilyTalk& operator=(const FirstFamilyTalk&) = delete;

  bool Handle(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);
  void Stop();

  // Unframed data packets read on TCP talk connections, and TCP talk starts so far.
  std::vector<WirePacket> TcpPackets() const;
  bool WaitForTcpPackets(size_t count, int timeoutMs) const;
  int TcpStarts() const { return tcpStarts_.load(); }
  // UDP: the port named in the start reply, the audio format asked for, the datagrams received.
  uint16_t UdpPort() const { return udpPort_.load(); }
  std::vector<std::vector<uint8_t>> Datagrams() const;
  bool WaitForDatagrams(size_t count, int timeoutMs) const;

 private:
  bool ServeTcp(int fd, const std::atomic<bool>& stop);
  bool OpenUdp();
  void UdpLoop();
  bool Reply(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop,
             const std::vector<uint8_t>& payload);

  Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<int> tcpStarts_{0};
  std::atomic<uint16_t> udpPort_{0};
  int udpFd_ = -1;
  std::thread udpThread_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<WirePacket> tcpPackets_;
  std::vector<std::vector<uint8_t>> datagrams_;
};

}  // namespace modsim
