#include "tools/modsim/second/SecondModule.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tests/app/ScriptedServer.h"
#include "tests/app/StuckStreamClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitFor.h"

namespace {

TEST(SecondModule, BindsLoopbackAddressesOnly) {
  for (const char* host : {"10.1.2.3", "192.168.0.1", "0.0.0.0", "localhost", ""}) {  // each refused: binds only
    modsim::SecondModule::Options o;
    o.host = host;
    modsim::SecondModule m(o);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.start()) << host;
    testing::internal::GetCapturedStderr();
  }
  modsim::SecondModule::Options o;
  o.host = "127.0.0.1";
  modsim::SecondModule m(o);
  EXPECT_TRUE(m.start());
}

TEST(SecondModule, CountsValidAndInvalidControlFrames) {
  modsim::SecondModule::Options o;
  o.host = "127.0.0.1";
  modsim::SecondModule m(o);
  ASSERT_TRUE(m.start());
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(m.controlPort());
  auto sendFrame = [&](std::vector<uint8_t> f) {
    sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  const uint8_t x = 128 ^ 128 ^ 0 ^ 128 ^ 0;
  sendFrame({0x66, 128, 128, 0, 128, 0, x, 0x99});
  sendFrame({0x66, 128, 128, 0, 128, 0, static_cast<uint8_t>(x ^ 1), 0x99});  // bad check byte
  sendFrame({0x66, 128, 128, 0, 128, 0, x});                                 // short
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (m.stats().controlFrames + m.stats().badControlFrames < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  close(fd);
  EXPECT_EQ(m.stats().controlFrames, 1u);
  EXPECT_EQ(m.stats().badControlFrames, 2u);
}

// A replay streams the clip once from the requested start, each frame stamped on the clock of the
// request's times, and ends (0x105) before a stamp reaches the requested end. A card list whose
// lengths come from clipSeconds replays the whole clip, ending within the last second.
TEST(SecondModule, ReplayFramesAreStampedWithinTheRequestedSpan) {
  using skyhop_test::ScriptedServer;
  constexpr uint32_t kDay = 1704110400;
  EXPECT_EQ(modsim::SecondModule::clipSeconds(50, 15), 4u);
  EXPECT_EQ(modsim::SecondModule::clipSeconds(45, 15), 3u);
  EXPECT_EQ(modsim::SecondModule::clipSeconds(1, 20), 1u);
  EXPECT_EQ(modsim::SecondModule::clipSeconds(50, 0), 2u);  // at 25 fps
  struct Case {
    double fps;
    uint32_t start, end;
    size_t frames;
    const char* what;
  };
  const Case cases[] = {
      {25, 1000, 1010, 50, "a span longer than the clip: the clip once"},
      {25, 1000, 1001, 25, "a span of one second: 25 frames"},
      {25, 1000, 1000, 0, "no span"},
      {25, 1010, 1000, 0, "an end before the start"},
      {15, kDay, kDay + modsim::SecondModule::clipSeconds(50, 15), 50, "as long as the clip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modsim::SecondModule::Options o;
    o.host = "127.0.0.1";
    o.clip.assign(50, modsim::Bytes{0, 0, 0, 1, 0x41, 0x9a});
    o.fps = c.fps;
    o.speed = 0;  // as fast as the client reads
    o.scramble = false;
    modsim::SecondModule m(o);
    ASSERT_TRUE(m.start());
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m.streamPort());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::vector<uint8_t> request(124, 0);
    ScriptedServer::put32(request, 0, c.start);
    ScriptedServer::put32(request, 4, c.end);
    request[24] = 'a';
    ASSERT_TRUE(ScriptedServer::writeMsg(fd, 9, 0, request));
    std::vector<uint64_t> stamps;
    bool ended = false;
    while (!ended) {
      const ScriptedServer::Msg msg = ScriptedServer::readMsg(fd);
      if (!msg.ok) break;
      if (msg.type == 0x105) ended = true;
      if ((msg.type == 0x101 || msg.type == 0x103) && msg.payload.size() >= 16) {
        uint64_t ts = 0;
        for (int i = 7; i >= 0; --i) ts = ts << 8 | msg.payload[8 + static_cast<size_t>(i)];
        stamps.push_back(ts);
      }
    }
    close(fd);
    EXPECT_TRUE(ended);
    ASSERT_EQ(stamps.size(), c.frames);
    for (size_t n = 0; n < stamps.size(); ++n) {
      EXPECT_EQ(stamps[n], uint64_t{c.start} * 1000 + static_cast<uint64_t>(n * 1000 / c.fps)) << n;
      EXPECT_LT(stamps[n], uint64_t{c.end} * 1000) << n;
    }
  }
}

// A module streaming as fast as its client reads, with frames large enough to fill the buffers
// of a client that reads nothing in a few sends; a peer is given up after `stallMs`.
std::unique_ptr<modsim::SecondModule> StreamingModule(int stallMs) {
  modsim::SecondModule::Options o;
  o.host = "127.0.0.1";
  modsim::Bytes au = {0, 0, 0, 1, 0x65};
  au.resize(16000, 0x5a);
  o.clip.assign(10, au);
  o.speed = 0;
  o.scramble = false;
  o.sendStallMs = stallMs;
  auto m = std::make_unique<modsim::SecondModule>(std::move(o));
  if (!m->start()) return nullptr;
  return m;
}

// The module's sender waits on a peer that has taken no byte for a second: its window is shut.
bool SenderStalls(modsim::SecondModule& m) {
  return skyhop_test::waitFor([&] { return m.stats().sendsStalled == 1; }, 15000);
}

// A client that stopped reading keeps no later one waiting: the new connection replaces it (it
// is shut down, its sender ends) and is served at once.
TEST(SecondModule, ANewStreamConnectionIsServedWhileAnOlderPeerReadsNothing) {
  const auto m = StreamingModule(60000);  // a send to the stuck peer would wait a minute
  ASSERT_TRUE(m);
  skyhop_test::StuckStreamClient stuck("127.0.0.1", m->streamPort());
  ASSERT_GE(stuck.fd, 0);
  ASSERT_TRUE(SenderStalls(*m)) << "the stuck client's buffers never filled";

  const int fresh = skyhop_test::StreamClient("127.0.0.1", m->streamPort());
  ASSERT_GE(fresh, 0);
  uint8_t first[46];
  EXPECT_TRUE(skyhop_test::readWithin(fresh, first, sizeof first, 2000)) << "the new client got no message";
  close(fresh);
  EXPECT_TRUE(stuck.EndsWithin(10000)) << "the replaced connection stayed open";
  EXPECT_TRUE(skyhop_test::waitFor([&] { return m->stats().sendsStalled == 0; }, 10000)) << "the old sender went on";
  const auto st = m->stats();
  EXPECT_EQ(st.streamConnections, 2);
  EXPECT_EQ(st.streamConnectionsReplaced, 1);
  EXPECT_EQ(st.peersGivenUp, 0);
}

// stop() ends a sender that waits on a peer that reads nothing, without waiting for the peer.
TEST(SecondModule, StopEndsASenderWaitingOnAPeerThatReadsNothing) {
  const auto m = StreamingModule(60000);
  ASSERT_TRUE(m);
  skyhop_test::StuckStreamClient stuck("127.0.0.1", m->streamPort());
  ASSERT_GE(stuck.fd, 0);
  ASSERT_TRUE(SenderStalls(*m)) << "the stuck client's buffers never filled";
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    m->stop();
    stopped = true;
  });
  const bool inTime = skyhop_test::waitFor([&] { return stopped.load(); }, 2000);
  if (!inTime) stuck.Close();  // lets a send that waits for the peer fail, so that the stop ends
  stopper.join();
  EXPECT_TRUE(inTime) << "stop() waited for the peer";
}

// A peer that takes no byte for the stall limit is given up: its connection is shut down and the
// sender ends, with nobody else asking.
TEST(SecondModule, APeerThatTakesNoByteForTheStallLimitIsGivenUp) {
  const auto m = StreamingModule(300);
  ASSERT_TRUE(m);
  skyhop_test::StuckStreamClient stuck("127.0.0.1", m->streamPort());
  ASSERT_GE(stuck.fd, 0);
  EXPECT_TRUE(skyhop_test::waitFor([&] { return m->stats().peersGivenUp == 1; }, 15000)) << "the send waited on";
  EXPECT_TRUE(stuck.EndsWithin(10000)) << "the connection given up stayed open";
  EXPECT_EQ(m->stats().streamConnections, 1);
}

}  // namespace
