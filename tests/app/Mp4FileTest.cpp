#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/AvMp4Sink.h"
#include "app/GlassesPlayerDecoder.h"
#include "app/Mp4Finisher.h"
#include "app/Mp4Recorder.h"
#include "app/RecordingRecovery.h"
#include "tests/app/H264Clip.h"
#include "tests/app/H264Units.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace skyhop {
namespace {

using skyhop_test::Bytes;

Bytes FirstUnitOfType(const Bytes& au, int type) {
  for (const Bytes& u : skyhop_test::SplitNalUnits(au)) {
    size_t h = u[2] == 1 ? 3 : 4;
    if (u.size() > h && (u[h] & 0x1F) == type) return Bytes(u.begin() + ptrdiff_t(h), u.end());
  }
  return {};
}

uint8_t NalType(const Bytes& unit) { return unit[unit[2] == 1 ? 3 : 4] & 0x1F; }

// The NAL unit types of a sample (4-byte lengths), in order.
std::vector<int> SampleUnitTypes(const Bytes& sample) {
  std::vector<int> types;
  for (size_t at = 0; sample.size() - at > 4;) {
    const size_t len = size_t(sample[at]) << 24 | size_t(sample[at + 1]) << 16 | size_t(sample[at + 2]) << 8 | sample[at + 3];
    at += 4;
    if (len == 0 || len > sample.size() - at) break;
    types.push_back(sample[at] & 0x1F);
    at += len;
  }
  return types;
}

// Records frames into path, each with its stamp in microseconds when stamps are given.
void Record(const std::string& path, double fps, const std::vector<Bytes>& frames,
            const std::vector<uint64_t>& stamps = {}) {
  Mp4Recorder recorder;
  ASSERT_EQ(recorder.open(path.c_str(), fps), 1);
  for (size_t k = 0; k < frames.size(); ++k) {
    const Bytes& f = frames[k];
    const int taken = stamps.empty() ? recorder.input(f.data(), int32_t(f.size()), 0)
                                     : recorder.input_at(f.data(), int32_t(f.size()), 0, stamps[k]);
    ASSERT_EQ(taken, 1) << k;
  }
  ASSERT_EQ(recorder.close(), 1);
}

// The frames as one Annex B stream in a file of their own, for the decoder to compare with.
std::string WriteStream(const std::filesystem::path& path, const std::vector<Bytes>& frames) {
  std::ofstream out(path, std::ios::binary);
  for (const Bytes& f : frames) out.write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  return path.string();
}

// ffprobe decodes every frame and names no fault: one line, the stream's.
void ExpectCleanProbe(const std::string& path, size_t frames) {
  const skyhop_test::ProbeResult probe = skyhop_test::Probe(path);
  EXPECT_TRUE(probe.ok) << probe.output;
  EXPECT_EQ(std::count(probe.output.begin(), probe.output.end(), '\n'), 1) << probe.output;
  EXPECT_NE(probe.output.find("nb_read_frames=" + std::to_string(frames)), std::string::npos) << probe.output;
}

class Mp4FileTest : public ::testing::TestWithParam<const char*> {
 protected:
  skyhop_test::TempDir dir;
};

// A generated clip recorded frame by frame, then read back by the demuxer, the decoder and ffprobe.
TEST_P(Mp4FileTest, RecordedClipReadsBack) {
  const std::string name = GetParam();
  Bytes stream = skyhop_test::ReadFile(skyhop_test::ClipPath(name));
  std::vector<Bytes> aus = skyhop_test::SplitAccessUnits(stream);
  ASSERT_GT(aus.size(), 5u);
  ASSERT_EQ(aus[0][4] & 0x1F, 7) << "the first access unit begins with its sequence parameter set";
  const std::string path = (dir.path() / "clip.mp4").string();
  {
    Mp4Recorder recorder;
    ASSERT_EQ(recorder.open(path.c_str(), 15), 1);
    for (const Bytes& au : aus) ASSERT_EQ(recorder.input(au.data(), int32_t(au.size()), 0), 1);
    ASSERT_EQ(recorder.close(), 1);
  }
  EXPECT_FALSE(std::filesystem::exists(path + ".remux"));
  EXPECT_FALSE(std::filesystem::exists(mp4_recording_path(path)));

  skyhop_test::ProbeResult probe = skyhop_test::Probe(path);
  EXPECT_TRUE(probe.ok) << probe.output;
  const std::string n = std::to_string(aus.size());
  EXPECT_EQ(std::count(probe.output.begin(), probe.output.end(), '\n'), 1) << probe.output;
  const std::vector<std::string> wanted = {"codec_name=h264", "codec_type=video", "width=320",
                                           "height=240",      "nb_frames=" + n,  "nb_read_frames=" + n};
  for (const std::string& want : wanted) {
    EXPECT_NE(probe.output.find(want), std::string::npos) << want << " in " << probe.output;
  }

  skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(path);
  ASSERT_TRUE(mp4.ok);
  EXPECT_EQ(mp4.videoStreams, 1);
  EXPECT_EQ(mp4.audioStreams, 0) << "the muxer leaves out the track that got no samples";
  EXPECT_EQ(mp4.timeBaseDen, 90000);
  EXPECT_EQ(mp4.movieTimeScale, 90000u);
  EXPECT_FALSE(mp4.hasEditList);
  // A standard file: no fragments left, one index and it comes last.
  EXPECT_FALSE(mp4.hasMovieExtends);
  EXPECT_EQ(mp4.majorBrand, "isom");
  ASSERT_FALSE(mp4.topLevel.empty());
  EXPECT_EQ(mp4.topLevel.front(), "ftyp");
  EXPECT_EQ(mp4.topLevel.back(), "moov");
  EXPECT_EQ(std::count(mp4.topLevel.begin(), mp4.topLevel.end(), "moov"), 1);
  EXPECT_EQ(std::count(mp4.topLevel.begin(), mp4.topLevel.end(), "moof"), 0);
  EXPECT_EQ(mp4.width, 320);
  // The track's size is the coded size without cropping: interlaced macroblock pairs code 256 lines.
  EXPECT_EQ(mp4.height, name == "interlaced" ? 256 : 240);

  Bytes sps = FirstUnitOfType(aus[0], 7), pps = FirstUnitOfType(aus[0], 8);
  Bytes avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1, uint8_t(sps.size() >> 8), uint8_t(sps.size())};
  avcc.insert(avcc.end(), sps.begin(), sps.end());
  avcc.insert(avcc.end(), {1, uint8_t(pps.size() >> 8), uint8_t(pps.size())});
  avcc.insert(avcc.end(), pps.begin(), pps.end());
  EXPECT_EQ(mp4.extradata, avcc) << "one copy of each parameter set, although every key frame repeats them";

  ASSERT_EQ(mp4.packets.size(), aus.size());
  bool reordered = false;
  std::vector<int64_t> pts;
  for (size_t k = 0; k < aus.size(); ++k) {
    const auto& p = mp4.packets[k];
    EXPECT_EQ(p.dts, int64_t(k) * 6000) << k;
    EXPECT_EQ(p.duration, 6000) << k;
    EXPECT_EQ(p.key, skyhop_test::HasNalUnitOfType(aus[k], 5)) << k;
    EXPECT_GE(p.pts - p.dts, 0) << k;
    EXPECT_EQ((p.pts - p.dts) % 6000, 0) << k;
    reordered = reordered || p.pts != p.dts;
    pts.push_back(p.pts);
  }
  std::sort(pts.begin(), pts.end());
  for (size_t k = 1; k < pts.size(); ++k) EXPECT_EQ(pts[k] - pts[k - 1], 6000) << k;
  EXPECT_EQ(reordered, name != "baseline");

  std::vector<int64_t> decodedPts;
  std::vector<Bytes> recorded = skyhop_test::DecodePictures(path, "mov", &decodedPts);
  std::vector<Bytes> source = skyhop_test::DecodePictures(skyhop_test::ClipPath(name), "h264");
  ASSERT_EQ(recorded.size(), source.size());
  EXPECT_TRUE(recorded == source) << "decoded pictures differ from the source clip's";
  EXPECT_TRUE(std::is_sorted(decodedPts.begin(), decodedPts.end())) << "pts follow the display order";
  EXPECT_EQ(std::adjacent_find(decodedPts.begin(), decodedPts.end()), decodedPts.end());
}

INSTANTIATE_TEST_SUITE_P(Clips, Mp4FileTest, ::testing::Values("baseline", "bframes", "interlaced"));

// An encoder that writes an access unit delimiter before every access unit (x264's aud=1), or an
// SEI before the sequence set of its key frames: every frame is recorded and decodes as sent,
// and no delimiter is in a sample.
TEST(Mp4FileStreamsTest, DelimitersOrAnSeiBeforeTheSetsRecordEveryFrame) {
  const std::vector<Bytes> aud = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("aud")));
  ASSERT_EQ(aud.size(), 30u);
  ASSERT_EQ(NalType(skyhop_test::SplitNalUnits(aud[0])[0]), 9);
  // A user-data SEI (type 5: a 16-byte identifier and one byte).
  const Bytes sei = {0, 0, 0, 1, 6, 5, 17, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                     0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0x2A, 0x80};
  // The frames with their delimiters kept or not, and the SEI put before each sequence set.
  auto rebuild = [&](bool keepDelimiters, bool seiFirst) {
    std::vector<Bytes> out;
    for (const Bytes& au : aud) {
      Bytes f;
      for (const Bytes& u : skyhop_test::SplitNalUnits(au)) {
        if (NalType(u) == 9 && !keepDelimiters) continue;
        if (NalType(u) == 7 && seiFirst) f.insert(f.end(), sei.begin(), sei.end());
        f.insert(f.end(), u.begin(), u.end());
      }
      out.push_back(f);
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<Bytes> frames;
  };
  const Case cases[] = {
      {"a delimiter before every access unit", aud},
      {"a delimiter, then an SEI before the sequence set", rebuild(true, true)},
      {"an SEI before the sequence set", rebuild(false, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "aud.mp4").string();
    Record(path, 15, c.frames);
    ExpectCleanProbe(path, c.frames.size());
    const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(path);
    ASSERT_TRUE(mp4.ok);
    ASSERT_EQ(mp4.packets.size(), c.frames.size());
    EXPECT_EQ(mp4.width, 320);
    for (size_t k = 0; k < mp4.packets.size(); ++k) {
      const std::vector<int> types = SampleUnitTypes(mp4.packets[k].data);
      EXPECT_EQ(std::count(types.begin(), types.end(), 9), 0) << k;
      EXPECT_EQ(mp4.packets[k].key, skyhop_test::HasNalUnitOfType(c.frames[k], 5)) << k;
    }
    const std::vector<Bytes> recorded = skyhop_test::DecodePictures(path, "mov");
    EXPECT_EQ(recorded.size(), c.frames.size());
    EXPECT_TRUE(recorded == skyhop_test::DecodePictures(WriteStream(dir.path() / "sent.h264", c.frames), "h264"));
  }
}

// A stream that changes its picture size twice while it is recorded (320x240, 640x360, back):
// every picture decodes as it was sent, and the program's player shows each at its own size,
// also after a seek to a key frame of the second size that is not its first.
TEST(Mp4FileStreamsTest, APictureSizeChangeDecodesAsSentAndPlaysAtItsOwnSize) {
  const std::vector<Bytes> frames = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("sizes")));
  ASSERT_EQ(frames.size(), 30u);
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "sizes.mp4").string();
  Record(path, 15, frames);
  ExpectCleanProbe(path, frames.size());
  const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(path);
  ASSERT_TRUE(mp4.ok);
  ASSERT_EQ(mp4.packets.size(), frames.size());
  EXPECT_EQ(mp4.width, 320) << "the track has the first size";
  const std::vector<Bytes> recorded = skyhop_test::DecodePictures(path, "mov");
  ASSERT_EQ(recorded.size(), frames.size());
  EXPECT_TRUE(recorded == skyhop_test::DecodePictures(WriteStream(dir.path() / "sent.h264", frames), "h264"));

  const auto sizeOf = [](size_t k) { return k >= 10 && k < 20 ? std::make_pair(640, 360) : std::make_pair(320, 240); };
  std::vector<platform::ImagePtr> shown;
  {
    GlassesPlayerDecoder player;
    ASSERT_TRUE(player.open(path));
    while (shown.size() < 40 && player.readOneFrame()) shown.push_back(player.picture());
  }
  ASSERT_EQ(shown.size(), frames.size());
  for (size_t k = 0; k < shown.size(); ++k) {
    ASSERT_NE(shown[k], nullptr) << k;
    EXPECT_EQ(std::make_pair(shown[k]->width(), shown[k]->height()), sizeOf(k)) << k;
  }
  // Frame 15 (1 s at 15 fps) is the second size's second key frame.
  ASSERT_TRUE(mp4.packets[15].key);
  GlassesPlayerDecoder player;
  ASSERT_TRUE(player.open(path));
  player.seekTime(1.0);
  ASSERT_TRUE(player.readOneFrame());
  const platform::ImagePtr sought = player.picture();
  ASSERT_NE(sought, nullptr);
  EXPECT_EQ(std::make_pair(sought->width(), sought->height()), sizeOf(15));
  ASSERT_EQ(sought->stride(), shown[15]->stride());
  EXPECT_EQ(std::memcmp(sought->pixels(), shown[15]->pixels(), size_t(sought->stride()) * size_t(sought->height())), 0)
      << "the picture as played from the start";
}

// Frames with their modules' time stamps, at rates from 10 to 60 frames a second, whatever rate
// the recording was opened with: the file's samples follow the stamps, so it plays as long as
// it was flown, and it still decodes in display order.
TEST(Mp4FileStreamsTest, ARecordingPlaysAsLongAsItsFramesStampsSpan) {
  struct Case {
    const char* clip;
    double openFps;
    uint64_t stepUs;
    uint64_t unitUs;  // 1000: stamps in whole milliseconds
  };
  const Case cases[] = {
      {"baseline", 25, 33333, 1},     // first family at 30 fps, its estimate 25
      {"baseline", 25, 16667, 1},     // 60 fps
      {"baseline", 15, 100000, 1},    // 10 fps
      {"baseline", 15, 40000, 1000},  // second family at 25 fps, 640 wide: 15
      {"bframes", 20, 33333, 1000},   // reordered pictures, 30 fps in milliseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.clip) + " every " + std::to_string(c.stepUs) + " us");
    const std::vector<Bytes> frames = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath(c.clip)));
    std::vector<uint64_t> stamps;
    for (size_t k = 0; k < frames.size(); ++k) stamps.push_back((3000000000 + k * c.stepUs) / c.unitUs * c.unitUs);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "timed.mp4").string();
    Record(path, c.openFps, frames, stamps);
    ExpectCleanProbe(path, frames.size());
    const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(path);
    ASSERT_TRUE(mp4.ok);
    ASSERT_EQ(mp4.packets.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k)
      EXPECT_EQ(mp4.packets[k].dts, int64_t((stamps[k] - stamps[0]) * 9 / 100)) << k;
    const double span = double(stamps.back() - stamps.front()) / 1e6;
    const double played = double(mp4.packets.back().dts + mp4.packets.back().duration) / 90000;
    EXPECT_NEAR(played, span, span * 0.05);
    std::vector<int64_t> pts;
    const std::vector<Bytes> recorded = skyhop_test::DecodePictures(path, "mov", &pts);
    EXPECT_TRUE(recorded == skyhop_test::DecodePictures(skyhop_test::ClipPath(c.clip), "h264"));
    EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end())) << "pts follow the display order";
    EXPECT_EQ(std::adjacent_find(pts.begin(), pts.end()), pts.end());
  }
}

// Stamps a capture clock gives a clip's frames (presentation times: in decoding order they step
// back at every B picture), `step` microseconds a frame, rounded down to `unit`, `gap` more from
// display position `gapFrom` on.
std::vector<uint64_t> PresentationStamps(const std::vector<Bytes>& frames, uint64_t step, uint64_t unit,
                                         size_t gapFrom = SIZE_MAX, uint64_t gap = 0) {
  const std::vector<size_t> order = skyhop_test::DisplayOrder(frames);
  EXPECT_EQ(order.size(), frames.size());
  std::vector<uint64_t> stamps(frames.size(), 0);
  for (size_t p = 0; p < order.size() && order[p] < stamps.size(); ++p)
    stamps[order[p]] = (5000000000 + p * step) / unit * unit + (p >= gapFrom ? gap : 0);
  return stamps;
}

// ffprobe plays the file as long as the stamps span, and it decodes as the frames do, in display
// order.
void ExpectPlaysForTheStampsSpan(const std::string& path, const std::vector<Bytes>& frames,
                                 const std::vector<uint64_t>& stamps, const std::string& clip) {
  ExpectCleanProbe(path, frames.size());
  const double span = double(*std::max_element(stamps.begin(), stamps.end()) -
                             *std::min_element(stamps.begin(), stamps.end())) / 1e6;
  EXPECT_NEAR(skyhop_test::ProbeSeconds(path), span, span * 0.05);
  std::vector<int64_t> pts;
  const std::vector<Bytes> recorded = skyhop_test::DecodePictures(path, "mov", &pts);
  EXPECT_TRUE(recorded == skyhop_test::DecodePictures(skyhop_test::ClipPath(clip), "h264"));
  EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end())) << "pts follow the display order";
  EXPECT_EQ(std::adjacent_find(pts.begin(), pts.end()), pts.end());
}

// The project's B-picture clip with the stamps a capture clock gives its frames, at 25 fps or at
// 30 fps in whole milliseconds, whatever rate the recording was opened with: the file plays as
// long as the stamps span, in display order, and the recording's own time was the file's.
TEST(Mp4FileStreamsTest, BPicturesStampedInDisplayOrderPlayAsLongAsTheirStampsSpan) {
  struct Case {
    double openFps;
    uint64_t stepUs;
    uint64_t unitUs;
  };
  const Case cases[] = {{25, 40000, 1}, {15, 40000, 1}, {20, 33333, 1000}};
  const std::vector<Bytes> frames = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("bframes")));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stepUs) + " us a frame, opened at " + std::to_string(c.openFps));
    const std::vector<uint64_t> stamps = PresentationStamps(frames, c.stepUs, c.unitUs);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "shown.mp4").string();
    uint64_t recorded = 0;
    {
      Mp4Recorder recorder;
      ASSERT_EQ(recorder.open(path.c_str(), c.openFps), 1);
      for (size_t k = 0; k < frames.size(); ++k)
        ASSERT_EQ(recorder.input_at(frames[k].data(), int32_t(frames[k].size()), 0, stamps[k]), 1) << k;
      recorded = recorder.recorded_ticks();
      ASSERT_EQ(recorder.close(), 1);
    }
    ExpectPlaysForTheStampsSpan(path, frames, stamps, "bframes");
    EXPECT_FALSE(skyhop_test::ReadMp4(path).hasEditList);
    EXPECT_NEAR(double(recorded) / 90000, skyhop_test::ProbeSeconds(path), 0.001) << "the timer's time is the file's";
  }
}

// The stream stalls for longer than kMaxPending before a frame whose stamps say 800 ms passed (the
// frames come late by the recorder's clock, so the flush thread puts the picture that waited in
// the file first): the file plays as long as the stamps span, with stamps in decoding order (the
// baseline clip) or presentation order (the B-picture clip), and decodes in display order.
TEST(Mp4FileStreamsTest, AStallPastTheFlushPlaysAsLongAsTheStampsSpan) {
  struct Case {
    const char* clip;
    size_t stallAt;  // the decode index of the first frame after the stall, where no picture
                     // decoded before it is shown after one decoded from it on
  };
  const Case cases[] = {{"baseline", 20}, {"bframes", 23}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    const std::vector<Bytes> frames = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath(c.clip)));
    const std::vector<size_t> order = skyhop_test::DisplayOrder(frames);
    ASSERT_EQ(order.size(), frames.size());
    ASSERT_EQ(*std::max_element(order.begin(), order.begin() + ptrdiff_t(c.stallAt)), c.stallAt - 1)
        << "pictures decoded before the stall are shown before those after it";
    // 40 ms a frame, and 800 ms from the last one shown before the stall to the next.
    const std::vector<uint64_t> stamps = PresentationStamps(frames, 40000, 1, c.stallAt, 760000);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "stalled.mp4").string();
    std::atomic<int64_t> ms{1000000};
    const Mp4Clock clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
    auto samplesInFile = [&] {
      const int fd = ::open(mp4_recording_path(path).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return size_t(0);
      Mp4Finisher scan(fd);
      const size_t n = scan.Scan(nullptr) == Mp4Finisher::Status::Ready ? scan.videoSamples().size() : 0;
      ::close(fd);
      return n;
    };
    {
      Mp4Recorder recorder(nullptr, clock);
      ASSERT_EQ(recorder.open(path.c_str(), 25), 1);
      for (size_t k = 0; k < frames.size(); ++k) {
        if (k == c.stallAt) {
          ms += 1500;
          recorder.clock_moved();
          ASSERT_TRUE(skyhop_test::waitFor([&] { return samplesInFile() == c.stallAt; }, 10000))
              << "the picture that waited did not reach the file: " << samplesInFile();
        } else {
          ms += 40;
        }
        ASSERT_EQ(recorder.input_at(frames[k].data(), int32_t(frames[k].size()), 0, stamps[k]), 1) << k;
      }
      ASSERT_EQ(recorder.close(), 1);
    }
    ExpectPlaysForTheStampsSpan(path, frames, stamps, c.clip);
  }
}

TEST(Mp4FileSinkTest, AFileWithoutVideoIsRemovedAndABadPathRefused) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "empty.mp4").string();
  Mp4Recorder recorder;
  ASSERT_EQ(recorder.open(path.c_str(), 15), 1);
  EXPECT_TRUE(std::filesystem::exists(mp4_recording_path(path)));
  EXPECT_FALSE(std::filesystem::exists(path)) << "the final name appears at close";
  Bytes p = skyhop_test::MakeSlice(false, 2, 1);
  recorder.input(p.data(), int32_t(p.size()), 0);
  EXPECT_EQ(recorder.close(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(mp4_recording_path(path)));
  testing::internal::CaptureStdout();
  EXPECT_EQ(recorder.open((dir.path() / "missing" / "x.mp4").c_str(), 15), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "open file fialed.\n");
}

TEST(Mp4FileSinkTest, ProcessWideEntryPoints) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "global.mp4").string();
  std::vector<Bytes> aus = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("baseline")));
  ASSERT_EQ(mp4rec_is_recording(), 0);
  ASSERT_EQ(mp4rec_open(path.c_str(), 15), 1);
  EXPECT_EQ(mp4rec_open(path.c_str(), 15), 0);
  EXPECT_EQ(mp4rec_is_recording(), 1);
  for (const Bytes& au : aus) EXPECT_EQ(mp4rec_input(au.data(), int32_t(au.size()), 0), 1);
  EXPECT_EQ(mp4rec_close(), 1);
  EXPECT_EQ(mp4rec_is_recording(), 0);
  EXPECT_EQ(mp4rec_input(aus[0].data(), int32_t(aus[0].size()), 0), 0);
  EXPECT_EQ(mp4rec_close(), 0);
  EXPECT_EQ(skyhop_test::ReadMp4(path).packets.size(), aus.size());
}

// A final name taken while recording: the file gets the next free name, and close says which.
TEST(Mp4FileSinkTest, CloseGivesTheNameTheFileGot) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "taken.mp4").string();
  std::vector<Bytes> aus = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("baseline")));
  Mp4Recorder recorder;
  ASSERT_EQ(recorder.open(path.c_str(), 15), 1);
  const Bytes older = {'o', 'l', 'd'};
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(older.data()), std::streamsize(older.size()));
  for (const Bytes& au : aus) ASSERT_EQ(recorder.input(au.data(), int32_t(au.size()), 0), 1);
  std::string placed;
  ASSERT_EQ(recorder.close(&placed), 1);
  EXPECT_EQ(placed, (dir.path() / "taken_01.mp4").string());
  EXPECT_EQ(skyhop_test::ReadMp4(placed).packets.size(), aus.size());
  EXPECT_EQ(skyhop_test::ReadFile(path), older) << "the file that held the name is untouched";
  EXPECT_EQ(recorder.failure(), "");
}

// A name whose recording is in progress under its hidden name (another instance on the same home
// got it in the same tenth of a second, or a crash left it for the recovery): the recording takes
// the next free name, and nothing that was there is touched.
TEST(Mp4FileSinkTest, ANameWhoseRecordingIsInProgressGetsTheNextFreeName) {
  struct Case {
    const char* what;
    bool otherRecorder;              // another recorder is writing the name
    std::vector<const char*> files;  // there before the open
    const char* placed;
  };
  const Case cases[] = {
      {"another recorder writes it", true, {}, "clip_01.mp4"},
      {"a crash left it", false, {".clip.recording"}, "clip_01.mp4"},
      {"a crash left it, and the next name is taken", false, {".clip.recording", "clip_01.mp4"}, "clip_02.mp4"},
  };
  const std::vector<Bytes> aus =
      skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("baseline")));
  const Bytes kept = {'k', 'e', 'p', 't'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "clip.mp4").string();
    for (const char* f : c.files)
      std::ofstream(dir.path() / f, std::ios::binary).write(reinterpret_cast<const char*>(kept.data()), std::streamsize(kept.size()));
    Mp4Recorder other;
    if (c.otherRecorder) {
      ASSERT_EQ(other.open(path.c_str(), 15), 1);
    }

    Mp4Recorder recorder;
    ASSERT_EQ(recorder.open(path.c_str(), 15), 1) << recorder.failure();
    for (const Bytes& au : aus) {
      ASSERT_EQ(recorder.input(au.data(), int32_t(au.size()), 0), 1);
      if (c.otherRecorder) {
        ASSERT_EQ(other.input(au.data(), int32_t(au.size()), 0), 1);
      }
    }
    std::string placed;
    ASSERT_EQ(recorder.close(&placed), 1) << recorder.failure();
    EXPECT_EQ(placed, (dir.path() / c.placed).string());
    EXPECT_EQ(skyhop_test::ReadMp4(placed).packets.size(), aus.size());
    EXPECT_FALSE(std::filesystem::exists(mp4_recording_path(placed)));
    for (const char* f : c.files) EXPECT_EQ(skyhop_test::ReadFile((dir.path() / f).string()), kept) << f;
    if (c.otherRecorder) {
      std::string otherPlaced;
      ASSERT_EQ(other.close(&otherPlaced), 1);
      EXPECT_EQ(otherPlaced, path);
      EXPECT_EQ(skyhop_test::ReadMp4(path).packets.size(), aus.size());
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << "the name stays the leftover's";
    }
  }
}

TEST(Mp4FileSinkTest, AvcCRecord) {
  std::vector<Bytes> sps = {{0x67, 1, 2, 3}, {0x67, 9}};
  std::vector<Bytes> pps = {{0x68, 7}};
  Bytes want = {1, 0x4D, 0x40, 0x1E, 0xFF, 0xE2, 0, 4, 0x67, 1, 2, 3, 0, 2, 0x67, 9, 1, 0, 2, 0x68, 7};
  EXPECT_EQ(AvMp4Sink::BuildAvcC(0x4D, 0x40, 0x1E, sps, pps), want);
  AvMp4Sink sink;
  Mp4VideoTrackInfo info;
  info.width = 16;
  info.height = 16;
  skyhop_test::TempDir dir;
  ASSERT_TRUE(sink.Create((dir.path() / "sets.mp4").string(), 90000));
  ASSERT_TRUE(sink.AddVideoTrack(info));
  // The avcC counts sequence sets in 5 bits: the 32nd distinct one stays out.
  for (int i = 0; i < 31; ++i) {
    Bytes s = {0x67, uint8_t(i)};
    EXPECT_TRUE(sink.AddSequenceParameterSet(s.data(), s.size()));
  }
  Bytes extra = {0x67, 200};
  EXPECT_FALSE(sink.AddSequenceParameterSet(extra.data(), extra.size()));
  Bytes again = {0x67, 3};
  EXPECT_TRUE(sink.AddSequenceParameterSet(again.data(), again.size()));
  EXPECT_FALSE(sink.Close()) << "no sample: no file";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sets.mp4"));
}

TEST(Mp4FileSinkTest, AFailingDeviceStopsTheRecordingAndKeepsItForRecovery) {
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "full.mp4").string();
  std::vector<Bytes> aus = skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("baseline")));
  Mp4Recorder recorder;
  int refused = 0;
  std::string err;
  {
    skyhop_test::FileSizeLimit full(48 * 1024);
    ASSERT_EQ(recorder.open(path.c_str(), 15), 1);
    testing::internal::CaptureStderr();
    for (int round = 0; round < 8; ++round) {
      for (const Bytes& au : aus) refused += recorder.input(au.data(), int32_t(au.size()), 0) == 0;
    }
    EXPECT_FALSE(recorder.is_recording());
    EXPECT_EQ(recorder.close(), 0) << "no room for the index";
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_GT(refused, 0);
  EXPECT_NE(err.find("can't write video frame"), std::string::npos) << err;
  EXPECT_EQ(recorder.failure(), std::strerror(EFBIG)) << "the write's error, the first failure";
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(std::filesystem::exists(mp4_recording_path(path))) << "what reached the disk is kept";
  // With room again, the next start finishes it from the fragments that are complete.
  std::string placed;
  ASSERT_EQ(RecoverRecording(mp4_recording_path(path), &placed), RecoveryResult::Recovered);
  EXPECT_EQ(placed, path);
  skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(path);
  ASSERT_TRUE(mp4.ok);
  EXPECT_GE(mp4.packets.size(), 15u) << "at least the first fragment";
  EXPECT_LT(mp4.packets.size(), aus.size() * 8);
}

}  // namespace
}  // namespace skyhop
