#include <gtest/gtest.h>
#include <sys/time.h>

#include "platform/Tick.h"

TEST(Tick, FollowsWallClockTruncatedTo32Bits) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  const uint32_t expected =
      static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u);
  const uint32_t got = platform::GetTickCount();
  EXPECT_LT(static_cast<uint32_t>(got - expected), 1000u);  // unsigned difference, wrap-safe
}
