/*
 * Helpers for the loopback socket tests: an owning descriptor wrapper, a listener on an ephemeral
 * loopback port and a connected client/server pair, whole-buffer writes and deadline-bounded
 * reads, hex conversion, fast SDK timings, and watchdogs that end the process instead of hanging.
 * StopOnAThread runs a stop call on its own thread, publishes its result through atomics, and is
 * joined only once that call has returned. The watchdogs poll for up to 20 seconds, then print and
 * exit at once.
 */
#include "tests/devnet/DevnetTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/support/WaitFor.h"

namespace devnet_test {

// Self-assignment is skipped because release() would set fd_ to -1 and reset would then close the
// descriptor it was about to keep.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

Fd::~Fd() { reset(); }

// Closes the current descriptor before taking the new one; the default of -1 just empties the
// wrapper.
void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The zeroed address leaves the port at 0, so bind picks a free ephemeral port; getsockname reads
// that port back into l.port.
Listener ListenLoopback(int backlog) {
  Listener l;
  l.fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (l.fd.get() < 0) throw std::runtime_error("socket");
  int one = 1;
  // The setsockopt result is not checked; only socket, bind and listen throw.
  setsockopt(l.fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(l.fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  if (listen(l.fd.get(), backlog) != 0) throw std::runtime_error("listen");
  socklen_t len = sizeof a;
  getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
  l.port = ntohs(a.sin_port);
  return l;
}

// Connecting before accepting works because the backlog of 1 queues the single connection. The
// listener closes when l goes out of scope, but the accepted socket stays open. A failed socket()
// leaves the client at -1, and connect then throws "connect".
TcpPair ConnectedPair() {
  Listener l = ListenLoopback(1);
  TcpPair p;
  p.client.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(l.port);
  if (connect(p.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  p.server.reset(accept4(l.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (p.server.get() < 0) throw std::runtime_error("accept");
  return p;
}

// Loops because send may write only part of the buffer. EINTR retries, while an error or a
// zero-byte send returns false with the rest unsent.
bool WriteAll(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
    // would kill the test process.
    ssize_t r = send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// One deadline covers the whole read, and each poll waits only for what is left. A timeout, a poll
// error, end of stream or a recv error ends the loop, and the bytes gathered so far are returned.
std::vector<uint8_t> ReadExactly(int fd, size_t n, int ms) {
  std::vector<uint8_t> out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Remaining time is truncated to whole milliseconds, so under 1 ms left also counts as
    // expired.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    uint8_t buf[4096];
    // Asks for the smaller of the missing count and 4096 bytes, so it never reads past n; 10000
    // bytes arrive in at most 4096 + 4096 + 1808.
    size_t want = n - out.size() < sizeof buf ? n - out.size() : sizeof buf;
    ssize_t r = recv(fd, buf, want, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// High nibble first, so byte 0xA5 gives "a5".
std::string Hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Takes two characters per byte and drops an odd final character. A non-hex pair makes std::stoi
// throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Changes the process-wide settings object and does not restore it; fixtures call it again to
// reset.
void UseFastSdkSettings() {
  devnet::SdkSettings& s = devnet::sdkSettings();
  s.connectTimeoutMs = 300;
  s.replyTimeoutMs = 300;
  s.frameBodyTimeoutMs = 300;
  s.notifyPollMs = 20;
  s.heartbeatIntervalMs = 30;
  s.reconnectIntervalMs = 60;
}

// std::_Exit skips destructors and atexit handlers, so threads still blocked cannot stall
// shutdown. It also skips stdio flushing, which is why stderr is flushed first.
void WaitOrDie(const std::function<bool()>& finished, const char* what) {
  if (skyhop_test::waitFor(finished, 20000)) return;
  std::fprintf(stderr, "%s did not return: deadlock\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

// Joins only after `finished` holds, so join itself never blocks on a thread that is stuck.
void JoinOrDie(std::thread& t, const std::function<bool()>& finished, const char* what) {
  WaitOrDie(finished, what);
  t.join();
}

// gettid gives the kernel thread id, which is the name of the entry under /proc/self/task.
pid_t ThreadId() { return gettid(); }

// Only ENOENT counts as ended. Any other access failure, or an existing entry, returns false.
bool ThreadEnded(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  return access(task.c_str(), F_OK) != 0 && errno == ENOENT;
}

// thread_ is declared after the atomics, so they are initialized before the thread starts and
// writes to them.
StopOnAThread::StopOnAThread(std::function<int()> stop, std::function<bool()> atReturn)
    : thread_([this, stop = std::move(stop), atReturn = std::move(atReturn)] {
        // atReturn_ and result_ are stored before returned_, so a reader that sees returned_ true
        // also sees both values.
        const int r = stop();
        atReturn_ = atReturn();
        result_ = r;
        returned_ = true;
      }) {}

// A thread already joined through JoinOrDie is not joined again. Otherwise the destructor waits
// under the same watchdog.
StopOnAThread::~StopOnAThread() {
  if (thread_.joinable()) JoinOrDie("the stop");
}

// A null alsoDone adds no condition; otherwise both the stop's return and alsoDone must hold
// before the join.
void StopOnAThread::JoinOrDie(const char* what, const std::function<bool()>& alsoDone) {
  devnet_test::JoinOrDie(thread_, [&] { return returned_.load() && (!alsoDone || alsoDone()); }, what);
}

}  // namespace devnet_test
