// The command transaction against the simulated module's scripted replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tools/modsim/first/FirstFamilyModule.h"

namespace {

using modsim::ConnectionRole;
using modsim::FirstFamilyModule;
using modsim::ScriptedReply;

// One capacity request (3/11) on `fd`; the transaction's result.
int RunCapacity(int fd, std::vector<uint8_t>* reply = nullptr) {
  std::vector<uint8_t> buf(4096);
  int len = 0;
  int r = devnet::SendCommand(8, fd, 1, 3, "admin", "pw", 3, 11, 0, 0, buf.data(), &len, nullptr, 300, true);
  if (reply != nullptr) reply->assign(buf.begin(), buf.begin() + len);
  return r;
}

// A plain blocking connection to the module; -1 when it fails.
devnet_test::Fd Connect(const FirstFamilyModule& m) {
  devnet_test::Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(m.port());
  if (inet_pton(AF_INET, m.host().c_str(), &a.sin_addr) != 1 ||
      connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    fd.reset();
  return fd;
}

// Ends a connection with a reset: thousands of them leave no TIME_WAIT behind.
void ResetConnection(devnet_test::Fd& fd) {
  const linger reset{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  fd.reset();
}

// Whether the peer closes fd (an end of stream, not bytes) within ms.
bool ClosedByPeer(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char b;
  return poll(&p, 1, ms) == 1 && recv(fd, &b, 1, 0) == 0;
}

struct ModuleTransaction : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    module = std::make_unique<FirstFamilyModule>(FirstFamilyModule::Options{});
    ASSERT_TRUE(module->Start());
    fd = devnet::TCPSocketCreate(module->host().c_str(), module->port(), nullptr, 0);
    ASSERT_GT(fd, 0);
  }
  void TearDown() override {
    devnet::SocketRelease(fd);
    module.reset();
  }
  int Run(std::vector<uint8_t>* reply = nullptr) { return RunCapacity(fd, reply); }
  ScriptedReply Reply() {
    ScriptedReply r;
    r.cls = 3;
    r.sub = 11;
    r.uses = 1;
    r.payload = {1, 2, 3, 4, 5};
    return r;
  }
  std::unique_ptr<FirstFamilyModule> module;
  int fd = -1;
};

TEST_F(ModuleTransaction, SplitWritesAndUnrelatedPacketsStillMatch) {
  ScriptedReply r = Reply();
  r.pieces = {1, 3, 2, 40};
  r.piecePauseMs = 15;
  r.unrelatedBefore = 3;
  module->Script(r);
  std::vector<uint8_t> reply;
  EXPECT_EQ(Run(&reply), 1);
  EXPECT_EQ(reply, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The connection stays in step for the next transaction (the default reply: 74 bytes).
  EXPECT_EQ(Run(&reply), 1);
  EXPECT_EQ(reply.size(), 74u);
  auto requests = module->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].packet.tag, 0x62);
  EXPECT_EQ(requests[0].packet.headerLength, 81);
  EXPECT_EQ(requests[0].packet.lengthField, 1);
  EXPECT_EQ(requests[0].packet.user, "admin");
}

TEST_F(ModuleTransaction, MalformedRepliesAreFailures) {
  const struct {
    ScriptedReply::Malformed kind;
    int error;
  } cases[] = {
      {ScriptedReply::Malformed::ShortPacket, devnet::kErrPacketSize},
      {ScriptedReply::Malformed::OverClaim, devnet::kErrPacketSize},
      {ScriptedReply::Malformed::BadMagic, devnet::kErrSocketException},
      {ScriptedReply::Malformed::Garbage, devnet::kErrSocketException},
  };
  for (const auto& c : cases) {
    ScriptedReply r = Reply();
    r.malformed = c.kind;
    module->Script(r);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(devnet::GetLastError(), c.error);
    // A broken frame leaves the connection out of step: start afresh.
    devnet::SocketRelease(fd);
    fd = devnet::TCPSocketCreate(module->host().c_str(), module->port(), nullptr, 0);
    ASSERT_GT(fd, 0);
  }
}

TEST_F(ModuleTransaction, DelayedDroppedAndRefusedReplies) {
  ScriptedReply late = Reply();
  late.delayMs = 600;
  module->Script(late);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  // The late reply would answer the next request of the same command: start afresh.
  devnet::SocketRelease(fd);
  fd = devnet::TCPSocketCreate(module->host().c_str(), module->port(), nullptr, 0);
  ASSERT_GT(fd, 0);

  ScriptedReply refused = Reply();
  refused.result = 20;
  module->Script(refused);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(devnet::GetLastError(), 21);

  ScriptedReply dropped = Reply();
  dropped.drop = true;
  module->Script(dropped);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);

  ScriptedReply closing = Reply();
  closing.closeAfter = true;
  module->Script(closing);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrSocketException);
}

TEST_F(ModuleTransaction, KeyMismatchGivesNoReply) {
  const char other[] = "0000000000000000";
  devnet::sdkSettings().SetEncryptKey(reinterpret_cast<const uint8_t*>(other));
  EXPECT_EQ(Run(), 0);
  devnet::sdkSettings().SetEncryptKey(reinterpret_cast<const uint8_t*>("9517538642086420"));
}

TEST(FirstFamilyModule, RefusesAHostOutsideLoopback) {
  FirstFamilyModule::Options o;
  o.host = "10.0.0.1";  // refused: not loopback
  FirstFamilyModule m(o);
  EXPECT_FALSE(m.Start());
}

// A connection accepted just as the module goes offline is closed, not served: it cannot slip in
// between the offline check and the listing that SetOffline walks. The module goes offline as the
// accept thread takes its listing lock: a check made before that lock, apart from the listing,
// passes, the cut walks a list without the connection, and the connection is listed and served.
TEST(FirstFamilyModule, AConnectionAcceptedAsItGoesOfflineIsNotServed) {
  devnet_test::UseFastSdkSettings();
  FirstFamilyModule* module = nullptr;
  std::atomic<int> accepts{0};
  FirstFamilyModule::Options o;
  o.beforeListing = [&] {
    if (accepts.fetch_add(1) == 0) module->SetOffline(true);
  };
  FirstFamilyModule m(o);
  module = &m;
  ASSERT_TRUE(m.Start());

  int fd = devnet::TCPSocketCreate(m.host().c_str(), m.port(), nullptr, 0);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(RunCapacity(fd), 0) << "the connection accepted as the module went offline was served";
  EXPECT_TRUE(m.Requests().empty());
  devnet::SocketRelease(fd);

  m.SetOffline(false);
  fd = devnet::TCPSocketCreate(m.host().c_str(), m.port(), nullptr, 0);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(RunCapacity(fd), 1);
  devnet::SocketRelease(fd);
  EXPECT_EQ(accepts.load(), 2);
}

// A client that connects again as soon as each connection has ended never leaves the accept thread
// an idle poll, yet the finished connections' threads are joined. Each connection is served to its
// end before the next comes: a module that joins them only when the listener is idle holds one more
// thread a connection, one that joins at each accept holds at most two.
TEST(FirstFamilyModule, FinishedConnectionsAreJoinedHoweverFastNewOnesCome) {
  constexpr int kConnections = 2000;
  constexpr size_t kHeldBound = 64;
  FirstFamilyModule m(FirstFamilyModule::Options{});
  ASSERT_TRUE(m.Start());
  for (int i = 0; i < kConnections; ++i) {
    devnet_test::Fd fd = Connect(m);
    ASSERT_GE(fd.get(), 0) << "connection " << i;
    ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Unknown, 1, 10000)) << "connection " << i << " not accepted";
    ResetConnection(fd);
    ASSERT_TRUE(m.WaitForConnections(ConnectionRole::Unknown, 0, 10000)) << "connection " << i << " not ended";
    ASSERT_LT(m.ConnectionThreads(), kHeldBound) << "threads held after " << i + 1 << " connections";
  }
}

// A connection whose thread cannot start (out of resources) is closed, with a line on stderr, and
// is not held; the module goes on and serves the next connection.
TEST(FirstFamilyModule, AConnectionWhoseThreadCannotStartIsClosedAndTheModuleGoesOn) {
  devnet_test::UseFastSdkSettings();
  std::atomic<int> starts{0};
  FirstFamilyModule::Options o;
  o.beforeServeThread = [&] {
    if (starts.fetch_add(1) == 0)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  FirstFamilyModule m(o);
  ASSERT_TRUE(m.Start());

  testing::internal::CaptureStderr();
  devnet_test::Fd refused = Connect(m);
  ASSERT_GE(refused.get(), 0);
  const bool closed = ClosedByPeer(refused.get(), 10000);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(closed) << "the connection whose thread could not start was left open";
  EXPECT_NE(said.find("cannot start"), std::string::npos) << said;
  EXPECT_EQ(m.ConnectionThreads(), 0u);

  int fd = devnet::TCPSocketCreate(m.host().c_str(), m.port(), nullptr, 0);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(RunCapacity(fd), 1);
  devnet::SocketRelease(fd);
  EXPECT_EQ(starts.load(), 2);
}

}  // namespace
