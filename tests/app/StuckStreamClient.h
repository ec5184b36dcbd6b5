#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/ScriptedServer.h"
#include "tests/support/LoopbackConnect.h"

namespace skyhop_test {

// A connection to the second family's stream port on `host` (loopback) that has asked for live
// video; -1 when it could not be made. `receiveBuffer` > 0 sets a small receive buffer first.
inline int StreamClient(const std::string& host, uint16_t port, int receiveBuffer = 0) {
  const int fd = LoopbackConnect(host, port, receiveBuffer);
  if (fd >= 0 && !ScriptedServer::writeMsg(fd, 2, 0, {})) {
    close(fd);
    return -1;
  }
  return fd;
}

// A stream client that asks for live video and then reads nothing, as a peer behind a link that
// stopped carrying: with its small receive buffer, the module's sends soon find both ends' buffers
// full. The second family's by default; any module's from a connection made for it.
class StuckStreamClient {
 public:
  StuckStreamClient(const std::string& host, uint16_t port) : fd(StreamClient(host, port, 4096)) {}
  // A connection made otherwise, that has asked for its stream (closed with this object).
  explicit StuckStreamClient(int connected) : fd(connected) {}
  ~StuckStreamClient() { Close(); }
  StuckStreamClient(const StuckStreamClient&) = delete;
  StuckStreamClient& operator=(const StuckStreamClient&) = delete;

  // Gone: a send waiting on it fails.
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // Reads what is there until the module's end of the connection shows, for at most `ms`; true
  // once it shows.
  bool EndsWithin(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<uint8_t> buf(65536);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      if (recv(fd, buf.data(), buf.size(), 0) <= 0) return true;
    }
  }

  int fd;
};

}  // namespace skyhop_test
