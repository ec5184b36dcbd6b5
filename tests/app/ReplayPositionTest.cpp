/*
 * Checks, row by row from one table, that replay_total_seconds and replay_position_seconds keep
 * the shown second between 0 and the record's length. The rows cover millisecond stamps on the
 * record's own clock, stamps counted from its beginning, stamps outside it, and garbage.
 */
#include "app/ReplayPosition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace skyhop {
namespace {

// The position shown is within the record whatever the module stamps its frames with.
TEST(ReplayPosition, WithinTheRecordWhateverTheTimestamp) {
  constexpr uint32_t kDay = 1704110400;  // a record's start on a module whose clock is set
  // The largest stamp, a garbage row that must come out at the end without overflowing.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t ts;
    uint32_t start, end;
    int32_t position, total;
    const char* what;
  };
  // Example: 125500 ms is 125 whole seconds, 25 past a start of 100, within a total of 60. Bounds
  // that are reversed or equal give 0 for both values.
  const Case cases[] = {
      {125500, 100, 160, 25, 60, "125.5 s on the record's clock"},
      {125999, 100, 160, 25, 60, "whole seconds, not rounded up"},
      {100000, 100, 160, 0, 60, "at the start"},
      {160000, 100, 160, 60, 60, "at the end"},
      {(kDay + 7) * 1000ull + 400, kDay, kDay + 10, 7, 10, "on a set clock"},
      {25500, 100, 160, 25, 60, "counted from the record's beginning"},
      {7400, kDay, kDay + 10, 7, 10, "counted from the beginning, on a set clock"},
      {0, kDay, kDay + 10, 0, 10, "the first frame counted from the beginning"},
      {12000, kDay, kDay + 10, 10, 10, "counted from the beginning, past the end"},
      {99000, 100, 160, 0, 60, "a second before the start"},
      {(kDay - 1) * 1000ull, kDay, kDay + 10, 0, 10, "a second before the start, on a set clock"},
      {(kDay + 11) * 1000ull, kDay, kDay + 10, 10, 10, "past the end"},
      {kMax, kDay, kDay + 10, 10, 10, "garbage"},
      {uint64_t{1} << 63, 100, 160, 60, 60, "garbage, negative as a signed value"},
      {125500, 160, 100, 0, 0, "start after end"},
      {125500, 100, 100, 0, 0, "no length"},
      {kMax, 0, std::numeric_limits<uint32_t>::max(), std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::max(), "a length past the total's range"},
  };
  for (const Case& c : cases) {
    // Every row checks both calls, and c.what names the row that fails.
    EXPECT_EQ(replay_total_seconds(c.start, c.end), c.total) << c.what;
    EXPECT_EQ(replay_position_seconds(c.ts, c.start, c.end), c.position) << c.what;
  }
}

}  // namespace
}  // namespace skyhop
