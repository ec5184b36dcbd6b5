#include "app/Mp4Recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "tests/app/FakeMp4Sink.h"
#include "tests/app/H264Units.h"

namespace skyhop {
namespace {

using skyhop_test::Bytes;
using skyhop_test::Concat;
using skyhop_test::FakeMp4Sink;
using skyhop_test::MakeSlice;
using skyhop_test::MakeSps;
using skyhop_test::SinkRecord;
using skyhop_test::SpsFields;

const Bytes kPps8 = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};

Bytes Payload(const Bytes& unit) { return Bytes(unit.begin() + 4, unit.end()); }

// 4-byte length, then the NAL unit without its start code.
Bytes LengthPrefixed(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& u : units) {
    Bytes p = Payload(u);
    uint32_t n = uint32_t(p.size());
    out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// The module's key-frame layout: 14-byte sequence set, 8-byte picture set, slice.
Bytes Sps14() {
  Bytes sps = MakeSps(SpsFields{66, 0, 2, 0, 19, 14, 1});
  sps.insert(sps.end() - 1, {0xFF, 0xFF});  // bits the parser does not read
  return sps;
}

// The recorder's clock: the steady clock until a test takes it over, then it moves only as the
// test moves it.
class TestClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    if (!manual_.load()) return std::chrono::steady_clock::now();
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms_.load()));
  }
  void take_over() { manual_.store(true); }
  void advance(int64_t ms) { ms_.fetch_add(ms); }

 private:
  std::atomic<bool> manual_{false};
  std::atomic<int64_t> ms_{1000000};
};

class Mp4RecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<SinkRecord> rec = std::make_shared<SinkRecord>();
  int sinksMade = 0;
  TestClock clock;
  Mp4Recorder recorder{[this] {
                         ++sinksMade;
                         return std::make_unique<FakeMp4Sink>(rec);
                       },
                       [this] { return clock.now(); }};

  int Input(const Bytes& f, int kind = 0) { return recorder.input(f.data(), int32_t(f.size()), kind); }
  int InputAt(const Bytes& f, uint64_t us) { return recorder.input_at(f.data(), int32_t(f.size()), 0, us); }
  // Order-count type 0 with 6 lsb bits: I0, then groups P+8, B+4 (reference), b+2, b+6, each
  // frame with the stamp `stamp` gives for its order count when there is one. The order counts
  // in decoding order.
  std::vector<int32_t> FeedPyramid(int groups, const std::function<uint64_t(int32_t)>& stamp = nullptr) {
    const int lsbBits = 6;
    std::vector<int32_t> pocs = {0};
    auto in = [&](const Bytes& f) { return stamp ? InputAt(f, stamp(pocs.back())) : Input(f); };
    in(Concat({MakeSps(SpsFields{77, 0, 0, 2, 19, 14, 1}), kPps8, MakeSlice(true, 3, 0, 0, 0, 0, 7, lsbBits)}));
    uint32_t frameNum = 0;
    for (int g = 0; g < groups; ++g) {
      int32_t base = g * 8;
      struct Pic {
        int32_t poc;
        int ref;
        uint32_t sliceType;
      } group[] = {{base + 8, 2, 5}, {base + 4, 1, 6}, {base + 2, 0, 6}, {base + 6, 0, 6}};
      for (const Pic& p : group) {
        if (p.ref != 0 || p.poc == base + 2) ++frameNum;  // frame_num follows reference pictures
        pocs.push_back(p.poc);
        in(MakeSlice(false, p.ref, frameNum & 15, uint32_t(p.poc) & 63, 0, 0, p.sliceType, lsbBits));
      }
    }
    return pocs;
  }
  // Key frame then P frames, order-count type 2.
  void Feed(int frames) {
    ASSERT_EQ(Input(Concat({Sps14(), kPps8, MakeSlice(true, 3, 0)})), 1);
    for (int k = 1; k < frames; ++k) ASSERT_EQ(Input(MakeSlice(false, 2, uint32_t(k) & 15)), 1);
  }
};

TEST_F(Mp4RecorderTest, FramesBeforeTheFirstKeyFrameAreDropped) {
  ASSERT_EQ(recorder.open("/rec/a.mp4", 15), 1);
  EXPECT_EQ(rec->path, "/rec/a.mp4");
  EXPECT_EQ(Input(MakeSlice(false, 2, 3)), 1);
  EXPECT_EQ(rec->videoTracks, 0);
  Bytes sps = Sps14();
  ASSERT_EQ(sps.size(), 14u);
  Bytes idr = MakeSlice(true, 3, 0);
  EXPECT_EQ(Input(Concat({sps, kPps8, idr})), 1);
  ASSERT_EQ(rec->videoTracks, 1);
  EXPECT_EQ(rec->video.width, 320);
  EXPECT_EQ(rec->video.height, 240);
  EXPECT_EQ(rec->video.profile, 66);
  EXPECT_EQ(rec->video.compatibility, 0xC0);
  EXPECT_EQ(rec->video.level, 30);
  EXPECT_EQ(rec->video.timeScale, 90000u);
  EXPECT_EQ(rec->video.sampleDuration, 6000u);
  EXPECT_EQ(rec->video.lengthSize, 4);
  EXPECT_EQ(rec->videoProfileLevel, 0x7F);
  EXPECT_EQ(rec->sps, std::vector<Bytes>{Payload(sps)});
  EXPECT_EQ(rec->pps, std::vector<Bytes>{Payload(kPps8)});
  EXPECT_TRUE(rec->samples.empty()) << "the picture is written when the next one starts";
  Bytes p1 = MakeSlice(false, 2, 1);
  EXPECT_EQ(Input(p1), 1);
  ASSERT_EQ(rec->samples.size(), 1u);
  EXPECT_EQ(rec->samples[0].data, LengthPrefixed({idr}));
  EXPECT_TRUE(rec->samples[0].sync);
  EXPECT_EQ(recorder.close(), 1);
  ASSERT_EQ(rec->samples.size(), 2u);
  EXPECT_EQ(rec->samples[1].data, LengthPrefixed({p1}));
  EXPECT_FALSE(rec->samples[1].sync);
  EXPECT_FALSE(rec->offsetsSet);
  EXPECT_TRUE(rec->closed);
}

TEST_F(Mp4RecorderTest, KeyFrameLayouts) {
  Bytes sps27 = MakeSps(SpsFields{77, 0, 2, 0, 39, 29, 1}, 0x27);
  sps27.insert(sps27.end() - 1, 28 - sps27.size(), 0xAB);
  Bytes pps9 = {0, 0, 0, 1, 0x28, 0xEE, 0x3C, 0xB0, 0x80};
  Bytes sps3 = Sps14();
  sps3.erase(sps3.begin());  // 3-byte start codes
  Bytes pps3(kPps8.begin() + 1, kPps8.end());
  Bytes idr3 = MakeSlice(true, 3, 0);
  idr3.erase(idr3.begin());
  struct Case {
    const char* what;
    Bytes sps, pps, idr;
    int width;
  } cases[] = {
      {"0x67: 14 + 8 + rest", Sps14(), kPps8, MakeSlice(true, 3, 0), 320},
      {"0x27: 28 + 9 + rest", sps27, pps9, MakeSlice(true, 1, 0), 640},
      {"3-byte start codes", sps3, pps3, idr3, 320},
  };
  ASSERT_EQ(sps27.size(), 28u);
  for (const auto& c : cases) {
    rec = std::make_shared<SinkRecord>();
    ASSERT_EQ(recorder.open("/rec/b.mp4", 15), 1);
    Input(Concat({c.sps, c.pps, c.idr}));
    Input(MakeSlice(false, 2, 1));
    EXPECT_EQ(rec->video.width, c.width) << c.what;
    Bytes spsNal(c.sps.begin() + (c.sps[2] == 1 ? 3 : 4), c.sps.end());
    Bytes ppsNal(c.pps.begin() + (c.pps[2] == 1 ? 3 : 4), c.pps.end());
    EXPECT_EQ(rec->sps, std::vector<Bytes>{spsNal}) << c.what;
    EXPECT_EQ(rec->pps, std::vector<Bytes>{ppsNal}) << c.what;
    ASSERT_EQ(rec->samples.size(), 1u) << c.what;
    Bytes idrNal(c.idr.begin() + (c.idr[2] == 1 ? 3 : 4), c.idr.end());
    EXPECT_EQ(Bytes(rec->samples[0].data.begin() + 4, rec->samples[0].data.end()), idrNal) << c.what;
    recorder.close();
  }
}

TEST_F(Mp4RecorderTest, DurationsFollowTheFrameClockWithoutDrift) {
  struct Case {
    double fps;
    int frames;
  } cases[] = {{15, 30}, {14, 28}, {20, 41}, {29.97, 60}, {25, 26}};
  for (const auto& c : cases) {
    rec = std::make_shared<SinkRecord>();
    ASSERT_EQ(recorder.open("/rec/c.mp4", c.fps), 1);
    Feed(c.frames);
    ASSERT_EQ(recorder.close(), 1);
    ASSERT_EQ(rec->samples.size(), size_t(c.frames)) << c.fps;
    EXPECT_EQ(rec->video.sampleDuration, uint32_t(std::floor(90000 / c.fps))) << c.fps;
    uint64_t end = 0;
    for (int k = 1; k <= c.frames; ++k) {
      end += rec->samples[size_t(k - 1)].duration;
      ASSERT_EQ(end, uint64_t(std::floor(k * 90000.0 / c.fps))) << c.fps << " frame " << k;
    }
    EXPECT_FALSE(rec->offsetsSet) << "order counts rise with decoding order";
  }
  EXPECT_EQ(rec->samples[0].duration, 3600u);
}

TEST_F(Mp4RecorderTest, BPicturesGetRenderingOffsetsInDisplayOrder) {
  ASSERT_EQ(recorder.open("/rec/d.mp4", 15), 1);
  const std::vector<int32_t> pocs = FeedPyramid(30);
  ASSERT_EQ(recorder.close(), 1);
  ASSERT_EQ(rec->samples.size(), pocs.size());
  ASSERT_TRUE(rec->offsetsSet);
  ASSERT_EQ(rec->offsets.size(), pocs.size());
  const uint32_t dur = 6000;
  std::vector<std::pair<int64_t, int32_t>> byPts;
  for (size_t d = 0; d < pocs.size(); ++d) {
    ASSERT_EQ(rec->offsets[d] % dur, 0u);
    byPts.emplace_back(int64_t(d) * dur + rec->offsets[d], pocs[d]);
  }
  std::sort(byPts.begin(), byPts.end());
  for (size_t k = 0; k < byPts.size(); ++k) {
    EXPECT_EQ(byPts[k].first, byPts[0].first + int64_t(k) * dur) << k;
    if (k > 0) {
      EXPECT_LT(byPts[k - 1].second, byPts[k].second) << k;
    }
  }
  EXPECT_GT(byPts[0].first, 0) << "the first picture is shown after the reorder delay";
}

// Frames with their module's time stamps: each sample lasts until the next frame's stamp, at
// any rate and whatever rate the recording was opened with, so the recording plays as long as
// its frames' stamps span (the last picture lasts as the one before it). The recording's own
// time, for the timer, is the file's.
TEST_F(Mp4RecorderTest, SamplesLastFromOneFramesStampToTheNext) {
  struct Case {
    const char* what;
    double openFps;     // the rate the recording is opened with
    uint64_t stepUs;    // between the frames' stamps
    uint64_t unitUs;    // the stamps' unit: 1000 for whole milliseconds
  };
  const Case cases[] = {
      {"first family, 30 fps, opened at its estimate of 25", 25, 33333, 1},
      {"first family, 60 fps, opened at 25", 25, 16667, 1},
      {"first family, 10 fps, opened at 15", 15, 100000, 1},
      {"second family, 25 fps in milliseconds, opened at 15", 15, 40000, 1000},
      {"second family, 30 fps in milliseconds, opened at 20", 20, 33333, 1000},
  };
  const int frames = 61;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = std::make_shared<SinkRecord>();
    ASSERT_EQ(recorder.open("/rec/t.mp4", c.openFps), 1);
    std::vector<uint64_t> stamps;
    for (int k = 0; k < frames; ++k) stamps.push_back((7000000 + uint64_t(k) * c.stepUs) / c.unitUs * c.unitUs);
    ASSERT_EQ(InputAt(Concat({Sps14(), kPps8, MakeSlice(true, 3, 0)}), stamps[0]), 1);
    for (int k = 1; k < frames; ++k) ASSERT_EQ(InputAt(MakeSlice(false, 2, uint32_t(k) & 15), stamps[size_t(k)]), 1);
    const uint64_t recorded = recorder.recorded_ticks();
    ASSERT_EQ(recorder.close(), 1);
    ASSERT_EQ(rec->samples.size(), size_t(frames));
    uint64_t total = 0;
    for (int k = 0; k + 1 < frames; ++k) {
      total += rec->samples[size_t(k)].duration;
      ASSERT_EQ(total, (stamps[size_t(k) + 1] - stamps[0]) * 9 / 100) << k;
    }
    EXPECT_EQ(rec->samples.back().duration, rec->samples[size_t(frames) - 2].duration);
    total += rec->samples.back().duration;
    const double span = double(stamps.back() - stamps.front()) * 0.09;
    EXPECT_NEAR(double(total), span, span * 0.05);
    EXPECT_EQ(recorded, total) << "the timer's time is the file's";
    EXPECT_EQ(recorder.recorded_ticks(), 0u) << "none open";
  }
}

// A reordering stream whose samples last differently: each picture is shown at its own time,
// the pictures in display order at the cadence the frames came at, moved on by the reorder
// depth (pts of the k-th picture shown = dts of picture k + depth).
TEST_F(Mp4RecorderTest, BPicturesKeepTheirOwnTimesWhenSampleDurationsVary) {
  ASSERT_EQ(recorder.open("/rec/bv.mp4", 15), 1);
  // 30 fps in whole milliseconds: steps of 33 and 34 ms.
  uint64_t stamp = 1000000 - 33000;
  int frame = 0;
  const std::vector<int32_t> pocs = FeedPyramid(20, [&](int32_t) { return stamp += ++frame % 3 == 2 ? 34000 : 33000; });
  ASSERT_EQ(recorder.close(), 1);
  const size_t n = pocs.size();
  ASSERT_EQ(rec->samples.size(), n);
  ASSERT_TRUE(rec->offsetsSet);
  ASSERT_EQ(rec->offsets.size(), n);
  std::vector<int64_t> dts(n + 1, 0);
  for (size_t d = 0; d < n; ++d) dts[d + 1] = dts[d] + rec->samples[d].duration;
  EXPECT_NE(rec->samples[0].duration, rec->samples[1].duration) << "durations vary";
  std::vector<std::pair<int64_t, int32_t>> byPts;
  for (size_t d = 0; d < n; ++d) byPts.emplace_back(dts[d] + rec->offsets[d], pocs[d]);
  std::sort(byPts.begin(), byPts.end());
  size_t depth = 0;
  while (depth < n && dts[depth] < byPts[0].first) ++depth;
  ASSERT_EQ(dts[depth], byPts[0].first) << "the first picture is shown when a later one is decoded";
  EXPECT_GT(depth, 0u);
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) {
      EXPECT_LT(byPts[k - 1].second, byPts[k].second) << k;
    }
    if (k + depth < n) {
      EXPECT_EQ(byPts[k].first, dts[k + depth]) << k;
    }
  }
}

// The decode times of samples in decoding order, and the order counts sorted by the times the
// file shows them at (pts = dts + rendering offset), with those times.
std::vector<std::pair<int64_t, int32_t>> ShownTimes(const SinkRecord& rec, const std::vector<int32_t>& pocs) {
  std::vector<int64_t> dts(rec.samples.size() + 1, 0);
  for (size_t d = 0; d < rec.samples.size(); ++d) dts[d + 1] = dts[d] + rec.samples[d].duration;
  std::vector<std::pair<int64_t, int32_t>> byPts;
  for (size_t d = 0; d < rec.samples.size() && d < pocs.size(); ++d)
    byPts.emplace_back(dts[d] + (rec.offsetsSet ? rec.offsets.at(d) : 0), pocs[d]);
  std::sort(byPts.begin(), byPts.end());
  return byPts;
}

uint64_t TotalTicks(const SinkRecord& rec) {
  uint64_t total = 0;
  for (const auto& sample : rec.samples) total += sample.duration;
  return total;
}

// A stream with B pictures whose stamps are presentation times (as a capture clock gives them:
// in decoding order they step back at every B picture) or decoding times, 25 fps whatever rate
// the recording was opened with: the file plays as long as the frames' stamps cover, each
// picture shown in display order for 40 ms once the stamps showed their depth, and the
// recording's own time, for the timer, keeps up with the frames and is the file's at the end.
TEST_F(Mp4RecorderTest, BPicturesStampedInEitherOrderPlayAsLongAsTheirStamps) {
  struct Case {
    const char* what;
    bool presentation;
  };
  const Case cases[] = {{"presentation times", true}, {"decoding times", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = std::make_shared<SinkRecord>();
    ASSERT_EQ(recorder.open("/rec/bp.mp4", 15), 1);
    uint64_t frame = 0;
    std::vector<uint64_t> timer;  // the recording's own time before each frame
    const std::vector<int32_t> pocs = FeedPyramid(20, [&](int32_t poc) {
      timer.push_back(recorder.recorded_ticks());
      const uint64_t at = c.presentation ? uint64_t(poc / 2) : frame;
      ++frame;
      return 9000000 + at * 40000;
    });
    const uint64_t recorded = recorder.recorded_ticks();
    ASSERT_EQ(recorder.close(), 1);
    const size_t n = pocs.size();
    ASSERT_EQ(rec->samples.size(), n);
    const uint64_t total = TotalTicks(*rec);
    const double covered = double(n) * 3600;  // 40 ms a frame
    EXPECT_NEAR(double(total), covered, covered * 0.05);
    EXPECT_EQ(recorded, total) << "the timer's time is the file's";
    // Until the stamps have shown their depth, the first samples may run a few frames ahead.
    for (size_t k = 0; k < timer.size(); ++k)
      EXPECT_LE(timer[k], (k + 8) * 3600) << "the timer runs ahead of the frames before frame " << k;
    const std::vector<std::pair<int64_t, int32_t>> byPts = ShownTimes(*rec, pocs);
    for (size_t k = 1; k < n; ++k) {
      EXPECT_LT(byPts[k - 1].second, byPts[k].second) << k;
      if (k > 8 && k + 4 < n) {
        EXPECT_EQ(byPts[k].first - byPts[k - 1].first, 3600) << k;
      }
    }
  }
}

// The stream stalls for longer than kMaxPending (the frames come late by the recorder's clock),
// so the flush thread writes the picture that waited before the next frame came, and the stamps
// give that picture 800 ms: it lasts the estimate and the sample after it takes up what it
// missed, so the file plays as long as the stamps say, as when the frames come in time. Frames
// without stamps keep the frame clock.
TEST_F(Mp4RecorderTest, APictureTheFlushWroteGivesWhatItMissedToTheSampleAfterIt) {
  struct Case {
    const char* what;
    bool stamped;
    bool bPictures;  // a pyramid stamped in presentation order, else P pictures
    int after;       // frames after the stall
  };
  const Case cases[] = {
      {"P pictures, the frame after the stall the last", true, false, 1},
      {"P pictures, frames after the stall", true, false, 10},
      {"B pictures stamped in presentation order", true, true, 8},
      {"no stamps", false, false, 10},
  };
  clock.take_over();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = std::make_shared<SinkRecord>();
    ASSERT_EQ(recorder.open("/rec/st.mp4", 25), 1);
    const int before = 21;  // frames before the stall: a key frame and five groups of a pyramid
    size_t frame = 0;
    uint64_t gap = 0;  // what the stamps skip from the stall on
    std::vector<uint64_t> stamps;
    // Each frame comes 40 ms after the one before it, but the first after the stall.
    const auto stampFor = [&](uint64_t at) {
      if (frame == size_t(before)) {
        clock.advance(1500);
        recorder.clock_moved();
        std::unique_lock<std::mutex> lock(rec->m);
        EXPECT_TRUE(rec->cv.wait_for(lock, std::chrono::seconds(10), [&] { return rec->samples.size() == size_t(before); }))
            << "the picture that waited was not written";
        gap = 760000;
      } else {
        clock.advance(40);
      }
      ++frame;
      stamps.push_back(3000000 + at * 40000 + gap);
      return stamps.back();
    };
    std::vector<int32_t> pocs;
    const auto in = [&](const Bytes& f, uint64_t at) {
      const uint64_t stamp = stampFor(at);
      return c.stamped ? InputAt(f, stamp) : Input(f);
    };
    if (c.bPictures) {
      pocs = FeedPyramid((before + c.after) / 4, [&](int32_t poc) { return stampFor(uint64_t(poc / 2)); });
    } else {
      ASSERT_EQ(in(Concat({Sps14(), kPps8, MakeSlice(true, 3, 0)}), 0), 1);
      for (int k = 1; k < before + c.after; ++k) ASSERT_EQ(in(MakeSlice(false, 2, uint32_t(k) & 15), uint64_t(k)), 1);
    }
    const uint64_t recorded = recorder.recorded_ticks();
    ASSERT_EQ(recorder.close(), 1);
    const size_t n = size_t(1 + (c.bPictures ? (before + c.after) / 4 * 4 : before + c.after - 1));
    ASSERT_EQ(rec->samples.size(), n);
    const uint64_t total = TotalTicks(*rec);
    EXPECT_EQ(recorded, total) << "the timer's time is the file's";
    if (!c.stamped) {
      for (const auto& sample : rec->samples) EXPECT_EQ(sample.duration, 3600u);
      continue;
    }
    const uint64_t first = *std::min_element(stamps.begin(), stamps.end());
    const uint64_t last = *std::max_element(stamps.begin(), stamps.end());
    const double covered = double(last - first + 40000) * 0.09;
    EXPECT_NEAR(double(total), covered, covered * 0.05);
    if (!c.bPictures) {
      EXPECT_EQ(rec->samples[size_t(before) - 1].duration, 3600u) << "the flush gave the estimate";
      EXPECT_EQ(rec->samples[size_t(before)].duration, 72000u) << "the next sample took up the rest";
    } else {
      const std::vector<std::pair<int64_t, int32_t>> byPts = ShownTimes(*rec, pocs);
      for (size_t k = 1; k < n; ++k) EXPECT_LT(byPts[k - 1].second, byPts[k].second) << k;
    }
  }
}

TEST(Mp4RecorderSeiTest, FilterTable) {
  struct Case {
    const char* what;
    Bytes in, out;
  } cases[] = {
      {"filler then user data", {0, 0, 0, 1, 6, 3, 2, 0xFF, 0xFF, 5, 3, 1, 2, 3, 0x80}, {0, 0, 0, 1, 6, 5, 3, 1, 2, 3, 0x80}},
      {"only filler", {0, 0, 0, 1, 6, 3, 2, 0xFF, 0xFF, 0x80}, {0, 0, 0, 1, 6, 0x80}},
      {"only filler, no trailing bits", {0, 0, 0, 1, 6, 3, 1, 0xFF}, {0, 0, 0, 1, 6}},
      {"sub-sequence messages", {0, 0, 1, 6, 10, 1, 7, 4, 1, 9, 11, 1, 7, 12, 0, 0x80}, {0, 0, 1, 6, 4, 1, 9, 0x80}},
      {"kept", {0, 0, 0, 1, 6, 5, 2, 8, 9, 0x80}, {0, 0, 0, 1, 6, 5, 2, 8, 9, 0x80}},
      {"type 258 is kept", {0, 0, 0, 1, 6, 0xFF, 3, 1, 7, 0x80}, {0, 0, 0, 1, 6, 0xFF, 3, 1, 7, 0x80}},
      {"size 255 + 1", Concat({{0, 0, 0, 1, 6, 3, 0xFF, 1}, Bytes(256, 0x11), {0x80}}), {0, 0, 0, 1, 6, 0x80}},
      {"payload past the end", {0, 0, 0, 1, 6, 5, 9, 1, 2, 0x80}, {}},
      {"size runs off in 0xFF bytes", {0, 0, 0, 1, 6, 5, 0xFF, 0xFF, 0xFF}, {}},
      {"fewer than 3 bytes left", {0, 0, 0, 1, 6, 5, 0}, {0, 0, 0, 1, 6, 5, 0}},
  };
  for (const auto& c : cases) {
    Bytes unit = c.in;
    testing::internal::CaptureStderr();
    size_t n = mp4rec_filter_sei(unit.data(), unit.size());
    std::string err = testing::internal::GetCapturedStderr();
    if (c.out.empty()) {
      EXPECT_EQ(n, 0u) << c.what;
      EXPECT_EQ(err, "Error decoding sei message\n") << c.what;
    } else {
      unit.resize(n);
      EXPECT_EQ(unit, c.out) << c.what;
      EXPECT_EQ(err, "") << c.what;
    }
  }
}

TEST_F(Mp4RecorderTest, SeiFillerAndOtherUnitsInSamples) {
  ASSERT_EQ(recorder.open("/rec/e.mp4", 15), 1);
  Bytes sei = {0, 0, 0, 1, 6, 3, 2, 0xFF, 0xFF, 5, 3, 1, 2, 3, 0x80};
  Bytes seiFiltered = {0, 0, 0, 1, 6, 5, 3, 1, 2, 3, 0x80};
  Bytes filler = {0, 0, 0, 1, 12, 0xFF, 0xFF, 0x80};
  Bytes aud = {0, 0, 0, 1, 9, 0x10};
  Bytes idr = MakeSlice(true, 3, 0);
  Bytes key = Concat({Sps14(), kPps8, sei, filler, idr});
  const Bytes keyCopy = key;
  Input(key);
  EXPECT_EQ(key, keyCopy) << "the caller's frame is not edited";
  Bytes badSei = {0, 0, 0, 1, 6, 5, 40, 1, 2, 0x80};
  Bytes p1 = MakeSlice(false, 2, 1);
  testing::internal::CaptureStderr();
  Input(Concat({aud, badSei, p1}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error decoding sei message\n");
  Input(MakeSlice(false, 2, 2));
  ASSERT_EQ(rec->samples.size(), 2u);
  EXPECT_EQ(rec->samples[0].data, LengthPrefixed({seiFiltered, idr}));
  EXPECT_EQ(rec->samples[1].data, LengthPrefixed({p1})) << "delimiter and bad SEI left out, the picture kept";
}

// Zero bytes after a unit pad the stream, before the next start code or at the end of a frame,
// and a unit ends at three zeros in a row: none of those zeros is written, so that no sample
// holds what a recovery takes for data that never reached the disk.
TEST_F(Mp4RecorderTest, ZerosThatPadTheStreamStayOutOfTheSamples) {
  const Bytes sei = {0, 0, 0, 1, 6, 5, 1, 0x11, 0x80};
  const Bytes p1 = MakeSlice(false, 2, 1);
  ASSERT_NE(p1.back(), 0);
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"zeros at the end of the frame", Concat({sei, p1, {0, 0}})},
      {"zeros before the next start code", Concat({sei, {0, 0, 0, 0}, p1})},
      {"a unit that runs on after three zeros", Concat({sei, p1, {0, 0, 0, 7, 7}})},
  };
  for (const Case& c : cases) {
    rec = std::make_shared<SinkRecord>();
    ASSERT_EQ(recorder.open("/rec/z.mp4", 15), 1);
    Input(Concat({Sps14(), kPps8, MakeSlice(true, 3, 0)}));
    Input(c.frame);
    Input(MakeSlice(false, 2, 2));
    ASSERT_EQ(rec->samples.size(), 2u) << c.what;
    EXPECT_EQ(rec->samples[1].data, LengthPrefixed({sei, p1})) << c.what;
    recorder.close();
  }
}

TEST_F(Mp4RecorderTest, ShortAndOddFrames) {
  ASSERT_EQ(recorder.open("/rec/f.mp4", 15), 1);
  const std::vector<Bytes> odd = {
      {},
      {0},
      {0, 0, 1},
      {0, 0, 0, 1},
      {0, 0, 0, 1, 0x67},
      {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0x80, 0x00},
      {0x67, 0x42, 0, 0x1E},
      {0, 0, 0, 1, 0x27, 0x42},
      {0, 0, 1, 0, 0, 1, 0, 0, 1},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68},
      Bytes(21, 0x67),
  };
  for (const Bytes& f : odd) {
    EXPECT_EQ(recorder.input(f.empty() ? nullptr : f.data(), int32_t(f.size()), 0), 1);
  }
  EXPECT_EQ(rec->videoTracks, 0);
  EXPECT_EQ(recorder.input(kPps8.data(), -5, 0), 1);
  // A key frame afterwards still starts the track.
  Feed(3);
  EXPECT_EQ(recorder.close(), 1);
  EXPECT_EQ(rec->samples.size(), 3u);
}

// A decoder that meets a new sequence set forgets the picture sets that came before it, and a
// seek lands on any key frame: once the stream leaves the configuration's sets (a new picture
// size), every set it sends goes into its sample, the unchanged picture set and the first size's
// sets when they come back included.
TEST_F(Mp4RecorderTest, ParameterSetsAreKeptOnceUntilTheStreamChangesThemThenTravelInBand) {
  ASSERT_EQ(recorder.open("/rec/g.mp4", 15), 1);
  Feed(3);
  Bytes idr2 = MakeSlice(true, 3, 0, 0, 1);
  Input(Concat({Sps14(), kPps8, idr2}));  // the same sets again
  Bytes otherSps = MakeSps(SpsFields{66, 0, 2, 0, 21, 14, 1});
  Bytes idr3 = MakeSlice(true, 3, 0, 0, 0);
  Input(Concat({otherSps, kPps8, idr3}));
  Input(MakeSlice(false, 2, 1));
  Bytes idr4 = MakeSlice(true, 3, 0, 0, 1);
  Input(Concat({otherSps, kPps8, idr4}));  // the new size's second key frame
  Bytes idr5 = MakeSlice(true, 3, 0, 0, 0);
  Input(Concat({Sps14(), kPps8, idr5}));  // back to the first size
  Input(MakeSlice(false, 2, 1));
  ASSERT_EQ(recorder.close(), 1);
  EXPECT_EQ(rec->sps, std::vector<Bytes>{Payload(Sps14())});
  EXPECT_EQ(rec->pps, std::vector<Bytes>{Payload(kPps8)});
  ASSERT_EQ(rec->samples.size(), 9u);
  EXPECT_EQ(rec->samples[3].data, LengthPrefixed({idr2})) << "the configuration's sets, unchanged";
  EXPECT_EQ(rec->samples[4].data, LengthPrefixed({otherSps, kPps8, idr3}));
  EXPECT_TRUE(rec->samples[4].sync);
  EXPECT_EQ(rec->samples[5].data, LengthPrefixed({MakeSlice(false, 2, 1)}));
  EXPECT_EQ(rec->samples[6].data, LengthPrefixed({otherSps, kPps8, idr4}));
  EXPECT_EQ(rec->samples[7].data, LengthPrefixed({Sps14(), kPps8, idr5}));
}

// Encoders that begin every access unit with a delimiter, or put an SEI before the sequence set
// of their key frames: the track is made from the sets wherever they stand in the first key
// frame, every frame is recorded, and no delimiter reaches a sample.
TEST_F(Mp4RecorderTest, TheTrackIsMadeFromTheKeyFramesSetsWhateverComesBeforeThem) {
  const Bytes aud = {0, 0, 0, 1, 9, 0x10};
  const Bytes sei = {0, 0, 0, 1, 6, 5, 2, 0x42, 0x43, 0x80};
  struct Case {
    const char* what;
    std::vector<Bytes> beforeSets;  // in the key frame
    Bytes beforeSlice;              // in the other frames
    std::vector<Bytes> firstSample;  // the key frame's units the first sample holds, before its slice
  };
  const Case cases[] = {
      {"a delimiter first", {aud}, aud, {}},
      {"an SEI first", {sei}, {}, {sei}},
      {"a delimiter, then an SEI", {aud, sei}, aud, {sei}},
      {"a delimiter with a 3-byte start code", {Bytes(aud.begin() + 1, aud.end())}, aud, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = std::make_shared<SinkRecord>();
    ASSERT_EQ(recorder.open("/rec/aud.mp4", 15), 1);
    std::vector<Bytes> key = c.beforeSets;
    key.insert(key.end(), {Sps14(), kPps8, MakeSlice(true, 3, 0)});
    ASSERT_EQ(Input(Concat(key)), 1);
    for (int k = 1; k < 30; ++k) ASSERT_EQ(Input(Concat({c.beforeSlice, MakeSlice(false, 2, uint32_t(k) & 15)})), 1);
    ASSERT_EQ(recorder.close(), 1);
    ASSERT_EQ(rec->videoTracks, 1);
    EXPECT_EQ(rec->video.width, 320);
    EXPECT_EQ(rec->sps, std::vector<Bytes>{Payload(Sps14())});
    EXPECT_EQ(rec->pps, std::vector<Bytes>{Payload(kPps8)});
    ASSERT_EQ(rec->samples.size(), 30u);
    std::vector<Bytes> first = c.firstSample;
    first.push_back(MakeSlice(true, 3, 0));
    EXPECT_EQ(rec->samples[0].data, LengthPrefixed(first));
    EXPECT_TRUE(rec->samples[0].sync);
    for (int k = 1; k < 30; ++k)
      EXPECT_EQ(rec->samples[size_t(k)].data, LengthPrefixed({MakeSlice(false, 2, uint32_t(k) & 15)})) << k;
  }
}

TEST_F(Mp4RecorderTest, OpenCloseAndInputStates) {
  EXPECT_EQ(Input(MakeSlice(false, 2, 1)), 0) << "nothing open";
  EXPECT_EQ(recorder.close(), 0);
  EXPECT_FALSE(recorder.is_recording());
  for (double fps : {0.0, -15.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e-9, 1e6}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(recorder.open("/rec/h.mp4", fps), 0) << fps;
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(recorder.open(nullptr, 15), 0);
  EXPECT_EQ(sinksMade, 0);
  rec->failCreate = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(recorder.open("/rec/h.mp4", 15), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open file fialed.\n");
  EXPECT_FALSE(recorder.is_recording());
  rec->failCreate = false;

  ASSERT_EQ(recorder.open("/rec/h.mp4", 15), 1);
  EXPECT_TRUE(recorder.is_recording());
  EXPECT_EQ(rec->movieTimeScale, 90000u);
  EXPECT_EQ(rec->audioTracks, 1);
  EXPECT_EQ(rec->audioConfig, (Bytes{0x15, 0x88}));
  EXPECT_EQ(rec->audioProfileLevel, 0x0F);
  int made = sinksMade;
  EXPECT_EQ(recorder.open("/rec/other.mp4", 15), 0) << "open while recording";
  EXPECT_EQ(sinksMade, made);
  EXPECT_EQ(rec->path, "/rec/h.mp4");
  Feed(2);
  Bytes audio = {1, 2, 3};
  EXPECT_EQ(Input(audio, 1), 1);
  EXPECT_EQ(Input(audio, 7), 1);
  EXPECT_EQ(rec->audioSamples, 1);
  EXPECT_EQ(recorder.close(), 1);
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_EQ(Input(MakeSlice(false, 2, 3)), 0) << "input after close";
  EXPECT_EQ(rec->samples.size(), 2u);

  // A new recording starts from a clean state.
  auto second = std::make_shared<SinkRecord>();
  rec = second;
  ASSERT_EQ(recorder.open("/rec/i.mp4", 20), 1);
  EXPECT_EQ(Input(MakeSlice(false, 2, 4)), 1);
  Feed(2);
  EXPECT_EQ(recorder.close(), 1);
  ASSERT_EQ(second->samples.size(), 2u);
  EXPECT_EQ(second->samples[0].duration, 4500u);
  // Nothing but dropped frames: the sink reports no file.
  rec = std::make_shared<SinkRecord>();
  ASSERT_EQ(recorder.open("/rec/j.mp4", 15), 1);
  Input(MakeSlice(false, 2, 1));
  EXPECT_EQ(recorder.close(), 0);
  EXPECT_TRUE(rec->closed);
}

// The close tells a recording that got no picture (nothing failed, no file) from one that failed,
// and one kept for the recovery for want of room from one that nothing keeps.
TEST_F(Mp4RecorderTest, TheCloseTellsHowItLeftTheRecording) {
  struct Case {
    const char* what;
    std::function<void(SinkRecord&)> fault;
    std::function<void()> feed;
    int kept;
    Mp4Closed closed;
    const char* failure;
  };
  // The third picture's write fails, and the fourth frame is refused.
  auto feedUntilAWriteFails = [&] {
    Feed(3);
    EXPECT_EQ(Input(MakeSlice(false, 2, 3)), 0);
  };
  const Case cases[] = {
      {"closed at once", nullptr, [] {}, 0, Mp4Closed::NoVideo, ""},
      {"only frames before the first key frame", nullptr,
       [&] {
         Input(MakeSlice(false, 2, 1));
         Input(MakeSlice(false, 2, 2));
       },
       0, Mp4Closed::NoVideo, ""},
      {"parameter sets without their picture", nullptr, [&] { Input(Concat({Sps14(), kPps8})); }, 0,
       Mp4Closed::NoVideo, ""},
      {"pictures", nullptr, [&] { Feed(3); }, 1, Mp4Closed::Finished, ""},
      {"a write failed, what was written finished",
       [](SinkRecord& r) {
         r.failSample = 3;
         r.failure = "No space left on device";
       },
       feedUntilAWriteFails, 1, Mp4Closed::Finished, "No space left on device"},
      {"the finish failed for want of room",
       [](SinkRecord& r) {
         r.failSample = 3;
         r.failFinish = true;
         r.leftForRecovery = true;
         r.failure = "No space left on device";
       },
       feedUntilAWriteFails, 0, Mp4Closed::KeptUntilRoom, "No space left on device"},
      {"the finish failed otherwise",
       [](SinkRecord& r) {
         r.failFinish = true;
         r.failure = "Read-only file system";
       },
       [&] { Feed(4); }, 0, Mp4Closed::NotFinished, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = std::make_shared<SinkRecord>();
    recorder.close();
    if (c.fault) c.fault(*rec);
    ASSERT_EQ(recorder.open("/rec/m.mp4", 15), 1);
    testing::internal::CaptureStderr();
    c.feed();
    EXPECT_EQ(recorder.close(), c.kept);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.closed(), c.closed);
    EXPECT_EQ(recorder.failure(), c.failure);
  }
}

TEST(Mp4RecorderAacTest, ConfigurationBytes) {
  struct Case {
    int profile, rate, channels;
    uint8_t b0, b1;
  } cases[] = {{1, 8000, 1, 0x15, 0x88}, {1, 44100, 2, 0x12, 0x10}, {1, 48000, 2, 0x11, 0x90},
               {1, 12345, 1, 0x17, 0x88}, {0, 96000, 1, 0x08, 0x08}, {1, 7350, 1, 0x16, 0x08}};
  for (const auto& c : cases) {
    uint8_t out[2] = {};
    mp4rec_aac_config(c.profile, c.rate, c.channels, out);
    EXPECT_EQ(out[0], c.b0) << c.rate;
    EXPECT_EQ(out[1], c.b1) << c.rate;
  }
}

TEST_F(Mp4RecorderTest, AFailedWriteStopsTheRecordingAndKeepsWhatWasWritten) {
  rec->failSample = 3;
  ASSERT_EQ(recorder.open("/rec/k.mp4", 15), 1);
  Input(Concat({Sps14(), kPps8, MakeSlice(true, 3, 0)}));
  EXPECT_EQ(Input(MakeSlice(false, 2, 1)), 1);
  EXPECT_EQ(Input(MakeSlice(false, 2, 2)), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Input(MakeSlice(false, 2, 3)), 0) << "the failing frame reports the stop";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "can't write video frame 3\n");
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_EQ(Input(MakeSlice(false, 2, 4)), 0);
  EXPECT_EQ(recorder.close(), 1);
  EXPECT_EQ(rec->samples.size(), 2u);
  EXPECT_TRUE(rec->closed);
  EXPECT_EQ(recorder.open("/rec/l.mp4", 15), 1) << "a new recording can start";
  recorder.close();
}

// A write that fails stops the recording and tells its stop listener once, on the thread that
// wrote: the frame callback's, or the flush thread's when no frame comes after a stall. A close
// that the listener hands on to another thread (as to the work queue) finishes what was written.
TEST_F(Mp4RecorderTest, AFailedWriteCallsTheStopListenerOnTheThreadThatWrote) {
  struct Case {
    const char* what;
    int frames;  // fed before the stall; sample 3 fails
    bool onFeedingThread;
  };
  const Case cases[] = {
      {"a frame's write", 4, true},
      {"the flush thread's write during a stall", 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = std::make_shared<SinkRecord>();
    recorder.close();
    rec->failSample = 3;
    rec->failure = "No space left on device";
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    bool recordingWhenCalled = true;
    std::thread::id caller;
    std::future<int> closer;
    ASSERT_EQ(recorder.open("/rec/s.mp4", 15, [&] {
      std::lock_guard<std::mutex> lock(m);
      ++calls;
      caller = std::this_thread::get_id();
      recordingWhenCalled = recorder.is_recording();
      closer = std::async(std::launch::async, [&] { return recorder.close(); });
      cv.notify_all();
    }), 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(Input(Concat({Sps14(), kPps8, MakeSlice(true, 3, 0)})), 1);
    for (int k = 1; k < c.frames; ++k) Input(MakeSlice(false, 2, uint32_t(k)));
    {
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }));
      EXPECT_EQ(caller == std::this_thread::get_id(), c.onFeedingThread);
      EXPECT_FALSE(recordingWhenCalled);
    }
    ASSERT_EQ(closer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(closer.get(), 1) << "what was written is finished";
    EXPECT_TRUE(rec->closed);
    EXPECT_EQ(rec->samples.size(), 2u);
    EXPECT_EQ(recorder.failure(), "No space left on device");
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(Mp4RecorderTest, CloseWaitsForAFrameBeingWritten) {
  ASSERT_EQ(recorder.open("/rec/m.mp4", 15), 1);
  Feed(2);
  {
    std::lock_guard<std::mutex> lock(rec->m);
    rec->blockWrites = true;
    rec->writeEntered = false;
  }
  auto writer = std::async(std::launch::async, [&] { return Input(MakeSlice(false, 2, 2)); });
  {
    std::unique_lock<std::mutex> lock(rec->m);
    ASSERT_TRUE(rec->cv.wait_for(lock, std::chrono::seconds(10), [&] { return rec->writeEntered; }));
  }
  std::atomic<bool> closed{false};
  auto closer = std::async(std::launch::async, [&] {
    int r = recorder.close();
    closed = true;
    return r;
  });
  // Once close has begun, frames are refused at once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (recorder.is_recording() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(Input(MakeSlice(false, 2, 3)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load()) << "close must wait for the frame being written";
  EXPECT_FALSE(rec->closed);
  {
    std::lock_guard<std::mutex> lock(rec->m);
    rec->blockWrites = false;
  }
  rec->cv.notify_all();
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(closer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(closer.get(), 1);
  EXPECT_TRUE(rec->closed);
  EXPECT_EQ(rec->samples.size(), 3u) << "the frame in progress, then the pending picture at close";
}

}  // namespace
}  // namespace skyhop
