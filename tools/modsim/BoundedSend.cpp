#include "tools/modsim/BoundedSend.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

namespace modsim {
namespace {

// A send that has waited this long without a byte taken is said on stderr and counted as stalled.
constexpr int64_t kStallNoticeMs = 1000;
constexpr int kPollStepMs = 50;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool SendBounded(int fd, const uint8_t* b, size_t n, const SendBounds& bounds) {
  size_t sent = 0;
  int64_t progressAt = NowMs();
  bool stalled = false;
  auto setStalled = [&](bool on) {
    if (on == stalled) return;
    stalled = on;
    if (bounds.counters != nullptr) bounds.counters->stalled.fetch_add(on ? 1 : -1);
  };
  while (sent < n) {
    const ssize_t r = send(fd, b + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      progressAt = NowMs();
      setStalled(false);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || (bounds.stopped && bounds.stopped())) break;
    // Both ends' buffers are full: wait for the peer to take bytes, a while.
    const int64_t waited = NowMs() - progressAt;
    if (waited >= std::max(bounds.stallMs, 0)) {
      std::fprintf(stderr, "modsim: a peer took no byte for %d ms; its connection is shut down\n", bounds.stallMs);
      shutdown(fd, SHUT_RDWR);
      if (bounds.counters != nullptr) bounds.counters->givenUp.fetch_add(1);
      break;
    }
    if (!stalled && waited >= kStallNoticeMs) {
      std::fprintf(stderr, "modsim: a peer has taken no byte for %d ms (given up at %d ms)\n",
                   static_cast<int>(kStallNoticeMs), bounds.stallMs);
      setStalled(true);
    }
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, kPollStepMs);
  }
  setStalled(false);
  return sent == n;
}

}  // namespace modsim
