// The simulated first-family module's UDP stream senders: a client that starts and stops live
// views without end leaves only the senders still sending, and a stopped endless stream ends.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/modsim/first/FirstFamilyMedia.h"

namespace {

using modsim::FirstFamilyMedia;
using modsim::WirePacket;

// Descriptors closed at scope end.
struct Fds {
  int a = -1, b = -1;
  ~Fds() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

// The live view's start (to 127.0.0.1:port) and stop requests, Dev62 form.
WirePacket Start(uint16_t port) {
  WirePacket q;
  q.tag = 0x62;
  q.cls = 4;
  q.sub = 23;
  q.payload.assign(16, 0);
  const uint32_t addr = INADDR_LOOPBACK;
  for (int i = 0; i < 4; ++i) q.payload[5 + i] = static_cast<uint8_t>(addr >> (8 * i));
  q.payload[9] = static_cast<uint8_t>(port);
  q.payload[10] = static_cast<uint8_t>(port >> 8);
  return q;
}
WirePacket Stop() {
  WirePacket q;
  q.tag = 0x62;
  q.cls = 4;
  q.sub = 25;
  return q;
}

TEST(FirstFamilyMediaStreams, EndedUdpSendersAreJoinedAndAStoppedEndlessStreamEnds) {
  constexpr int kCycles = 500;
  constexpr size_t kKeptBound = 64;
  FirstFamilyMedia::Options o;
  o.loops = -1;  // sent until the stream is stopped
  o.frameIntervalMs = 1;
  modsim::MediaFrame f;
  f.data.assign(100, 0x5A);
  o.frames = {f};
  auto media = std::make_unique<FirstFamilyMedia>(o);

  // The replies go to a socket pair the test empties; the datagrams to a socket of its own.
  Fds pair;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  pair.a = sv[0];
  pair.b = sv[1];
  ASSERT_EQ(fcntl(pair.b, F_SETFL, O_NONBLOCK), 0);
  Fds sink;
  sink.a = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sink.a, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sink.a, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(getsockname(sink.a, reinterpret_cast<sockaddr*>(&at), &len), 0);
  const uint16_t port = ntohs(at.sin_port);

  std::mutex writeLock;
  std::atomic<bool> moduleStop{false};
  char drain[4096];
  const auto cycle = [&] {
    media->Handle(pair.a, writeLock, Start(port), moduleStop);
    media->Handle(pair.a, writeLock, Stop(), moduleStop);
    while (read(pair.b, drain, sizeof drain) > 0) {
    }
  };
  // A start joins only the senders that have ended, and on a busy machine the stopped ones may
  // not have run yet: while more than `bound` are kept, starts go on after a pause (for at most
  // 20 s) so that the count shows senders never joined, not senders slow to end.
  const auto keptAfterStartsWithin = [&](size_t bound) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (media->UdpSendersKept() > bound && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      cycle();
    }
    return media->UdpSendersKept();
  };
  for (int i = 0; i < kCycles && !testing::Test::HasFailure(); ++i) {
    cycle();
    ASSERT_LT(keptAfterStartsWithin(kKeptBound - 1), kKeptBound) << "senders kept after " << i + 1 << " live views";
  }
  // Every stopped sender ends: a start once they have is left with its own sender only.
  EXPECT_EQ(keptAfterStartsWithin(1), 1u) << "stopped senders that never ended";
  // Senders that never end would hold the destructor's join for good: left running instead.
  if (testing::Test::HasFailure()) media.release();
}

}  // namespace
