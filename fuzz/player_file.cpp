// A gallery file as the local player opens and plays it: any bytes stored as a video file are
// opened (or refused with a logged reason), and a bounded number of pictures is decoded and
// converted, with the rewind at the end of the file and a seek into the middle, as the player does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "app/GlassesPlayerDecoder.h"
#include "fuzz/fuzz_temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPicturesFromTheStart = 16;
constexpr int kPicturesFromTheMiddle = 8;

fs::path g_dir;

// Reads up to `budget` pictures, converting each; false when the file ended first.
bool Play(skyhop::GlassesPlayerDecoder& d, int& budget) {
  while (budget > 0) {
    --budget;
    if (!d.readOneFrame()) return false;
    if (const platform::ImagePtr img = d.picture()) {
      if (img->width() != d.width() || img->height() != d.height()) std::abort();
      volatile uint8_t last = img->pixels()[static_cast<size_t>(img->stride()) * img->height() - 1];
      (void)last;
    }
    (void)d.positionSeconds();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  g_dir = fuzz_support::MakeRunDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path file = g_dir / "20240101" / "1200000.mp4";
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  skyhop::GlassesPlayerDecoder d;
  if (!d.open(file.string())) return 0;
  if (d.width() <= 0 || d.height() <= 0) std::abort();
  int budget = kPicturesFromTheStart;
  if (!Play(d, budget)) {
    d.seekTime(0);  // the end of the file rewinds to the start
    Play(d, budget);
  }
  budget = kPicturesFromTheMiddle;
  d.seekTime(d.durationSeconds() * 0.5);  // the slider in the middle
  Play(d, budget);
  d.close();
  return 0;
}
