#include "tools/modsim/second/SecondModule.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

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

}  // namespace
