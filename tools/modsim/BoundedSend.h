#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace modsim {

// What the sends of one simulated module have met: those waiting now on a peer that has taken no
// byte for a second, and the peers given up.
struct SendCounters {
  std::atomic<int> stalled{0};
  std::atomic<int> givenUp{0};
};

// A peer that takes no byte of a message for this long is given up, unless a module says otherwise.
constexpr int kSendStallMs = 5000;

// How long a send may wait on its peer.
struct SendBounds {
  int stallMs = kSendStallMs;
  std::function<bool()> stopped;     // asked while the send waits for room: true ends it at once
  SendCounters* counters = nullptr;  // none: not counted
};

// All of `n` bytes on the stream socket `fd`, never blocking in send(): while the socket has no
// room, waits in 50 ms polls for the peer to take bytes. False once the connection fails,
// `stopped` says so or the peer took no byte for stallMs (the connection is then shut down, with a
// line on stderr). A send that has waited a second says so on stderr and counts as stalled until
// it goes on or ends.
bool SendBounded(int fd, const uint8_t* bytes, size_t n, const SendBounds& bounds);

}  // namespace modsim
