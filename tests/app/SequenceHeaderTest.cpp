/*
 * Checks that firstPictureSize reads the picture width and height from a stream's first sequence
 * parameter set. It is tried on recorded clips and on streams built from hand-set fields, and it
 * must return false for a stream with no set, a set cut short, or an empty stream.
 */
#include "tools/modsim/SequenceHeader.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/H264Units.h"

namespace {

using skyhop_test::Bytes;
using skyhop_test::SpsFields;

std::string clip(const char* name) { return std::string(SKYHOP_CLIP_DIR) + "/" + name; }

TEST(SequenceHeader, PictureSizeOfTheFirstParameterSet) {
  SpsFields hd;
  // 80 macroblocks of 16 pixels give 1280 wide, and 45 height units of 16 give 720 high.
  hd.widthMbsMinus1 = 79;
  hd.heightUnitsMinus1 = 44;
  SpsFields high = hd;
  high.profile = 100;
  high.scalingLists = true;
  // 120 × 16 = 1920 wide and 68 × 16 = 1088 high.
  high.widthMbsMinus1 = 119;
  high.heightUnitsMinus1 = 67;
  SpsFields fields = hd;
  // With frameMbsOnly cleared, each height unit spans two macroblock rows, so 18 × 2 × 16 = 576
  // high; the width stays 1280.
  fields.frameMbsOnly = 0;
  fields.heightUnitsMinus1 = 17;
  fields.pocType = 1;
  fields.cycle = 3;
  const Bytes slice = skyhop_test::MakeSlice(true, 3, 0);
  const Bytes hdSps = skyhop_test::MakeSps(hd);
  struct Case {
    const char* what;
    Bytes stream;
    bool ok;
    int width, height;
  };
  const Case cases[] = {
      {"clip 320x240", modsim::readFileBytes(clip("clip-320x240.h264")), true, 320, 240},
      {"clip 640x360 (cropped)", modsim::readFileBytes(clip("clip-640x360.h264")), true, 640, 360},
      {"clip with four slices", modsim::readFileBytes(clip("clip-320x240-slices.h264")), true, 320, 240},
      {"1280x720", skyhop_test::Concat({hdSps, slice}), true, 1280, 720},
      {"high profile with scaling lists", skyhop_test::MakeSps(high), true, 1920, 1088},
      {"field pictures, order type 1", skyhop_test::MakeSps(fields), true, 1280, 576},
      {"no parameter set", slice, false, 0, 0},
      {"cut short", Bytes(hdSps.begin(), hdSps.begin() + 7), false, 0, 0},
      {"empty", {}, false, 0, 0},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(modsim::firstPictureSize(c.stream, &w, &h), c.ok) << c.what;
    // The sizes are compared only for streams expected to parse.
    if (c.ok) {
      EXPECT_EQ(w, c.width) << c.what;
      EXPECT_EQ(h, c.height) << c.what;
    }
  }
}

}  // namespace
