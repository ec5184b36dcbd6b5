#include <gtest/gtest.h>
#include <time.h>

#include "platform/Tick.h"

namespace {

uint32_t MonotonicTick(const timespec& t) {
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u);
}

}  // namespace

// The tick is the monotonic clock's milliseconds truncated to 32 bits: a reading taken between two
// readings of that clock lies between them (unsigned differences, wrap-safe).
TEST(Tick, FollowsTheMonotonicClockTruncatedTo32Bits) {
  timespec before{}, after{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const uint32_t got = platform::GetTickCount();
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_LE(static_cast<uint32_t>(got - MonotonicTick(before)),
            static_cast<uint32_t>(MonotonicTick(after) - MonotonicTick(before)));
}
