/*
 * Tests camlink::UdpSocket's open, send, receive and close. Open binds the asked port on every
 * address, or falls back to a random port in a range, by default 10000 to 19999. The tests work
 * out the port they expect, and probe or hold ports with plain sockets, so they can tell a
 * fallback from a wrong mapping. Send returns -1 on any refusal; the receive calls return -1 for a
 * closed socket or a time-out and -2 for bad arguments. Some failures print to stdout, which the
 * tests capture.
 */
#include "camlink/UdpSocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/camlink/UdpTestPeer.h"


using camlink::UdpSocket;

namespace {

// True when `port` can be bound on every local address right now.
bool portFree(int port) {
  // Binding and closing at once only tells whether the port is free at this instant.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

TEST(UdpSocket, OpenMapsThePortOrFallsBackToTheRandomRange) {
  struct Case {
    int asked;
    int expected;
  };
  // Zero and negative ports are expected to map to 10000, and 80001 to 14465, which is 80001 −
  // 65536.
  for (const Case c : {Case{0, 10000}, Case{-5, 10000}, Case{80001, 14465}}) {
    SCOPED_TRACE(c.asked);
    // The probe comes before Open because another process may hold the expected port, in which
    // case the fallback range is accepted.
    const bool wasFree = portFree(c.expected);
    UdpSocket s;
    ASSERT_TRUE(s.Open(c.asked));
    if (wasFree && s.localPort() != c.expected) {
      // Taken between the probe and the open by another process: the fallback applies.
      EXPECT_GE(s.localPort(), 10000);
      EXPECT_LE(s.localPort(), 19999);
    } else if (wasFree) {
      EXPECT_EQ(s.localPort(), c.expected);
    } else {
      EXPECT_GE(s.localPort(), 10000);
      EXPECT_LE(s.localPort(), 19999);
    }
  }
}

TEST(UdpSocket, TakenPortFallsBackAndAHopelessRangeGivesUp) {
  // An ephemeral port held on every local address.
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 on a zero address lets the kernel pick; getsockname then reads the port held.
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const int taken = ntohs(a.sin_port);

  UdpSocket s;
  ASSERT_TRUE(s.Open(taken));
  EXPECT_NE(s.localPort(), taken);
  EXPECT_GE(s.localPort(), 10000);
  EXPECT_LE(s.localPort(), 19999);

  // Only the taken port in the random range: bounded attempts, then a clean failure.
  UdpSocket hopeless;
  // A random range containing only the taken port can never succeed. Open must stop after bounded
  // tries and leave the socket closed with port -1.
  EXPECT_FALSE(hopeless.Open(taken, taken, taken));
  EXPECT_FALSE(hopeless.isOpen());
  EXPECT_EQ(hopeless.localPort(), -1);
  close(holder);
}

TEST(UdpSocket, OpenOnAnOpenSocketKeepsItsPort) {
  UdpSocket s;
  ASSERT_TRUE(s.Open(0, 20000, 29999));
  const int port = s.localPort();
  // Open on an already open socket returns true and keeps the first port.
  EXPECT_TRUE(s.Open(12345));
  EXPECT_EQ(s.localPort(), port);
}

TEST(UdpSocket, SendRefusesBadArgumentsSilentlyAndAClosedSocketWithAMessage) {
  UdpSocket s;
  ASSERT_TRUE(s.Open(0, 20000, 29999));
  const uint8_t data[8] = {1};
  struct Case {
    const void* data;
    int len;
    const char* host;
    int port;
    int timeout;
  };
  // Each case has one bad argument (null data, length 0 or -1, null host, port 0 or time-out 0);
  // all return -1 without output.
  const Case cases[] = {{nullptr, 8, "127.0.0.1", 9, 40}, {data, 0, "127.0.0.1", 9, 40},
                        {data, -1, "127.0.0.1", 9, 40},  {data, 8, nullptr, 9, 40},
                        {data, 8, "127.0.0.1", 0, 40},   {data, 8, "127.0.0.1", 9, 0}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.Send(c.data, c.len, c.host, c.port, c.timeout), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  UdpSocket closed;
  testing::internal::CaptureStdout();
  EXPECT_EQ(closed.Send(data, 8, "127.0.0.1", 9, 40), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Send Failed ,Not Init.\n");
}

TEST(UdpSocket, SendsToADottedAddressAndReceivesWithTheSender) {
  UdpSocket a, b;
  ASSERT_TRUE(a.Open(0, 20000, 29999));
  ASSERT_TRUE(b.Open(0, 30000, 39999));
  const uint8_t frame[8] = {0x66, 1, 2, 3, 4, 5, 6, 0x99};
  ASSERT_EQ(a.Send(frame, 8, "127.0.0.1", b.localPort(), 40), 8);
  uint8_t buf[64] = {};
  std::string from;
  int fromPort = 0;
  // ReceiveFrom fills in the sender's dotted address and port when pointers are given; the null
  // pointers below skip them.
  ASSERT_EQ(b.ReceiveFrom(buf, sizeof buf, &from, &fromPort, 2000), 8);
  EXPECT_EQ(0, memcmp(buf, frame, 8));
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(fromPort, a.localPort());

  ASSERT_EQ(a.Send(frame, 8, "localhost", b.localPort(), 40), 8);  // a host name resolves too
  EXPECT_EQ(b.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, 2000), 8);
}

TEST(UdpSocket, ReceiveResultCodes) {
  UdpSocket s;
  uint8_t buf[4];
  testing::internal::CaptureStdout();
  EXPECT_EQ(s.Receive(buf, sizeof buf), -1);
  EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, 10), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Receive Failed ,Not Init.\nReceive Failed ,Not Init.\n");
  // After the capture ends, bad arguments give -2 even on an unopened socket.
  EXPECT_EQ(s.Receive(nullptr, 4), -2);
  EXPECT_EQ(s.Receive(buf, 0), -2);
  ASSERT_TRUE(s.Open(0, 20000, 29999));
  // A zero time-out counts as a bad argument, while 20 ms with nothing sent times out with -1.
  EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, 0), -2);
  EXPECT_EQ(s.ReceiveFrom(nullptr, 4, nullptr, nullptr, 10), -2);
  EXPECT_EQ(s.ReceiveFrom(buf, sizeof buf, nullptr, nullptr, 20), -1);  // time-out
}

TEST(UdpSocket, CloseAlwaysSucceeds) {
  UdpSocket never;
  EXPECT_TRUE(never.Close());
  UdpSocket s;
  ASSERT_TRUE(s.Open(0, 20000, 29999));
  EXPECT_TRUE(s.Close());
  EXPECT_FALSE(s.isOpen());
  EXPECT_TRUE(s.Close());
}

TEST(UdpSocket, OpenBroadcastBindsWithoutFallback) {
  // The port from freeUdpPort could be taken again before OpenBroadcast; the test assumes it is
  // not.
  const int port = skyhop_test::freeUdpPort();
  UdpSocket s;
  ASSERT_TRUE(s.OpenBroadcast(port));
  EXPECT_EQ(s.localPort(), port);
  EXPECT_TRUE(s.OpenBroadcast(port + 1));  // already open
  EXPECT_EQ(s.localPort(), port);
  uint8_t buf[4];
  EXPECT_EQ(s.Receive(buf, sizeof buf), -1);  // the 1 ms time-out
}
