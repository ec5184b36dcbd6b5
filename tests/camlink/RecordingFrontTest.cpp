/*
 * Drives recording through HttpClient's Rec calls and through iCamera, then reads the AVI files
 * back with the AviProbe helpers. The globals g_width and g_height are set before each test and
 * cleared after it, because the recorder writes them into the file header as the picture size.
 * Inputs may arrive from other threads while a recording starts or stops, and every file that was
 * started must close readable.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "camlink/HttpClient.h"
#include "camlink/SoundCtrl.h"
#include "camlink/TimeHelpers.h"
#include "camlink/iCamera.h"
#include "platform/Paths.h"
#include "platform/Tick.h"
#include "tests/camlink/AviProbe.h"
#include "tests/support/TempDir.h"

using camlink::HttpClient;
using camlink::iCamera;
using namespace skyhop_test;
namespace fs = std::filesystem;

namespace {

// Hands the picture in every 10 ms for `ms`, so that a writer thread slowed by a loaded machine
// still takes at least one.
void feedFor(HttpClient& c, const std::vector<uint8_t>& jpeg, int ms) {
  // The loop runs at least once, so even a very short duration hands in one picture.
  const uint64_t start = platform::MonotonicMs();
  do {
    c.RecInputVideoData(jpeg.data(), static_cast<int>(jpeg.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (platform::MonotonicMs() - start < static_cast<uint64_t>(ms));
}

class RecordingFront : public testing::Test {
 protected:
  void SetUp() override {
    camlink::g_width = 64;
    camlink::g_height = 48;
  }
  void TearDown() override {
    camlink::g_width = 0;
    camlink::g_height = 0;
  }
  std::string path(const std::string& name) const { return (dir.path() / name).string(); }
  void feed(HttpClient& c, const std::vector<uint8_t>& jpeg) {
    c.RecInputVideoData(jpeg.data(), static_cast<int>(jpeg.size()));
  }
  TempDir dir;
  // One client serves every case of a test, so each recording must start after the one before it
  // has stopped.
  HttpClient client{4};
  const std::vector<uint8_t> jpeg = makeJpeg(64, 48, 5);
};

// Offsets 32, 48 and 64 are the main AVI header's microseconds per frame, total frames and width.
// A rate above 30 is held at 30, a rate of 0 or less falls back to 15, and 20 gives 50000.
TEST_F(RecordingFront, FrameRateAndPictureSizeInTheHeader) {
  struct Case {
    int rate;
    uint32_t usPerFrame;
    uint32_t width;
  } cases[] = {{45, 33333, 64}, {30, 33333, 64}, {20, 50000, 64}, {-1, 66667, 64}, {0, 66667, 64},
               // No picture shown yet: width and height 0.
               {15, 66667, 0}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "rate" + std::to_string(n++) + ".avi";
    SCOPED_TRACE(name);
    camlink::g_width = c.width;
    // Height follows width, so the case without a picture writes 0 for both.
    camlink::g_height = c.width == 0 ? 0 : 48;
    ASSERT_TRUE(client.RecStart(path(name).c_str(), c.rate));
    EXPECT_TRUE(client.RecIsRecording());
    feedFor(client, jpeg, 60);
    ASSERT_TRUE(client.RecStop());
    EXPECT_FALSE(client.RecIsRecording());
    const std::vector<uint8_t> f = readFileBytes(path(name));
    ASSERT_GT(f.size(), 2048u);
    EXPECT_EQ(le32(f, 32), c.usPerFrame);
    EXPECT_EQ(le32(f, 64), c.width);
    // The frame count in the header must equal the number of frames a decoder actually reads.
    EXPECT_EQ(decodeAvi(path(name)).decodedFrames, static_cast<int>(le32(f, 48)));
  }
}

TEST_F(RecordingFront, StartThatCannotCreateTheFileLeavesNoRecording) {
  EXPECT_FALSE(client.RecStart(path("no/such/dir/x.avi").c_str(), 15));
  EXPECT_FALSE(client.RecIsRecording());
  feed(client, jpeg);  // ignored
  EXPECT_FALSE(client.RecStop());
  // A null path is refused as well.
  EXPECT_FALSE(client.RecStart(nullptr, 15));
}

TEST_F(RecordingFront, SecondStartKeepsTheFirstRecording) {
  ASSERT_TRUE(client.RecStart(path("first.avi").c_str(), 15));
  // A second start while recording is refused and creates no file.
  EXPECT_FALSE(client.RecStart(path("second.avi").c_str(), 15));
  EXPECT_FALSE(fs::exists(path("second.avi")));
  feedFor(client, jpeg, 100);
  EXPECT_TRUE(client.RecStop());
  EXPECT_GE(decodeAvi(path("first.avi")).decodedFrames, 1);
}

// Inputs from two threads while recordings start and stop: nothing touches a recorder that is
// gone, and every file closes readable.
TEST_F(RecordingFront, StopWhileInputsArrive) {
  std::atomic<bool> stop{false};
  std::thread video([&] {
    while (!stop.load()) feed(client, jpeg);
  });
  std::thread audio([&] {
    std::vector<uint8_t> pcm(1280, 1);
    while (!stop.load()) client.RecInputAudioData(pcm.data(), 1280);
  });
  for (int i = 0; i < 8; ++i) {
    const std::string name = "cycle" + std::to_string(i) + ".avi";
    ASSERT_TRUE(client.RecStart(path(name).c_str(), 30));
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_TRUE(client.RecStop());
  }
  stop = true;
  video.join();
  audio.join();
  for (int i = 0; i < 8; ++i) {
    const AviDecodeResult d = decodeAvi(path("cycle" + std::to_string(i) + ".avi"));
    EXPECT_TRUE(d.opened) << i;
    // Every packet in each file must decode.
    EXPECT_EQ(d.decodedFrames, d.videoPackets) << i;
  }
}

class iCameraRecording : public testing::Test {
 protected:
  void SetUp() override {
    // Setting the home to the TempDir puts iCamera's Documents folders under it.
    platform::Paths::setHome(tmp.str());
    camlink::g_width = 64;
    camlink::g_height = 48;
  }
  void TearDown() override {
    // The camera is destroyed before the globals are cleared, so nothing left in it can still read
    // them.
    cam.reset();
    camlink::g_width = 0;
    camlink::g_height = 0;
  }
  TempDir tmp;
  std::unique_ptr<iCamera> cam = std::make_unique<iCamera>();
};

// The player feeds the recorder every block it plays, silence included.
TEST_F(iCameraRecording, RecordsIntoTheVideoFolderWithThePlayersSound) {
  EXPECT_FALSE(cam->iCameraGetisRecording());
  ASSERT_TRUE(cam->iCameraRecStart());
  EXPECT_TRUE(cam->iCameraGetisRecording());
  // While playing, the sound player feeds the recording.
  cam->soundCtrl()->SoundPlay();
  const std::vector<uint8_t> jpeg = makeJpeg(64, 48, 2);
  const uint64_t start = platform::MonotonicMs();
  while (platform::MonotonicMs() - start < 500) {
    cam->httpClient()->RecInputVideoData(jpeg.data(), static_cast<int>(jpeg.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  cam->soundCtrl()->SoundStop();
  ASSERT_TRUE(cam->iCameraRecStop());
  EXPECT_FALSE(cam->iCameraGetisRecording());

  std::map<std::string, camlink::FilePathInfo> days, files;
  // The recording lands in a single day folder under the Video documents folder, as the only .avi
  // file there.
  iCamera::ListDirInPath(iCamera::documentsPath("Video"), days);
  ASSERT_EQ(days.size(), 1u);
  iCamera::ListFileInPath(days.begin()->second.path, files, ".avi");
  ASSERT_EQ(files.size(), 1u);
  const std::string file = files.begin()->second.path;
  const FfprobeResult probe = ffprobeAvi(file);
  EXPECT_TRUE(probe.clean) << probe.output;
  const AviDecodeResult d = decodeAvi(file);
  ASSERT_TRUE(d.opened) << d.error;
  EXPECT_EQ(d.streams, 2);
  EXPECT_GE(d.videoPackets, 3);
  EXPECT_GT(d.audioBytes, 0);
  // Sound is written in whole 1280-byte blocks.
  EXPECT_EQ(d.audioBytes % 1280, 0);
}

TEST_F(iCameraRecording, RecordTimeCountsSecondsSinceTheStart) {
  ASSERT_TRUE(cam->iCameraRecStart((tmp.path() / "t.avi").string().c_str(), 15));
  // Moves the start 2500 ms into the past; the record time counts whole seconds, so 2.5 s reads as
  // 2.
  cam->saveRecordTime = camlink::GetTickCount() - 2500;
  EXPECT_EQ(cam->GetRecordTime(), 2u);
  const std::vector<uint8_t> jpeg = makeJpeg(64, 48, 2);
  feedFor(*cam->httpClient(), jpeg, 100);
  EXPECT_TRUE(cam->iCameraRecStop());
  // Without the player there is no sound stream.
  EXPECT_EQ(decodeAvi((tmp.path() / "t.avi").string()).streams, 1);
}

}  // namespace
