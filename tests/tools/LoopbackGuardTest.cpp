#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The test main refuses any destination outside loopback: prove it never lets one through.
TEST(LoopbackGuardDeathTest, RefusesNonLoopbackSendto) {
  EXPECT_DEATH(
      {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        inet_pton(AF_INET, "198.51.100.1", &to.sin_addr);  // TEST-NET-2, never routed
        sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      },
      "non-loopback");
}

TEST(LoopbackGuard, AllowsAnyLoopbackAddress) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, "127.0.0.9", &to.sin_addr);
  EXPECT_EQ(sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
  close(fd);
}
