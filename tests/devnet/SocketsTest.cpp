/*
 * Tests the SDK's socket helpers against real loopback sockets. They cover TCP connects that
 * succeed, fail or time out, how a UDP port is derived from a base port and a descriptor, and a
 * UDP receive that keeps only one peer's datagrams.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"
#include "tests/devnet/DevnetTestUtil.h"

namespace {

using namespace devnet_test;

// Returns the bound port in host byte order; if getsockname fails, the zeroed address gives 0.
uint16_t LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

TEST(TCPSocketCreate, ConnectsBlockingWithTimeouts) {
  UseFastSdkSettings();
  Listener l = ListenLoopback();
  int fd = devnet::TCPSocketCreate("127.0.0.1", l.port, "127.0.0.1", 0);
  ASSERT_GT(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  timeval tv{};
  socklen_t len = sizeof tv;
  getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 3);
  getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len);
  EXPECT_EQ(tv.tv_sec, 3);
  EXPECT_EQ(devnet::SocketLocalAddress(fd), 0x7F000001u);
  EXPECT_EQ(devnet::SocketClose(fd), 0);
  EXPECT_EQ(devnet::SocketClose(0), -1);
  EXPECT_EQ(devnet::SocketLocalAddress(-1), 0u);
}

TEST(TCPSocketCreate, RefusedAndBadArguments) {
  UseFastSdkSettings();
  uint16_t closedPort;
  {
    Listener l = ListenLoopback();
    closedPort = l.port;
  }
  EXPECT_EQ(devnet::TCPSocketCreate("127.0.0.1", closedPort, nullptr, 0), -1);
  int e = devnet::GetLastError();
  EXPECT_TRUE(e == devnet::kErrUnableToConnect || e == devnet::kErrConfigSocket) << e;

  EXPECT_EQ(devnet::TCPSocketCreate(nullptr, 80, nullptr, 0), -1);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(devnet::TCPSocketCreate("not-an-address", 80, nullptr, 0), -1);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);

  // Binding the local side to a port a listener already holds must fail with the bind error.
  Listener taken = ListenLoopback();
  Listener target = ListenLoopback();
  EXPECT_EQ(devnet::TCPSocketCreate("127.0.0.1", target.port, "127.0.0.1", taken.port), -1);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrBindSocket);
}

TEST(TCPSocketCreate, TimesOutWhenTheListenerQueueIsFull) {
  UseFastSdkSettings();
  devnet::sdkSettings().connectTimeoutMs = 300;
  // A backlog of 0 plus four pending non-blocking connects fills the accept queue, so the SDK's
  // connect cannot complete and must hit the 300 ms connect time-out. The 250 ms floor leaves room
  // for timer slack.
  Listener l = ListenLoopback(0);
  std::vector<Fd> fillers;
  for (int i = 0; i < 4; ++i) {
    Fd f(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(l.port);
    connect(f.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(std::move(f));
  }
  auto t0 = std::chrono::steady_clock::now();
  int fd = devnet::TCPSocketCreate("127.0.0.1", l.port, nullptr, 0);
  auto spent = std::chrono::steady_clock::now() - t0;
  // Some kernels still complete the connect; the test then cannot show the time-out and skips.
  if (fd > 0) {
    devnet::SocketClose(fd);
    GTEST_SKIP() << "this kernel accepted beyond the backlog";
  }
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrConnectTimeout);
  EXPECT_GE(spent, std::chrono::milliseconds(250));
}

TEST(UdpSocket, PortFromDescriptorAndBinding) {
  // These cases fix the mapping from base port and descriptor: 8620 with 30 gives 8650, and the
  // values at the 16-bit edge give 0 and 101.
  EXPECT_EQ(devnet::UdpPortForDescriptor(8620, 30), 8650);
  EXPECT_EQ(devnet::UdpPortForDescriptor(65535, 1), 0);
  EXPECT_EQ(devnet::UdpPortForDescriptor(100, 65536), 101);

  // Spreads bases over 40000..49980 by process id so parallel test processes seldom collide.
  const uint16_t base = static_cast<uint16_t>(40000 + (getpid() % 500) * 20);
  int fd = devnet::UdpSocketCreate("127.0.0.1", base);
  if (fd < 0) GTEST_SKIP() << "port in use";
  EXPECT_EQ(LocalPort(fd), devnet::UdpPortForDescriptor(base, fd));
  EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  int rcv = 0;
  socklen_t len = sizeof rcv;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
  EXPECT_GE(rcv, 131072);
  devnet::SocketClose(fd);
}

TEST(UdpRecvFrom, KeepsOnlyThePeersDatagrams) {
  int rx = devnet::UdpSocketCreateOnPort("127.0.0.1", 0);
  ASSERT_GT(rx, 0);
  const uint16_t port = LocalPort(rx);
  auto sendFrom = [&](const char* ip, const char* text) {
    Fd s(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &me.sin_addr);
    ASSERT_EQ(bind(s.get(), reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    sendto(s.get(), text, strlen(text), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  sendFrom("127.0.0.2", "xx");
  // Waits so the datagrams are queued before the read.
  usleep(20000);
  uint8_t buf[64] = {};
  EXPECT_EQ(devnet::UdpRecvFrom(rx, buf, 64, "127.0.0.1"), 0);

  sendFrom("127.0.0.1", "abc");
  sendFrom("127.0.0.2", "zz");
  sendFrom("127.0.0.1", "de");
  usleep(20000);
  EXPECT_EQ(devnet::UdpRecvFrom(rx, buf, 64, "127.0.0.1"), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 5), "abcde");

  sendFrom("127.0.0.2", "qq");
  usleep(20000);
  // A null peer accepts any sender.
  EXPECT_EQ(devnet::UdpRecvFrom(rx, buf, 64, nullptr), 2);
  EXPECT_EQ(devnet::UdpRecvFrom(rx, nullptr, 64, nullptr), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  devnet::SocketClose(rx);
}

}  // namespace
