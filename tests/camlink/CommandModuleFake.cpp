/*
 * Runs a fake module on loopback UDP. The constructor binds the module socket and a second socket
 * on another loopback address for spoofed replies, then starts a receive thread. That thread polls
 * the module socket every 20 ms, parses each datagram's SETCMD header, records the request under
 * the mutex, wakes waitForRequests, and sends whatever the current responder returns back to the
 * sender. The destructor sets stop_ under the mutex, joins the thread, and only then closes both
 * sockets. Static helpers build RETCMD replies and little-endian int payloads, and answerFirstCopy
 * answers each sequence number once.
 */
#include "tests/camlink/CommandModuleFake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camlink/Endpoints.h"
#include "tests/camlink/UdpTestPeer.h"

namespace skyhop_test {

namespace {

// A datagram socket bound to a loopback address and an ephemeral port; aborts for any other.
int bindLoopback(const std::string& address, int* port) {
  in_addr a{};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "CommandModuleFake: %s is not a loopback address\n", address.c_str());
    std::abort();
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = a;
  // The port was left zero, so bind picks an ephemeral port. A failed socket call is caught here
  // along with a failed bind.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::fprintf(stderr, "CommandModuleFake: cannot bind %s\n", address.c_str());
    std::abort();
  }
  socklen_t len = sizeof sa;
  // Reads back the port that bind chose.
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (port != nullptr) *port = ntohs(sa.sin_port);
  return fd;
}

// Little-endian 32-bit read. The top byte is cast to uint32_t first so the shift by 24 happens on
// an unsigned value.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

CommandModuleFake::CommandModuleFake(const std::string& address) : address_(address) {
  fd_ = bindLoopback(address, &port_);
  spoofFd_ = bindLoopback(address == "127.0.0.9" ? "127.0.0.10" : "127.0.0.9", nullptr);
  // The thread starts last, after both sockets exist.
  thread_ = std::thread([this] { loop(); });
}

CommandModuleFake::~CommandModuleFake() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  // The join comes before the closes, so the loop cannot use a closed descriptor.
  thread_.join();
  close(fd_);
  close(spoofFd_);
}

void CommandModuleFake::useAsModule() const {
  camlink::Endpoints& e = camlink::endpoints();
  e.thirdFamilyHost = address_;
  e.thirdFamilyCommandPort = static_cast<uint16_t>(port_);
  e.thirdFamilyCommandLocalPort = static_cast<uint16_t>(freeUdpPort());
  e.thirdFamilyKeyLocalPort = static_cast<uint16_t>(freeUdpPort());
}

void CommandModuleFake::setResponder(Responder r) {
  std::lock_guard<std::mutex> g(m_);
  responder_ = std::move(r);
}

std::vector<CommandModuleFake::Request> CommandModuleFake::requests() {
  std::lock_guard<std::mutex> g(m_);
  // Returns a copy, so callers iterate without holding the lock.
  return requests_;
}

std::vector<CommandModuleFake::Request> CommandModuleFake::requestsFor(uint16_t cmd) {
  std::vector<Request> out;
  for (const Request& r : requests())
    if (r.setcmd && r.cmd == cmd) out.push_back(r);
  return out;
}

void CommandModuleFake::clearRequests() {
  std::lock_guard<std::mutex> g(m_);
  requests_.clear();
}

bool CommandModuleFake::waitForRequests(size_t n, int timeoutMs) {
  std::unique_lock<std::mutex> l(m_);
  // The predicate guards against spurious wakeups. The call returns false if the timeout passes
  // with fewer than n requests.
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

void CommandModuleFake::loop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) return;
    }
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop request waits to be seen. Timeouts and errors both
    // go round the loop again.
    if (poll(&p, 1, 20) <= 0) continue;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    Request r;
    r.bytes.assign(buf, buf + n);
    r.sourcePort = ntohs(from.sin_port);
    // The header: the 6-byte tag, then little-endian sequence at 6, command at 10 and length at
    // 12.
    if (n >= 14 && std::memcmp(buf, "SETCMD", 6) == 0) {
      r.setcmd = true;
      r.seq = get32(buf + 6);
      r.cmd = static_cast<uint16_t>(buf[10] | buf[11] << 8);
      r.length = static_cast<uint16_t>(buf[12] | buf[13] << 8);
    }
    Responder responder;
    {
      std::lock_guard<std::mutex> g(m_);
      requests_.push_back(r);
      // The responder is copied under the lock and called without it, so it may take its time
      // while the test changes responders.
      responder = responder_;
    }
    cv_.notify_all();
    if (!responder) continue;
    for (const Reply& reply : responder(r))
      sendto(reply.fromSpoofer ? spoofFd_ : fd_, reply.bytes.data(), reply.bytes.size(), 0,
             reinterpret_cast<sockaddr*>(&from), len);
  }
}

std::vector<uint8_t> CommandModuleFake::retcmd(uint32_t seq, uint16_t cmd, const std::vector<uint8_t>& payload,
                                             int lengthField) {
  std::vector<uint8_t> b = {'R', 'E', 'T', 'C', 'M', 'D'};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(seq >> (8 * i)));
  b.push_back(static_cast<uint8_t>(cmd));
  b.push_back(static_cast<uint8_t>(cmd >> 8));
  // This zero byte makes the RETCMD header 15 bytes, one more than SETCMD's, so the payload starts
  // at offset 15.
  b.push_back(0);
  // A negative lengthField means the payload size is used. A value of 1000 is written as E8 03.
  const int l = lengthField >= 0 ? lengthField : static_cast<int>(payload.size());
  b.push_back(static_cast<uint8_t>(l));
  b.push_back(static_cast<uint8_t>(l >> 8));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

std::vector<uint8_t> CommandModuleFake::ints(const std::vector<int32_t>& values) {
  std::vector<uint8_t> b;
  for (int32_t v : values)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
  return b;
}

CommandModuleFake::Responder CommandModuleFake::answerFirstCopy(const std::vector<uint8_t>& payload) {
  // Shared so every copy of the returned responder uses one list and one lock.
  auto answered = std::make_shared<std::vector<uint32_t>>();
  auto lock = std::make_shared<std::mutex>();
  return [payload, answered, lock](const Request& r) -> std::vector<Reply> {
    if (!r.setcmd) return {};
    std::lock_guard<std::mutex> g(*lock);
    // A sequence number already answered gets nothing, so the later copies of a command go
    // unanswered.
    for (uint32_t s : *answered)
      if (s == r.seq) return {};
    answered->push_back(r.seq);
    return {{retcmd(r.seq, r.cmd, payload)}};
  };
}

}  // namespace skyhop_test
