#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace skyhop_test {

// A port free on `host` just now (the kernel's pick), TCP (SOCK_STREAM) or UDP (SOCK_DGRAM): for a
// program that needs one named, or a port where a connection is refused. 0 when none was found.
inline uint16_t FreePort(const std::string& host, int type = SOCK_STREAM) {
  const int s = socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

}  // namespace skyhop_test
