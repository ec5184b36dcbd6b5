#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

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

}  // namespace
