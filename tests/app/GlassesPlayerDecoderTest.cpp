#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/GlassesPlayerDecoder.h"
#include "tests/support/TempDir.h"

using skyhop::GlassesPlayerDecoder;

namespace {

std::mutex g_logMutex;
std::string g_log;
void captureLog(void*, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  const int n = std::vsnprintf(line, sizeof line, fmt, vl);
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.append(line, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

class PlayerDecoder : public testing::Test {
 protected:
  void SetUp() override { av_log_set_callback(captureLog); }
  void TearDown() override { av_log_set_callback(av_log_default_callback); }

  // Runs the ffmpeg tool quietly in the temporary folder.
  bool ffmpeg(const std::string& args) {
    const std::string cmd = "cd \"" + tmp.str() + "\" && ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
    return std::system(cmd.c_str()) == 0;
  }
  // One second of a 32x24 H.264 clip at 5 fps in `pixFmt`, as an Annex B stream.
  bool clip(const std::string& name, const std::string& pixFmt) {
    return ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=5 -t 1 -c:v libx264 -preset ultrafast -pix_fmt " + pixFmt +
                  " -bsf:v h264_mp4toannexb " + name);
  }

  skyhop_test::TempDir tmp;
};

// A card recording whose stream lacks its parameter sets has no known pixel format: the open
// is refused with its message (the converter would abort the program).
TEST_F(PlayerDecoder, AStreamWithoutParameterSetsIsRefused) {
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=5 -t 0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                     "-bsf:v filter_units=remove_types=7-8 cut.avi"));
  GlassesPlayerDecoder d;
  EXPECT_FALSE(d.open((tmp.path() / "cut.avi").string()));
  std::lock_guard<std::mutex> lock(g_logMutex);
  EXPECT_NE(g_log.find("Cannot open video decoder\n"), std::string::npos) << g_log;
}

// A stream that changes its pixel format: pictures of the format the file opened with are
// converted, the others are not read with the wrong plane layout.
TEST_F(PlayerDecoder, PicturesInAnotherPixelFormatAreNotConverted) {
  ASSERT_TRUE(clip("a.h264", "yuv444p"));
  ASSERT_TRUE(clip("b.h264", "yuv420p"));
  ASSERT_EQ(std::system(("cd \"" + tmp.str() + "\" && cat a.h264 b.h264 > ab.h264").c_str()), 0);
  ASSERT_TRUE(ffmpeg("-r 5 -i ab.h264 -c copy ab.mp4"));
  GlassesPlayerDecoder d;
  ASSERT_TRUE(d.open((tmp.path() / "ab.mp4").string()));
  EXPECT_EQ(d.width(), 32);
  int converted = 0, pictures = 0;
  while (d.readOneFrame() && pictures < 100) {
    ++pictures;
    if (const platform::ImagePtr img = d.picture()) {
      ++converted;
      EXPECT_EQ(img->width(), 32);
      EXPECT_EQ(img->height(), 24);
    }
  }
  EXPECT_EQ(pictures, 10);
  EXPECT_EQ(converted, 5);
}

// A stream that changes its picture size (two encodes one after the other, copied into an MP4
// with their parameter sets in band): every picture is converted at its own size.
TEST_F(PlayerDecoder, PicturesOfAChangedSizeAreConvertedAtTheirOwnSize) {
  ASSERT_TRUE(clip("a.h264", "yuv420p"));
  ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc2=size=48x32:rate=5 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
                     "-bsf:v h264_mp4toannexb b.h264"));
  ASSERT_EQ(std::system(("cd \"" + tmp.str() + "\" && cat a.h264 b.h264 a.h264 > aba.h264").c_str()), 0);
  ASSERT_TRUE(ffmpeg("-r 5 -i aba.h264 -c copy aba.mp4"));
  GlassesPlayerDecoder d;
  ASSERT_TRUE(d.open((tmp.path() / "aba.mp4").string()));
  std::vector<std::pair<int, int>> sizes;
  while (d.readOneFrame() && sizes.size() < 100) {
    const platform::ImagePtr img = d.picture();
    ASSERT_NE(img, nullptr) << sizes.size();
    sizes.emplace_back(img->width(), img->height());
    EXPECT_EQ(std::make_pair(d.width(), d.height()), sizes.back());
  }
  ASSERT_EQ(sizes.size(), 15u);
  for (size_t k = 0; k < sizes.size(); ++k)
    EXPECT_EQ(sizes[k], k >= 5 && k < 10 ? std::make_pair(48, 32) : std::make_pair(32, 24)) << k;
}

// The position in whole seconds for extreme time bases of a crafted file: exact where the
// product pts × num leaves 64 bits, truncated like the plain quotient, held to the int64 range.
TEST(PlayerPosition, ExtremeTimeBasesGiveTheExactTruncatedSeconds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  constexpr int kIntMax = std::numeric_limits<int>::max(), kIntMin = std::numeric_limits<int>::min();
  struct Case {
    int64_t pts;
    int num, den;
    int64_t seconds;
  };
  const Case cases[] = {
      {3725 * 90000LL + 89999, 1, 90000, 3725},             // an ordinary file: truncated
      {-59, 1, 60, 0},                                       // toward zero, as the plain quotient
      {1LL << 40, kIntMax, 1 << 30, (1LL << 10) * kIntMax},  // pts × num needs 71 bits
      {-(1LL << 62), 3, 4, -3 * (1LL << 60)},                // 64 bits and a sign
      {kMax, kIntMax, kIntMax, kMax},
      {kMax, 1, kIntMax, kMax / kIntMax},
      {kMin, kIntMax, kIntMax, kMin},
      {kMax, kIntMax, 1, kMax},  // beyond the range: held to it
      {kMin, kIntMax, 1, kMin},
      {kMin, kIntMin, 1, kMax},
      {kMax, kIntMin, kIntMax, kMin},
      {12345, 1, 0, 0},  // no time base
      {12345, 1, -25, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GlassesPlayerDecoder::secondsOf(c.pts, c.num, c.den), c.seconds)
        << c.pts << " x " << c.num << " / " << c.den;
}

}  // namespace
