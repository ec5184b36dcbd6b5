#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "camlink/Endpoints.h"
#include "camlink/UdpSocket.h"
#include "platform/Tick.h"
#include "tests/support/FreePort.h"

namespace skyhop_test {

// The 8-byte control frame's framing and check byte.
inline bool validFrame(const uint8_t* b) {
  return b[0] == 0x66 && b[7] == 0x99 && b[6] == (b[1] ^ b[2] ^ b[3] ^ b[4] ^ b[5]);
}

// A loopback receiver standing in for the second-family module: the UDP-to-UART sender's
// endpoints point at it.
struct ModulePeer {
  ModulePeer() {
    socket.Open(FreePort("127.0.0.1", SOCK_DGRAM), 30000, 39999);
    camlink::endpoints().udpToUartHost = "127.0.0.1";
    camlink::endpoints().udpToUartPort = static_cast<uint16_t>(socket.localPort());
    camlink::endpoints().udpToUartLocalPort = 0;  // 10000, or the random range when taken
    camlink::endpoints().udpToUartRandomLow = 40000;
    camlink::endpoints().udpToUartRandomHigh = 49999;
  }
  // Frames that arrive within `ms`; stops early once `enough` have come.
  int collect(int ms, bool* allValid, int enough = 1 << 30) {
    int n = 0;
    *allValid = true;
    const uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(ms);
    for (uint64_t now = platform::MonotonicMs(); now < end && n < enough; now = platform::MonotonicMs()) {
      uint8_t buf[64];
      const int got = socket.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, static_cast<int>(end - now) + 1);
      if (got <= 0) continue;
      ++n;
      if (got != 8 || !validFrame(buf)) *allValid = false;
    }
    return n;
  }
  // Drops datagrams until none has come for `quietMs` (frames of an earlier state still in flight).
  void drainUntilQuiet(int quietMs, int deadlineMs) {
    const uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(deadlineMs);
    uint8_t buf[64];
    while (platform::MonotonicMs() < end && socket.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, quietMs) > 0) {
    }
  }
  // The next datagram within `ms` (at least 1), or nothing.
  std::vector<uint8_t> next(int ms) {
    uint8_t buf[64];
    const int got = socket.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, ms > 0 ? ms : 1);
    return got > 0 ? std::vector<uint8_t>(buf, buf + got) : std::vector<uint8_t>{};
  }
  // Drops the datagrams already there.
  void drain() {
    while (!next(0).empty()) {
    }
  }
  camlink::UdpSocket socket;
};

}  // namespace skyhop_test
