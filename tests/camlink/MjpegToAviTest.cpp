#include "camlink/MjpegToAvi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Tick.h"
#include "tests/camlink/AviProbe.h"
#include "tests/support/TempDir.h"

using camlink::MjpegToAvi;
using namespace skyhop_test;

namespace {

class MjpegRecorder : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  // A recorder at 15 frames per second driven by hand.
  std::unique_ptr<MjpegToAvi> manual(const std::string& name, bool audio = true) {
    auto r = std::make_unique<MjpegToAvi>();
    r->SetVideoFormat(64, 48, 15);
    if (audio) r->SetAudioFormat(1, 8000, 16);
    EXPECT_TRUE(r->Start(path(name).c_str(), false));
    return r;
  }
  void input(MjpegToAvi& r, const std::vector<uint8_t>& jpeg) {
    r.Input(jpeg.data(), static_cast<int>(jpeg.size()), 0);
  }
  TempDir dir;
  const std::vector<uint8_t> a = makeJpeg(64, 48, 1), b = makeJpeg(64, 48, 2), c = makeJpeg(64, 48, 3);
};

TEST_F(MjpegRecorder, WritesTheNewestPictureAtTheFrameRate) {
  auto r = manual("rate.avi", false);
  EXPECT_EQ(r->interval(), 66);
  input(*r, a);
  r->WriterPass(1000);  // first picture: written at once
  input(*r, b);
  input(*r, c);         // b is overtaken before the writer takes it
  r->WriterPass(1030);  // not due
  r->WriterPass(1066);  // c
  r->WriterPass(1100);  // not due
  r->WriterPass(1132);  // c again: nothing newer came
  r->WriterPass(1198);  // and again
  ASSERT_TRUE(r->Stop());
  const AviDecodeResult d = decodeAvi(path("rate.avi"));
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.streams, 1);
  ASSERT_EQ(d.videoPayloads.size(), 4u);
  EXPECT_EQ(d.videoPayloads[0], a);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(d.videoPayloads[i], c) << i;
  EXPECT_EQ(d.decodedFrames, 4);
}

TEST_F(MjpegRecorder, CatchesUpAfterAStall) {
  struct Case {
    std::vector<uint32_t> passes;
    int frames;
  } cases[] = {
      {{1000, 1300}, 1 + 3},       // the current frame once, then two more at once
      {{1000, 1300, 1301}, 1 + 4},  // and a fourth time on the next pass
      {{1000, 1300, 1301, 1302}, 1 + 4},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "stall" + std::to_string(n++) + ".avi";
    auto r = manual(name, false);
    input(*r, a);
    for (uint32_t t : c.passes) r->WriterPass(t);
    ASSERT_TRUE(r->Stop());
    EXPECT_EQ(decodeAvi(path(name)).videoPackets, c.frames) << name;
  }
}

TEST_F(MjpegRecorder, TenAudioSlotsBetweenPasses) {
  auto r = manual("audio.avi");
  std::vector<uint8_t> block(1280);
  for (int i = 0; i < 11; ++i) {
    block.assign(1280, static_cast<uint8_t>(i));
    r->Input(block.data(), 1280, 1);
  }
  r->WriterPass(1000);  // ten blocks written, the eleventh was dropped
  r->Input(block.data(), 1280, 1);
  r->WriterPass(1001);
  r->Input(block.data(), 640, 2);  // no such type
  r->WriterPass(1002);
  ASSERT_TRUE(r->Stop());
  const AviDecodeResult d = decodeAvi(path("audio.avi"));
  ASSERT_TRUE(d.opened) << d.error;
  EXPECT_EQ(d.audioBytes, 11 * 1280);
  EXPECT_EQ(d.audioCodec, "pcm_s16le");
}

TEST_F(MjpegRecorder, FrameRateSetsTheInterval) {
  struct Case {
    int fps, interval;
  } cases[] = {{15, 66}, {20, 50}, {30, 33}, {0, 60}, {-3, 60}, {1000, 1}, {5000, 1}};
  for (const Case& c : cases) {
    MjpegToAvi r;
    r.SetVideoFormat(64, 48, c.fps);
    EXPECT_EQ(r.interval(), c.interval) << c.fps;
  }
}

TEST_F(MjpegRecorder, StartFailsForAnUnwritablePath) {
  MjpegToAvi r;
  r.SetVideoFormat(64, 48, 15);
  EXPECT_FALSE(r.Start(path("missing/dir/x.avi").c_str()));
  EXPECT_FALSE(r.running());
  r.Input(a.data(), static_cast<int>(a.size()), 0);  // ignored
  EXPECT_FALSE(r.Stop());
}

// The writer thread against real time: pictures at about 30 per second, a sound block every
// 80 ms, for about 600 ms.
TEST_F(MjpegRecorder, RecordsLiveInputIntoAReadableFile) {
  MjpegToAvi r;
  r.SetVideoFormat(64, 48, 15);
  r.SetAudioFormat(1, 8000, 16);
  ASSERT_TRUE(r.Start(path("live.avi").c_str()));
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    std::vector<uint8_t> pcm(1280, 0);
    while (!stop.load()) {
      r.Input(pcm.data(), 1280, 1);
      blocks.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
  });
  const uint64_t start = platform::MonotonicMs();
  for (int i = 0; platform::MonotonicMs() - start < 600; ++i) {
    const std::vector<uint8_t>& j = i % 2 ? a : b;
    r.Input(j.data(), static_cast<int>(j.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  stop = true;
  audio.join();
  const uint64_t ran = platform::MonotonicMs() - start;
  ASSERT_TRUE(r.Stop());
  const FfprobeResult probe = ffprobeAvi(path("live.avi"));
  EXPECT_TRUE(probe.clean) << probe.output;
  const AviDecodeResult d = decodeAvi(path("live.avi"));
  ASSERT_TRUE(d.opened) << d.error;
  EXPECT_EQ(d.streams, 2);
  EXPECT_GE(d.videoPackets, 5);
  EXPECT_LE(d.videoPackets, static_cast<int>(ran / 66) + 2);
  EXPECT_EQ(d.decodedFrames, d.videoPackets);
  // A block handed in during the writer's last millisecond may miss the file.
  EXPECT_GE(d.audioBytes, 1280 * (blocks.load() - 1));
  EXPECT_LE(d.audioBytes, 1280 * blocks.load());
  EXPECT_EQ(d.sampleRate, 8000);
}

}  // namespace
