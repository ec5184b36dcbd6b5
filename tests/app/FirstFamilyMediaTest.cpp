/*
 * Checks that FramesFromH264 cuts an Annex B stream into one frame per picture, for a one-slice
 * clip and a four-slice clip. Each frame's type, frame number and pts are checked, and the frames
 * joined back together must equal the stream byte for byte.
 */
#include "tools/modsim/first/FirstFamilyMedia.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/modsim/AnnexB.h"

namespace {

// Counts the slice units in one frame by scanning for the start code 0,0,1. In H.264 the NAL unit
// type is the low five bits of the byte after it, and types 1 (non-IDR) and 5 (IDR) are coded
// slices.
size_t sliceCount(const modsim::Bytes& unit) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      const int type = unit[i + 3] & 0x1f;
      if (type == 1 || type == 5) ++n;
    }
  return n;
}

// Each picture is one frame, whatever number of slices it has; nothing of the clip is lost.
TEST(FirstFamilyMedia, FramesAreWholePictures) {
  struct Case {
    const char* clip;
    size_t slicesPerFrame;
  };
  for (const Case c : {Case{"clip-320x240.h264", 1}, Case{"clip-320x240-slices.h264", 4}}) {
    const modsim::Bytes stream = modsim::readFileBytes(std::string(SKYHOP_CLIP_DIR) + "/" + c.clip);
    ASSERT_FALSE(stream.empty()) << c.clip;
    const auto frames = modsim::FirstFamilyMedia::FramesFromH264(stream, 320, 240, 40000);
    ASSERT_EQ(frames.size(), 50u) << c.clip;  // 50 pictures, 2 s at 25 fps
    modsim::Bytes joined;
    for (size_t i = 0; i < frames.size(); ++i) {
      const modsim::MediaFrame& f = frames[i];
      EXPECT_EQ(sliceCount(f.data), c.slicesPerFrame) << c.clip << " frame " << i;
      EXPECT_EQ(f.type, i % 25 == 0 ? 0xA1 : 0xA0) << c.clip << " frame " << i;  // a key frame every second
      EXPECT_EQ(f.frameNum, static_cast<uint8_t>(i));
      // One pts step is 40000 per 40 ms frame, so frame 2 is 1000 + 80000 = 81000.
      EXPECT_EQ(f.pts, 1000 + 40000 * i);
      joined.insert(joined.end(), f.data.begin(), f.data.end());
    }
    EXPECT_EQ(joined, stream) << c.clip;
  }
}

}  // namespace
