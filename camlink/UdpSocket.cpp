/*
 * Wraps one IPv4 UDP descriptor per instance: Open binds a preferred port with a random fallback,
 * OpenBroadcast binds one port for broadcast reception, and Send, Receive and ReceiveFrom move
 * single datagrams. An instance is usable only between a successful open and Close. Either open
 * call returns true at once when already open, keeping the old port and options. Time-outs are
 * socket options that persist: Send and ReceiveFrom set theirs on each call, so Receive waits by
 * whatever was set last.
 */
#include "camlink/UdpSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

namespace camlink {

// Namespace-scope objects, built before main; each one's destructor closes its descriptor at exit.
UdpSocket g_udpToUartSocket;
UdpSocket g_cmdSocket;
UdpSocket g_keySocket;
UdpSocket g_broadcastSocket;

namespace {

// Binds the wildcard address; false when the port is taken or not allowed, and fd stays open for
// another try.
bool bindPort(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// Splits milliseconds into seconds and microseconds: 1500 ms gives 1 s and 500000 us. The
// setsockopt result is ignored.
void setTimeout(int fd, int option, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void setBuffers(int fd) {
  // The same 32768 bytes for both directions; the kernel may adjust the size, and failures are
  // ignored.
  int size = 32768;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Linux has no SO_NOSIGPIPE; a datagram socket never raises SIGPIPE, and the process ignores it.
}

// Dotted addresses need no name service; anything else goes through getaddrinfo (thread-safe).
bool resolve(const char* host, int port, sockaddr_in* out) {
  // Family and port are filled before the lookup, so only the address differs between the two
  // paths.
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // Only the first IPv4 result is used.
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  out->sin_addr = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

}  // namespace

UdpSocket::~UdpSocket() { Close(); }

bool UdpSocket::Open(int port, int randomLow, int randomHigh) {
  if (open_) return true;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::printf(" udp socket init failed.\n");
    return false;
  }
  // Example: 0 or -5 binds 10000; 70000 becomes 4464 (70000 - 65536).
  if (port <= 0) port = 10000;
  port %= 65536;
  if (!bindPort(fd, port)) {
    // An inverted range collapses to randomLow alone.
    if (randomHigh < randomLow) randomHigh = randomLow;
    // Seeded on each call from the wall-clock second and the descriptor, so sockets opened in the
    // same second differ when their descriptors do.
    std::mt19937 rng(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(fd));
    std::uniform_int_distribution<int> pick(randomLow, randomHigh);
    bool bound = false;
    // At most kRandomPortAttempts draws; draws may repeat.
    for (int i = 0; i < kRandomPortAttempts && !bound; ++i) {
      port = pick(rng);
      bound = bindPort(fd, port);
    }
    if (!bound) {
      std::printf(" udp socket bind failed.\n");
      close(fd);
      return false;
    }
  }
  m_Socket = fd;
  open_ = true;
  std::printf("Open Port:%d Succeed.m_Socket=%d\n", port, m_Socket);
  // Buffer sizes are set after the socket counts as open; a failure there does not undo the open.
  setBuffers(fd);
  return true;
}

bool UdpSocket::OpenBroadcast(int port) {
  if (open_) return true;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    std::printf(" udp socket init failed.\n");
    return false;
  }
  int one = 1;
  // Reuse lets several sockets bind the broadcast port; without it the open fails and the
  // descriptor is closed.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    std::printf("setsockopt");
    close(fd);
    return false;
  }
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  // Port 0 passes the range check and gets a port the kernel chooses.
  if (port < 0 || port > 65535 || !bindPort(fd, port)) {
    close(fd);
    return false;
  }
  m_Socket = fd;
  open_ = true;
  std::printf("OpenBroadcast:%d Succeed.m_Socket=%d\n", port, m_Socket);
  setBuffers(fd);
  // A 1 ms receive time-out, so a plain Receive returns -1 almost at once when nothing is queued.
  setTimeout(fd, SO_RCVTIMEO, 1);
  return true;
}

int UdpSocket::Send(const void* data, int length, const char* host, int port, int timeoutMs) {
  if (data == nullptr || length <= 0 || host == nullptr || port <= 0 || port > 65535 || timeoutMs <= 0) return -1;
  if (!open_) {
    std::printf("Send Failed ,Not Init.\n");
    return -1;
  }
  sockaddr_in to{};
  if (!resolve(host, port, &to)) {
    std::printf(" socket failed cannot get ip from server.\n");
    return -1;
  }
  // Set on every call and left on the socket afterward.
  setTimeout(m_Socket, SO_SNDTIMEO, timeoutMs);
  const ssize_t n = sendto(m_Socket, data, static_cast<size_t>(length), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  return n < 0 ? -1 : static_cast<int>(n);
}

int UdpSocket::Receive(void* buffer, int capacity) {
  if (buffer == nullptr || capacity <= 0) return -2;
  if (!open_) {
    std::printf("Receive Failed ,Not Init.\n");
    return -1;
  }
  // No time-out is set here: recv waits by the SO_RCVTIMEO set last (1 ms after OpenBroadcast,
  // otherwise the last ReceiveFrom's) and blocks when none was set. A datagram longer than
  // capacity is cut to it.
  const ssize_t n = recv(m_Socket, buffer, static_cast<size_t>(capacity), 0);
  return n < 0 ? -1 : static_cast<int>(n);
}

int UdpSocket::ReceiveFrom(void* buffer, int capacity, std::string* fromAddress, int* fromPort, int timeoutMs) {
  if (buffer == nullptr || capacity <= 0 || timeoutMs <= 0) return -2;
  if (!open_) {
    std::printf("Receive Failed ,Not Init.\n");
    return -1;
  }
  setTimeout(m_Socket, SO_RCVTIMEO, timeoutMs);
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n =
      recvfrom(m_Socket, buffer, static_cast<size_t>(capacity), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return -1;
  // An empty datagram returns 0 and leaves the address and port untouched.
  if (n > 0) {
    if (fromAddress != nullptr) {
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
      *fromAddress = text;
    }
    if (fromPort != nullptr) *fromPort = ntohs(from.sin_port);
  }
  return static_cast<int>(n);
}

bool UdpSocket::Close() {
  // Repeated calls only reset the fields; afterward either open call binds anew.
  if (open_) close(m_Socket);
  m_Socket = -1;
  open_ = false;
  return true;
}

int UdpSocket::localPort() const {
  if (!open_) return -1;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Reports the port actually bound, including a random fallback or one the kernel chose.
  if (getsockname(m_Socket, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

}  // namespace camlink
