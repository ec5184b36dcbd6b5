#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace skyhop_test {

// A UDP receiver on a loopback address and an ephemeral port, standing in for a module.
class UdpTestPeer {
 public:
  explicit UdpTestPeer(const std::string& address = "127.0.0.1");
  ~UdpTestPeer();
  UdpTestPeer(const UdpTestPeer&) = delete;
  UdpTestPeer& operator=(const UdpTestPeer&) = delete;

  int port() const { return port_; }
  const std::string& address() const { return address_; }

  struct Datagram {
    std::vector<uint8_t> bytes;
    int sourcePort = 0;
    uint64_t arrivalMs = 0;  // monotonic
  };
  // One datagram, or false after `timeoutMs`.
  bool receive(Datagram& out, int timeoutMs);
  // Every datagram that arrives within `ms`.
  std::vector<Datagram> collect(int ms);

 private:
  int fd_ = -1;
  int port_ = 0;
  std::string address_;
};

// A local port that was free a moment ago (bound and released).
int freeUdpPort();

}  // namespace skyhop_test
