/*
 * Builds the byte frames a third-family module sends, and plays such a module's stream port over
 * loopback TCP. buildThirdFrame wraps a payload between start and end markers with a 32-byte
 * little-endian header. It may complement one payload byte that the client is expected to restore.
 * ThirdStreamFake listens on a kernel-chosen port and runs one thread that accepts a client and
 * writes the queued byte blocks to it in order. send() and drop() feed that queue under a mutex
 * and wake the thread through a condition variable.
 */
#include "tests/camlink/ThirdFamilyFake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Image.h"
#include "platform/Jpeg.h"

namespace skyhop_test {

namespace {
// Low byte first: 0x01020304 goes out as 04 03 02 01.
void put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> buildThirdFrame(const ThirdFrame& f, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> v = {'B', 'o', 'u', 'n', 'd', 'a', 'r', 'y', 'S'};
  // The 9 marker bytes plus 32 header bytes make 41 before the payload, and the end marker adds 9
  // more.
  v.reserve(41 + payload.size() + 9);
  v.push_back(0);
  v.push_back(f.kind);
  v.push_back(f.format);
  v.push_back(f.variant);
  // A non-negative lengthField is written as is, letting a test claim a length that differs from
  // the payload.
  put32(v, f.lengthField < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(f.lengthField));
  put32(v, f.audioValue);
  put32(v, f.index);
  for (int i = 0; i < 8; ++i) v.push_back(0);
  put32(v, f.width);
  put32(v, f.height);
  const size_t body = v.size();
  v.insert(v.end(), payload.begin(), payload.end());
  if (f.kind == 0 && f.complement) {
    const size_t n = payload.size();
    long off = -1;
    // Only video frames get a flipped byte: at n/2 for format 32 or variant 0, at n/2+1 for
    // variant 1, and none for other variants. A 10-byte variant-1 payload has byte 6 flipped. An
    // offset past the end, as with an empty payload, flips nothing.
    if (f.format == 32 || f.variant == 0)
      off = static_cast<long>(n / 2);
    else if (f.variant == 1)
      off = static_cast<long>(n / 2 + 1);
    if (off >= 0 && static_cast<size_t>(off) < n) v[body + static_cast<size_t>(off)] ^= 0xFF;
  }
  for (char c : std::string("BoundaryE")) v.push_back(static_cast<uint8_t>(c));
  return v;
}

std::vector<uint8_t> solidJpeg(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  auto img = platform::Image::filled(w, h, platform::Color{r, g, b, 255});
  return platform::encodeJpeg(*img, 90);
}

ThirdStreamFake::ThirdStreamFake(const std::string& address) : address_(address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Only IPv4 text with a first octet of 127 is accepted; anything else aborts the run.
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
    std::fprintf(stderr, "ThirdStreamFake: refusing non-loopback address %s\n", address.c_str());
    std::abort();
  }
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // SO_REUSEADDR lets a new fake rebind soon after an earlier one closed.
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listenFd_, 4) != 0) {
    std::fprintf(stderr, "ThirdStreamFake: cannot listen on %s\n", address.c_str());
    std::abort();
  }
  socklen_t l = sizeof a;
  // The address was bound with port 0, so the kernel's choice is read back here.
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &l);
  port_ = ntohs(a.sin_port);
  // The thread starts last, once listenFd_ and port_ are set.
  thread_ = std::thread([this] { run(); });
}

ThirdStreamFake::~ThirdStreamFake() {
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = true;
  }
  // The notify ends the thread's 10 ms wait early. Joining before closing listenFd_ keeps run()
  // from polling a closed descriptor.
  cv_.notify_all();
  thread_.join();
  close(listenFd_);
}

void ThirdStreamFake::send(std::vector<uint8_t> bytes) {
  // Empty blocks are ignored because an empty queue item means "close".
  if (bytes.empty()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    out_.push_back(std::move(bytes));
  }
  cv_.notify_all();
}

void ThirdStreamFake::drop() {
  {
    std::lock_guard<std::mutex> g(m_);
    out_.emplace_back();
  }
  cv_.notify_all();
}

bool ThirdStreamFake::waitConnections(int n, int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (connections_.load() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void ThirdStreamFake::run() {
  int conn = -1;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (stop_) break;
    }
    if (conn < 0) {
      pollfd p{listenFd_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        conn = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn >= 0) connections_.fetch_add(1);
      }
      continue;
    }
    {
      // The client went away: take the next connection.
      pollfd p{conn, POLLIN, 0};
      uint8_t b[256];
      // A readable socket whose recv returns 0 or an error has been closed by the peer; any bytes
      // read here are discarded.
      if (poll(&p, 1, 0) > 0 && recv(conn, b, sizeof b, MSG_DONTWAIT) <= 0) {
        close(conn);
        conn = -1;
        continue;
      }
    }
    std::vector<uint8_t> item;
    bool have = false;
    {
      std::unique_lock<std::mutex> g(m_);
      // Items queued while no client is connected wait here until one is accepted.
      cv_.wait_for(g, std::chrono::milliseconds(10), [this] { return stop_ || !out_.empty(); });
      if (stop_) break;
      if (!out_.empty()) {
        item = std::move(out_.front());
        out_.pop_front();
        have = true;
      }
    }
    if (!have) continue;
    if (item.empty()) {
      close(conn);
      conn = -1;
      continue;
    }
    size_t off = 0;
    while (off < item.size()) {
      // MSG_NOSIGNAL turns a write to a departed peer into an error instead of SIGPIPE; on an
      // error, the rest of the block is not sent.
      const ssize_t w = ::send(conn, item.data() + off, item.size() - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
  }
  if (conn >= 0) close(conn);
}

}  // namespace skyhop_test
