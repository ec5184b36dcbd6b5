/*
 * Implements a loopback UDP peer that receives datagrams and stamps each with its sender port and
 * monotonic arrival time, plus a helper that finds a free port. receive() waits with poll, so a
 * time-out returns false; collect() repeats it with the time left until its deadline.
 */
#include "tests/camlink/UdpTestPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/Tick.h"

namespace skyhop_test {

UdpTestPeer::UdpTestPeer(const std::string& address) : address_(address) {
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  a.sin_port = 0;
  // A failed socket or bind throws, so a constructed peer always has a bound descriptor.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("peer bind");
  socklen_t len = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

UdpTestPeer::~UdpTestPeer() {
  if (fd_ >= 0) close(fd_);
}

bool UdpTestPeer::receive(Datagram& out, int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  // recvfrom cuts a datagram longer than 2048 bytes to that size.
  uint8_t buf[2048];
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return false;
  out.bytes.assign(buf, buf + n);
  out.sourcePort = ntohs(from.sin_port);
  out.arrivalMs = platform::MonotonicMs();
  return true;
}

std::vector<UdpTestPeer::Datagram> UdpTestPeer::collect(int ms) {
  std::vector<Datagram> all;
  const uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(ms);
  for (uint64_t now = platform::MonotonicMs(); now < end; now = platform::MonotonicMs()) {
    Datagram d;
    // Each wait gets only the time left, so collect returns close to its deadline even when
    // nothing arrives.
    if (receive(d, static_cast<int>(end - now))) all.push_back(std::move(d));
  }
  return all;
}

int freeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The port is released on return, so another process may take it before the caller binds it.
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace skyhop_test
