// The simulated first-family module with a peer that stops reading: no send waits on it past the
// stall limit or past Stop, and it holds up no other client.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "tests/app/FirstFamilyClient.h"
#include "tests/app/StuckStreamClient.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/WaitFor.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"

namespace {

using modsim::ConnectionRole;
using modsim::FirstFamilyMedia;
using modsim::FirstFamilyModule;

constexpr char kHost[] = "127.0.0.1";
// A client's small receive buffer: with it the module's sends soon find both ends' buffers full.
constexpr int kSmallBuffer = 4096;
// What a cut or a stop may take: its usual time is a few milliseconds, the stall limit a minute.
constexpr int kPromptMs = 2000;

// A module whose live view streams large frames as fast as its client reads, the media's sends
// giving a peer up after `mediaStallMs` and the module's own after `moduleStallMs`.
struct StreamingModule {
  explicit StreamingModule(int mediaStallMs, int moduleStallMs = 60000) {
    FirstFamilyMedia::Options mo;
    modsim::MediaFrame f;
    f.type = 0xA1;
    f.data.assign(16000, 0x5a);
    mo.frames = {f};
    mo.loops = -1;
    mo.sendStallMs = mediaStallMs;
    media = std::make_unique<FirstFamilyMedia>(mo);
    FirstFamilyModule::Options o;
    o.host = kHost;
    o.sendStallMs = moduleStallMs;
    o.handler = [m = media.get()](int fd, std::mutex& lock, const modsim::WirePacket& q,
                                  const std::atomic<bool>& stop) { return m->Handle(fd, lock, q, stop); };
    module = std::make_unique<FirstFamilyModule>(o);
    started = module->Start();
  }
  uint16_t port() const { return module->port(); }

  std::unique_ptr<FirstFamilyMedia> media;
  std::unique_ptr<FirstFamilyModule> module;  // stopped first, as its threads call the media
  bool started = false;
};

// Runs `call` on a thread and waits kPromptMs for it; if it is still running then, `release`
// (which lets a send waiting on the peer fail) ends it. True when it ended in time.
bool EndsPromptly(const std::function<void()>& call, const std::function<void()>& release) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    call();
    done = true;
  });
  const bool inTime = skyhop_test::waitFor([&] { return done.load(); }, kPromptMs);
  if (!inTime) release();
  t.join();
  return inTime;
}

// A live view whose peer reads nothing keeps no other client waiting, and Stop ends its sender
// without waiting for the peer.
TEST(FirstFamilyStuckPeer, StopEndsALiveViewWaitingOnAPeerThatReadsNothingAndOthersAreServed) {
  StreamingModule m(60000);  // a send to the stuck peer would wait a minute
  ASSERT_TRUE(m.started);
  skyhop_test::StuckStreamClient stuck(skyhop_test::FirstFamilyLiveView(kHost, m.port(), kSmallBuffer));
  ASSERT_GE(stuck.fd, 0);
  ASSERT_TRUE(skyhop_test::waitFor([&] { return m.media->SendsStalled() == 1; }, 15000))
      << "the stuck client's buffers never filled";

  {
    const platform::UniqueFd other(skyhop_test::FirstFamilyLiveView(kHost, m.port()));
    uint8_t head[44];
    EXPECT_TRUE(other.get() >= 0 && skyhop_test::readWithin(other.get(), head, sizeof head, kPromptMs))
        << "the new client got no frame";
  }
  EXPECT_TRUE(EndsPromptly([&] { m.module->Stop(); }, [&] { stuck.Close(); })) << "Stop waited for the peer";
  EXPECT_EQ(m.media->PeersGivenUp(), 0);
}

// A peer that takes no byte for the stall limit is given up: its connection is shut down and its
// thread ends, with nobody else asking.
TEST(FirstFamilyStuckPeer, APeerThatTakesNoByteForTheStallLimitIsGivenUp) {
  StreamingModule m(300);
  ASSERT_TRUE(m.started);
  skyhop_test::StuckStreamClient stuck(skyhop_test::FirstFamilyLiveView(kHost, m.port(), kSmallBuffer));
  ASSERT_GE(stuck.fd, 0);
  EXPECT_TRUE(skyhop_test::waitFor([&] { return m.media->PeersGivenUp() == 1; }, 15000)) << "the send waited on";
  EXPECT_TRUE(stuck.EndsWithin(10000)) << "the connection given up stayed open";
  EXPECT_TRUE(m.module->WaitForConnections(ConnectionRole::Command, 0, 10000)) << "its thread went on";
}

// Closing the connections of a role, or going offline, shuts a stuck peer's connection down at once:
// neither waits for the send under way on it (nor holds the module's lock meanwhile), and the
// module serves the next client.
TEST(FirstFamilyStuckPeer, ACutEndsAStuckConnectionWithoutWaitingOnItsSend) {
  const struct {
    const char* name;
    std::function<void(FirstFamilyModule&)> cut;
  } cases[] = {
      {"CloseConnections", [](FirstFamilyModule& m) { m.CloseConnections(ConnectionRole::Command); }},
      {"SetOffline", [](FirstFamilyModule& m) { m.SetOffline(true); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StreamingModule m(60000);
    ASSERT_TRUE(m.started);
    skyhop_test::StuckStreamClient stuck(skyhop_test::FirstFamilyLiveView(kHost, m.port(), kSmallBuffer));
    ASSERT_GE(stuck.fd, 0);
    ASSERT_TRUE(skyhop_test::waitFor([&] { return m.media->SendsStalled() == 1; }, 15000))
        << "the stuck client's buffers never filled";
    const bool inTime = EndsPromptly([&] { c.cut(*m.module); }, [&] { stuck.Close(); });
    EXPECT_TRUE(inTime) << "the cut waited for the send";
    EXPECT_TRUE(!inTime || stuck.EndsWithin(10000)) << "the cut connection stayed open";
    m.module->SetOffline(false);
    const platform::UniqueFd other(skyhop_test::LoopbackConnect(kHost, m.port()));
    ASSERT_GE(other.get(), 0);
    EXPECT_TRUE(skyhop_test::FirstFamilyRequest(other.get(), 1, 1)) << "the next client was not served";
  }
}

// A connection that has registered for notify packets, its answer read; -1 on failure.
int NotifyClient(uint16_t port, int receiveBuffer = 0) {
  const int fd = skyhop_test::LoopbackConnect(kHost, port, receiveBuffer);
  if (fd >= 0 && !skyhop_test::FirstFamilyRequest(fd, 7, 1)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A notify push reaches every other notify client while one of them reads nothing, and Stop ends
// the push that waits on that one. The stuck client registered first, so a push that goes to the
// clients in turn meets it first.
TEST(FirstFamilyStuckPeer, ANotifyClientThatReadsNothingHoldsUpNoOtherAndStopEndsThePush) {
  FirstFamilyModule::Options o;
  o.host = kHost;
  o.sendStallMs = 60000;
  FirstFamilyModule m(o);
  ASSERT_TRUE(m.Start());
  skyhop_test::StuckStreamClient stuck(NotifyClient(m.port(), kSmallBuffer));
  ASSERT_GE(stuck.fd, 0);
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 1, 10000));
  const platform::UniqueFd reader(NotifyClient(m.port()));  // read all along, below
  ASSERT_GE(reader.get(), 0);
  ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Notify, 2, 10000));

  std::atomic<bool> quit{false};
  std::atomic<size_t> received{0};
  std::thread drain([&] {
    std::vector<uint8_t> buf(65536);
    while (!quit) {
      pollfd p{reader.get(), POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = recv(reader.get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) received += static_cast<size_t>(n);
    }
  });
  const std::vector<uint8_t> blob(64 * 1024, 0x42);
  std::atomic<size_t> pushes{0};
  std::thread pusher([&] {
    for (int i = 0; i < 1000 && !quit; ++i) {
      pushes = static_cast<size_t>(i + 1);
      m.PushNotifyBytes(blob);
    }
  });
  const bool stalled = skyhop_test::waitFor([&] { return m.SendsStalled() == 1; }, 15000);
  quit = true;
  EXPECT_TRUE(stalled) << "the stuck client's buffers never filled";
  if (stalled) {
    EXPECT_TRUE(skyhop_test::waitFor([&] { return received.load() == pushes.load() * blob.size(); }, kPromptMs))
        << "the other client got " << received.load() << " bytes of " << pushes.load() << " pushes";
  }
  EXPECT_TRUE(EndsPromptly([&] { m.Stop(); }, [&] { stuck.Close(); })) << "Stop waited for the push";
  pusher.join();
  drain.join();
}

// A TCP serial channel whose peer reads nothing holds up no other connection: the sends to it
// are made under no lock that the others take.
TEST(FirstFamilyStuckPeer, ASerialClientThatReadsNothingHoldsUpNoOther) {
  StreamingModule m(60000);
  ASSERT_TRUE(m.started);
  skyhop_test::StuckStreamClient stuck(skyhop_test::LoopbackConnect(kHost, m.port(), kSmallBuffer));
  ASSERT_GE(stuck.fd, 0);
  ASSERT_TRUE(skyhop_test::FirstFamilyRequest(stuck.fd, 1, 1));
  ASSERT_TRUE(skyhop_test::FirstFamilyRequest(stuck.fd, 14, 5));  // the serial channel over TCP
  std::atomic<bool> quit{false};
  std::thread sender([&] {
    const std::vector<uint8_t> data(60000, 0x33);
    while (!quit)
      if (!m.media->SendSerialTcp(data)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  const bool stalled = skyhop_test::waitFor([&] { return m.media->SendsStalled() == 1; }, 15000);
  EXPECT_TRUE(stalled) << "the stuck client's buffers never filled";
  if (stalled) {
    // The serial channel over UDP on another connection: its answer names the module's port.
    const platform::UniqueFd other(skyhop_test::LoopbackConnect(kHost, m.port()));
    EXPECT_TRUE(other.get() >= 0 && skyhop_test::FirstFamilyRequest(other.get(), 14, 15, {0, 0, 0, 0, 0x40, 0x9c}))
        << "the other client was not answered";
  }
  quit = true;
  stuck.Close();  // a send waiting on it fails
  sender.join();
}

}  // namespace
