#include "app/RecordingClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ReorderBuffer.h"

namespace skyhop {
namespace {

using Stamp = std::optional<uint64_t>;
using Picture = RecordingClock::Picture;

// The durations a clock gives pictures stamped so, each followed by the next one (the last by
// none). Order counts rise with decoding order (the first picture an IDR) unless given; the
// pictures in `alone` are written before the next one came (as the flush thread writes a
// picture that waited), so their next is not known.
std::vector<uint32_t> Durations(double fps, const std::vector<Stamp>& stamps, const std::vector<int32_t>& counts = {},
                                const std::set<size_t>& alone = {}) {
  RecordingClock clock(fps);
  std::vector<Picture> pictures;
  for (size_t k = 0; k < stamps.size(); ++k)
    pictures.push_back({stamps[k], counts.empty() ? int32_t(2 * k) : counts[k], k == 0});
  std::vector<uint32_t> out;
  for (size_t k = 0; k < pictures.size(); ++k) {
    const bool next = k + 1 < pictures.size() && alone.count(k) == 0;
    out.push_back(next ? clock.next_duration(pictures[k], pictures[k + 1]) : clock.next_duration(pictures[k]));
  }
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
      {"a restart (a step back at a picture shown in decoding order) lasts as the step before it", 15,
       {0, 50000, 100000, 20000, 70000, 120000}, {4500, 4500, 4500, 4500, 4500, 4500}},
      {"a restart by more than a second", 15, {5000000, 5050000, 100000, 150000}, {4500, 4500, 4500, 4500}},
      {"a jump lasts as the step before it", 15, {0, 50000, 5050000, 5100000}, {4500, 4500, 4500, 4500}},
      {"a step of a millisecond and of a second are taken", 15, {0, 1000, 1001000, 1002000}, {90, 90000, 90, 90}},
      {"shorter or longer steps are not", 15, {0, 40000, 40999, 1041000, 1081000}, {3600, 3600, 3600, 3600, 3600}},
      {"a step under a millisecond before any usable one", 15, {0, 999, 1998}, {6000, 6000, 6000}},
      {"a wrap of the stamps", 15, {UINT64_MAX - 40000, UINT64_MAX, 39999, 79999}, {3600, 3600, 3600, 3600}},
  };
  for (const Case& c : cases) EXPECT_EQ(Durations(c.fps, c.stamps), c.durations) << c.what;
}

// A picture written before the stamp that ends it came (it waited a second for the next frame)
// lasts the estimate, and the next sample takes up what it missed, so the file still plays as
// long as the stamps say; a gap past a second is a jump, as between frames that came in time.
TEST(RecordingClockTest, APictureWrittenBeforeItsEndWasKnownGivesWhatItMissedToTheNext) {
  struct Case {
    const char* what;
    std::vector<Stamp> stamps;
    std::set<size_t> alone;
    std::vector<uint32_t> durations;
  };
  const Case cases[] = {
      {"800 ms to the next stamp", {0, 40000, 840000, 880000}, {1}, {3600, 3600, 72000, 3600}},
      {"the recording ends with the picture after the gap", {0, 40000, 840000}, {1}, {3600, 3600, 72000}},
      {"two pictures written alone", {0, 40000, 840000, 1640000, 1680000}, {1, 2}, {3600, 3600, 72000, 72000, 3600}},
      {"a step shorter than the estimate gives the rest back", {0, 40000, 60000, 100000, 140000}, {1},
       {3600, 3600, 1800, 3600, 3600}},
      {"a gap past a second is a jump", {0, 40000, 2040000, 2080000}, {1}, {3600, 3600, 3600, 3600}},
  };
  for (const Case& c : cases) EXPECT_EQ(Durations(25, c.stamps, {}, c.alone), c.durations) << c.what;
}

// Pictures of streams with B pictures, in decoding order: their display positions, the first an
// IDR picture, groups of `group` pictures after it (the first of each group the one shown last).
std::vector<int32_t> DisplayPositions(const std::vector<int32_t>& group, int groups) {
  std::vector<int32_t> shown = {0};
  const auto size = int32_t(group.size());
  for (int g = 0; g < groups; ++g)
    for (int32_t at : group) shown.push_back(g * size + at);
  return shown;
}

// Stamps that are decoding times or presentation times (as a capture clock gives them: they step
// back at every B picture), at a steady rate or 30 fps in whole milliseconds, with or without
// pictures written before their next came, the next pictures' order counts known or not (a
// frame that begins with an SEI): the samples add up to the time the stamps cover, and once
// the stamps showed their depth every picture is shown at its own stamp, in display order.
TEST(RecordingClockTest, StreamsWithBPicturesPlayAsLongAsTheirStampsInEitherOrder) {
  struct Structure {
    const char* what;
    std::vector<int32_t> group;  // display positions within a group, in decoding order
  };
  const Structure structures[] = {
      {"one B picture between", {2, 1}},
      {"two B pictures between", {3, 1, 2}},
      {"a pyramid of three", {4, 2, 1, 3}},
  };
  struct Timing {
    const char* what;
    bool presentation;  // the stamps are presentation times, else decoding times
    bool milliseconds;  // 30 fps in whole milliseconds, else 25 fps
    bool stalls;        // every seventh picture is written before its next came
    bool countsKnown;   // the next picture's order count is known when its sample is written
  };
  const Timing timings[] = {
      {"presentation times at 25 fps", true, false, false, true},
      {"presentation times at 30 fps in milliseconds", true, true, false, true},
      {"presentation times, pictures written alone", true, false, true, true},
      {"presentation times, order counts of the next not known", true, false, false, false},
      {"decoding times at 25 fps", false, false, false, true},
      {"decoding times at 30 fps in milliseconds, pictures written alone", false, true, true, true},
  };
  for (const Structure& s : structures) {
    for (const Timing& t : timings) {
      SCOPED_TRACE(std::string(s.what) + ", " + t.what);
      const std::vector<int32_t> shown = DisplayPositions(s.group, 24);
      const size_t n = shown.size();
      // The stamp of display position p.
      auto stampOf = [&](int32_t p) {
        const uint64_t us = t.milliseconds ? uint64_t(p) * 1000000 / 30 / 1000 * 1000 : uint64_t(p) * 40000;
        return 7000000000 + us;
      };
      RecordingClock clock(15);
      ReorderBuffer reorder;
      std::vector<uint32_t> durations;
      for (size_t d = 0; d < n; ++d) {
        const int32_t at = t.presentation ? shown[d] : int32_t(d);
        const Picture picture{stampOf(at), 2 * shown[d], d == 0};
        Picture next;
        if (d + 1 < n && !(t.stalls && d % 7 == 6)) {
          next.stamp = stampOf(t.presentation ? shown[d + 1] : int32_t(d + 1));
          if (t.countsKnown) next.orderCount = 2 * shown[d + 1];
        }
        durations.push_back(clock.next_duration(picture, next));
        reorder.add(picture.orderCount.value(), picture.idr);
        EXPECT_GE(durations.back(), 90u) << d;
      }
      reorder.flush();
      // What the frames cover: their stamps' span and the last frame's own step.
      const double covered = double(stampOf(int32_t(n)) - stampOf(0)) * 0.09;
      EXPECT_NEAR(double(clock.end()), covered, covered * 0.01);

      std::vector<int64_t> dts(n + 1, 0);
      for (size_t d = 0; d < n; ++d) dts[d + 1] = dts[d] + durations[d];
      const std::vector<uint32_t> offsets = reorder.rendering_offsets(durations);
      std::vector<std::pair<int64_t, int32_t>> byPts;
      for (size_t d = 0; d < n; ++d) byPts.emplace_back(dts[d] + offsets[d], shown[d]);
      std::sort(byPts.begin(), byPts.end());
      for (size_t p = 0; p < n; ++p) ASSERT_EQ(byPts[p].second, int32_t(p)) << "display order";
      // From the second group of pictures on, each is shown as long as its stamps say (within a
      // millisecond, or two where a picture written alone missed its step by the millisecond the
      // steps differ by), but for the last ones, shown past the decode times.
      const size_t from = 2 * s.group.size() + 1;
      for (size_t p = from; p + s.group.size() + 1 < n; ++p) {
        const int64_t own = int64_t((stampOf(int32_t(p + 1)) - stampOf(0)) * 9 / 100) -
                            int64_t((stampOf(int32_t(p)) - stampOf(0)) * 9 / 100);
        EXPECT_NEAR(double(byPts[p + 1].first - byPts[p].first), double(own), t.stalls ? 180 : 90) << "shown " << p;
      }
    }
  }
}

// The stamp clock restarts in the middle of a stream whose stamps are presentation times (at its
// second IDR picture, or at a P picture: a step back at a picture that is not shown early, also
// by less than a second), or the stamps run through 2^64: the recording plays as long as the
// frames came for.
TEST(RecordingClockTest, AStampClockThatRestartsOrWrapsInPresentationOrder) {
  // Two groups of one IDR picture and 30 pictures with one B picture between, in decoding order.
  std::vector<int32_t> shown = DisplayPositions({2, 1}, 15);
  for (size_t d = 0, n = shown.size(); d < n; ++d) shown.push_back(int32_t(n) + shown[d]);
  const size_t n = shown.size();
  const size_t second = n / 2;  // the second IDR picture
  const uint64_t steady = 7000000000;
  struct Case {
    const char* what;
    size_t at;        // the decode index from which the stamps count anew
    uint64_t origin;  // its stamp then
  };
  const Case cases[] = {
      {"a restart to zero at the second IDR picture", second, 0},
      {"a restart to zero at a P picture", second + 9, 0},
      {"a restart 200 ms back at a P picture", second + 9, steady + uint64_t(shown[second + 9]) * 40000 - 200000},
      {"stamps that run through 2^64", 0, UINT64_MAX - 20 * 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Picture> pictures;
    for (size_t d = 0; d < n; ++d) {
      const uint64_t stamp = d >= c.at ? c.origin + uint64_t(shown[d] - shown[c.at]) * 40000 : steady + uint64_t(shown[d]) * 40000;
      const int32_t count = 2 * (d >= second ? shown[d] - shown[second] : shown[d]);
      pictures.push_back({stamp, count, d == 0 || d == second});
    }
    RecordingClock clock(15);
    for (size_t d = 0; d < n; ++d) {
      if (d + 1 < n)
        clock.next_duration(pictures[d], pictures[d + 1]);
      else
        clock.next_duration(pictures[d]);
    }
    const double covered = double(n) * 3600;
    EXPECT_NEAR(double(clock.end()), covered, covered * 0.05);
  }
}

// Within a run of usable steps the end times are the stamps' own, without rounding drift; after
// a step that was not usable, the stamps count from where the file has got to.
TEST(RecordingClockTest, EndTimesFollowTheStampsWithoutDrift) {
  RecordingClock clock(25);
  const auto stampOf = [](uint64_t k) { return uint64_t(std::llround(double(k) * 1e6 / 30)) + 123; };
  const auto at = [&](uint64_t stamp, int32_t count) { return Picture{stamp, count, false}; };
  const uint64_t n = 9000;  // five minutes at 30 fps
  for (uint64_t k = 0; k < n; ++k) clock.next_duration(at(stampOf(k), int32_t(k)), at(stampOf(k + 1), int32_t(k + 1)));
  EXPECT_EQ(clock.end(), (stampOf(n) - stampOf(0)) * 9 / 100);
  EXPECT_EQ(clock.end(), 27000000u);

  // A restart, then the stamps again from a new origin.
  const uint64_t before = clock.end();
  clock.next_duration(at(stampOf(n), int32_t(n)), at(5, int32_t(n + 1)));
  EXPECT_EQ(clock.end() - before, 3000u) << "lasts as the step before it";
  const uint64_t resumed = clock.end();
  for (uint64_t k = 0; k < 300; ++k) clock.next_duration(at(5 + stampOf(k), 0), at(5 + stampOf(k + 1), 0));
  EXPECT_EQ(clock.end() - resumed, 900000u);
  EXPECT_EQ(clock.estimate(), 3000u);
}

TEST(RecordingClockTest, TheEstimateIsTheLastUsableStepElseTheFrameClock) {
  RecordingClock clock(14);
  EXPECT_EQ(clock.estimate(), 6428u);
  clock.next_duration({});
  EXPECT_EQ(clock.estimate(), 6429u) << "the frame clock's next step";
  clock.next_duration({1000000, 0, true}, {1040000, 2, false});
  EXPECT_EQ(clock.estimate(), 3600u);
  EXPECT_EQ(clock.closing_duration({1040000, 2, false}), 3600u);
  EXPECT_EQ(clock.end(), 6428u + 3600u) << "closing_duration does not move on";
  clock.next_duration({1040000, 2, false});
  EXPECT_EQ(clock.estimate(), 3600u);
  EXPECT_EQ(clock.end(), 6428u + 3600u + 3600u);
  clock.reset(15);
  EXPECT_EQ(clock.end(), 0u);
  EXPECT_EQ(clock.estimate(), 6000u);
}

// What closing_duration gives for the picture being gathered is what next_duration would give
// it with no next picture, at every point of streams that take each path of the clock: decoding
// and presentation order with and without order counts, long enough for the oldest keys to be
// dropped, pictures written alone, stalls, restarts, jumps, pictures without stamps, stamps that
// wrap around 2^64; and it moves nothing on.
TEST(RecordingClockTest, TheClosingDurationIsWhatTheNextDurationWouldGiveAlone) {
  struct Stream {
    const char* what;
    double fps;
    std::vector<Picture> pictures;  // in decoding order
  };
  auto inOrder = [](const std::vector<int32_t>& shown, bool presentation, bool counts, uint64_t origin,
                    uint64_t step) {
    std::vector<Picture> out;
    for (size_t d = 0; d < shown.size(); ++d) {
      const uint64_t at = presentation ? uint64_t(shown[d]) : uint64_t(d);
      out.push_back({origin + at * step, counts ? std::optional<int32_t>(2 * shown[d]) : std::nullopt, d == 0});
    }
    return out;
  };
  const std::vector<int32_t> bFrames = DisplayPositions({3, 1, 2}, 40);
  std::vector<Picture> rough = inOrder(DisplayPositions({2, 1}, 30), true, true, 5000000, 40000);
  rough[9].stamp = rough[8].stamp.value() + 800000;          // a stall
  for (size_t d = 10; d < 20; ++d) rough[d].stamp.reset();   // no stamps
  for (size_t d = 20; d < 30; ++d) rough[d].stamp = 5 + (d - 20) * 33333;  // a restart in decoding order
  rough[35].stamp = rough[34].stamp.value() + 3000000;      // a jump
  rough[40].idr = true;
  const Stream streams[] = {
      {"decoding order, 30 fps", 25, inOrder(DisplayPositions({1}, 200), false, true, 123, 33333)},
      {"presentation order, two B pictures between", 15, inOrder(bFrames, true, true, 7000000000, 40000)},
      {"presentation order, no order counts", 15, inOrder(bFrames, true, false, 7000000000, 40000)},
      {"decoding order, two B pictures between", 15, inOrder(bFrames, false, true, 7000000000, 40000)},
      {"stalls, restarts, jumps, no stamps", 15, rough},
      {"stamps that wrap around 2^64", 15, inOrder(bFrames, true, true, UINT64_MAX - 20 * 40000, 40000)},
      {"no stamps at all", 14, std::vector<Picture>(20)},
  };
  for (const Stream& st : streams) {
    SCOPED_TRACE(st.what);
    RecordingClock clock(st.fps);
    const size_t n = st.pictures.size();
    for (size_t d = 0; d < n; ++d) {
      const Picture& picture = st.pictures[d];
      RecordingClock alone = clock;
      const uint64_t end = clock.end();
      const uint32_t estimate = clock.estimate();
      ASSERT_EQ(clock.closing_duration(picture), alone.next_duration(picture)) << d;
      ASSERT_EQ(clock.end(), end) << d;
      ASSERT_EQ(clock.estimate(), estimate) << d;
      // Every eleventh picture written before its next came.
      if (d + 1 < n && d % 11 != 10)
        clock.next_duration(picture, st.pictures[d + 1]);
      else
        clock.next_duration(picture);
    }
  }
}

}  // namespace
}  // namespace skyhop
