#include "app/RecordingClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace skyhop {
namespace {

using Stamp = std::optional<uint64_t>;

// The durations a clock gives pictures stamped so, each followed by the next one (the last by
// none).
std::vector<uint32_t> Durations(double fps, const std::vector<Stamp>& stamps) {
  RecordingClock clock(fps);
  std::vector<uint32_t> out;
  for (size_t k = 0; k < stamps.size(); ++k)
    out.push_back(clock.next_duration(stamps[k], k + 1 < stamps.size() ? stamps[k + 1] : std::nullopt));
  return out;
}

TEST(RecordingClockTest, DurationsFromTheStampsWhileTheyAreUsable) {
  const Stamp none;
  struct Case {
    const char* what;
    double fps;  // the frame clock's rate
    std::vector<Stamp> stamps;
    std::vector<uint32_t> durations;
  };
  const Case cases[] = {
      {"30 fps in microseconds, the frame clock at 25", 25, {0, 33333, 66667, 100000, 133333},
       {2999, 3001, 3000, 2999, 2999}},
      {"30 fps in whole milliseconds, the frame clock at 15", 15, {0, 33000, 67000, 100000, 133000},
       {2970, 3060, 2970, 2970, 2970}},
      {"60 fps", 25, {5000000, 5016667, 5033333, 5050000}, {1500, 1499, 1501, 1501}},
      {"10 fps", 15, {0, 100000, 200000}, {9000, 9000, 9000}},
      {"no stamps: the frame clock", 14, {none, none, none, none}, {6428, 6429, 6428, 6429}},
      {"equal stamps: the frame clock", 15, {7, 7, 7}, {6000, 6000, 6000}},
      {"stamps from the third picture on", 15, {none, none, 100000, 150000, 200000}, {6000, 6000, 4500, 4500, 4500}},
      {"a step back lasts as the step before it", 15, {0, 50000, 100000, 20000, 70000, 120000},
       {4500, 4500, 4500, 4500, 4500, 4500}},
      {"a jump lasts as the step before it", 15, {0, 50000, 5050000, 5100000}, {4500, 4500, 4500, 4500}},
      {"a step of a millisecond and of a second are taken", 15, {0, 1000, 1001000, 1002000}, {90, 90000, 90, 90}},
      {"shorter or longer steps are not", 15, {0, 40000, 40999, 1041000, 1081000}, {3600, 3600, 3600, 3600, 3600}},
      {"a step under a millisecond before any usable one", 15, {0, 999, 1998}, {6000, 6000, 6000}},
      {"a wrap of the stamps", 15, {UINT64_MAX - 40000, UINT64_MAX, 39999, 79999}, {3600, 3600, 3600, 3600}},
  };
  for (const Case& c : cases) EXPECT_EQ(Durations(c.fps, c.stamps), c.durations) << c.what;
}

// Within a run of usable steps the end times are the stamps' own, without rounding drift; after
// a step that was not usable, the stamps count from where the file has got to.
TEST(RecordingClockTest, EndTimesFollowTheStampsWithoutDrift) {
  RecordingClock clock(25);
  const auto stampOf = [](uint64_t k) { return uint64_t(std::llround(double(k) * 1e6 / 30)) + 123; };
  const uint64_t n = 9000;  // five minutes at 30 fps
  for (uint64_t k = 0; k < n; ++k) clock.next_duration(stampOf(k), stampOf(k + 1));
  EXPECT_EQ(clock.end(), (stampOf(n) - stampOf(0)) * 9 / 100);
  EXPECT_EQ(clock.end(), 27000000u);

  // A step back, then the stamps again from a new origin.
  const uint64_t before = clock.end();
  clock.next_duration(stampOf(n), 5);
  EXPECT_EQ(clock.end() - before, 3000u) << "lasts as the step before it";
  const uint64_t resumed = clock.end();
  for (uint64_t k = 0; k < 300; ++k) clock.next_duration(5 + stampOf(k), 5 + stampOf(k + 1));
  EXPECT_EQ(clock.end() - resumed, 900000u);
  EXPECT_EQ(clock.estimate(), 3000u);
}

TEST(RecordingClockTest, TheEstimateIsTheLastUsableStepElseTheFrameClock) {
  RecordingClock clock(14);
  EXPECT_EQ(clock.estimate(), 6428u);
  clock.next_duration(std::nullopt, std::nullopt);
  EXPECT_EQ(clock.estimate(), 6429u) << "the frame clock's next step";
  clock.next_duration(1000000, 1040000);
  EXPECT_EQ(clock.estimate(), 3600u);
  clock.next_duration(1040000, std::nullopt);
  EXPECT_EQ(clock.estimate(), 3600u);
  EXPECT_EQ(clock.end(), 6428u + 3600u + 3600u);
  clock.reset(15);
  EXPECT_EQ(clock.end(), 0u);
  EXPECT_EQ(clock.estimate(), 6000u);
}

}  // namespace
}  // namespace skyhop
