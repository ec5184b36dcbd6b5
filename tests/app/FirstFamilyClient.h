#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/LoopbackConnect.h"
#include "tools/modsim/first/FirstFamilyWire.h"

namespace skyhop_test {

// One Dev62 request on `fd` and its answer read within 5 s: true when it came with result 0.
inline bool FirstFamilyRequest(int fd, uint8_t cls, uint8_t sub, const std::vector<uint8_t>& payload = {}) {
  modsim::WirePacket q;
  q.tag = 0x62;
  q.cls = cls;
  q.sub = sub;
  q.user = "admin";
  q.password = "secret";
  q.payload = payload;
  const auto frame = modsim::SealFrame(modsim::DefaultModuleKey(), modsim::EncodePacket(q));
  for (size_t at = 0; at < frame.size();) {
    const ssize_t n = send(fd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  std::vector<uint8_t> plain;
  modsim::WirePacket a;
  return modsim::ReadFrame(fd, modsim::DefaultModuleKey(), 5000, &plain) && modsim::DecodePacket(plain, &a) &&
         a.cls == cls && a.sub == sub + 1 && a.result == 0;
}

// A connection that has logged in (the login probe) and started the live view over TCP, its
// frames following on it unread; -1 when any step fails.
inline int FirstFamilyLiveView(const std::string& host, uint16_t port, int receiveBuffer = 0) {
  const int fd = LoopbackConnect(host, port, receiveBuffer);
  if (fd < 0) return -1;
  if (!FirstFamilyRequest(fd, 1, 1) || !FirstFamilyRequest(fd, 4, 1)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace skyhop_test
