// The program's recorder at the process's file-size limit, as at a full disk: a recording it says
// it keeps until there is room is one that the recovery at a later start finishes once there is
// room, and one it does not say so of is gone or cannot be finished. The limit is process-wide:
// these tests need a binary of their own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/Mp4Finisher.h"
#include "app/Mp4Recorder.h"
#include "app/RecordingRecovery.h"
#include "tests/app/H264Clip.h"
#include "tests/app/H264Units.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace skyhop {
namespace {

namespace fs = std::filesystem;
using skyhop_test::Bytes;
using skyhop_test::Concat;

const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};

// A slice with `pad` bytes of slice data after its header (no zero among them).
Bytes Slice(bool idr, uint32_t frameNum, size_t pad) {
  Bytes s = skyhop_test::MakeSlice(idr, 2, frameNum & 15);
  s.insert(s.end(), pad, 0x55);
  return s;
}

TEST(RecorderAtTheLimit, WhatItSaysItKeepsIsWhatTheRecoveryFinishesOnceThereIsRoom) {
  struct Case {
    const char* what;
    rlim_t limit;
    bool keyFrames;  // the first picture and every 15th one is a key frame; else none is
    Mp4Closed closed;
    bool left;  // the recording stays under its hidden name
    RecoveryResult recovery;
  };
  const Case cases[] = {
      {"the limit before the first fragment", 512, true, Mp4Closed::NotFinished, false, RecoveryResult::Failed},
      {"pictures with key frames", 48 * 1024, true, Mp4Closed::KeptUntilRoom, true, RecoveryResult::Recovered},
      // A leftover is finished only with a key frame in it: the close does not say it is kept.
      {"pictures without a key frame", 48 * 1024, false, Mp4Closed::NotFinished, true,
       RecoveryResult::Unrecoverable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    skyhop_test::TempDir dir;
    const std::string path = (dir.path() / "1200000.mp4").string();
    const std::string hidden = mp4_recording_path(path);
    Mp4Recorder recorder;
    testing::internal::CaptureStderr();
    {
      skyhop_test::FileSizeLimit limit(c.limit);
      ASSERT_EQ(recorder.open(path.c_str(), 15), 1);
      const Bytes first = Concat({skyhop_test::MakeSps(skyhop_test::SpsFields{}), kPps, Slice(c.keyFrames, 0, 400)});
      bool stopped = recorder.input(first.data(), int32_t(first.size()), 0) == 0;
      for (uint32_t k = 1; k < 3000 && !stopped; ++k) {
        const Bytes picture = Slice(c.keyFrames && k % 15 == 0, k, 400);
        stopped = recorder.input(picture.data(), int32_t(picture.size()), 0) == 0;
      }
      EXPECT_TRUE(stopped) << "the recording did not reach the limit";
      EXPECT_EQ(recorder.close(), 0);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorder.closed(), c.closed);
    EXPECT_EQ(recorder.failure(), std::strerror(EFBIG));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(fs::exists(hidden), c.left);
    if (!c.left) continue;
    // A later start, with room.
    std::string placed;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(RecoverRecording(hidden, &placed), c.recovery);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (c.recovery == RecoveryResult::Recovered) {
      EXPECT_EQ(placed, path);
      const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(path);
      EXPECT_TRUE(mp4.ok && !mp4.packets.empty() && !mp4.hasMovieExtends) << "not a finished recording";
      EXPECT_FALSE(fs::exists(hidden));
    }
  }
}

}  // namespace
}  // namespace skyhop
