// Records a generated 1080p H.264 clip with the MP4 recorder as fast as it can take the frames,
// and compares with a stream copy of the same clip by the ffmpeg tool, timed in the same run:
//   ffmpeg -f h264 -i clip -c copy out.mp4
// Two clips: one without B-frames (files final as written) and one with them (one re-mux at
// close). The recorder's time includes reading the clip and cutting it into access units (a
// start-code scan), as the copy includes reading and parsing it.
// Usage: bench_mp4_record [seconds of video, default 60] [runs, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/Mp4Recorder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes b(std::filesystem::file_size(path));
  in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  return b;
}

struct Span {
  size_t offset, size;
};

// Access units as a module hands them over: a new one begins at a sequence or picture set, an
// SEI or a delimiter that follows a slice, or at a slice starting at macroblock 0 after a slice.
std::vector<Span> AccessUnits(const Bytes& s) {
  std::vector<Span> aus;
  size_t auStart = 0;
  bool afterSlice = false;
  const uint8_t* p = s.data();
  const size_t n = s.size();
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (p[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
    const size_t unitStart = (i > 0 && p[i - 1] == 0) ? i - 1 : i;
    const int type = p[i + 3] & 0x1F;
    const bool slice = type >= 1 && type <= 5;
    const bool firstMbZero = i + 4 < n && (p[i + 4] & 0x80);
    if (afterSlice && ((slice && firstMbZero) || type == 6 || type == 7 || type == 8 || type == 9)) {
      aus.push_back({auStart, unitStart - auStart});
      auStart = unitStart;
    }
    if (slice) afterSlice = true;
    else if (type == 6 || type == 7 || type == 8 || type == 9) afterSlice = false;
    i += 2;
  }
  if (auStart < n) aus.push_back({auStart, n - auStart});
  return aus;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

struct Result {
  double ffmpegMs, recorderMs, splitMs;
  size_t frames;
};

bool Measure(const std::string& clip, const std::string& dir, int runs, Result* r) {
  std::vector<double> ff, rec, split;
  const std::string copyOut = dir + "/copy.mp4";
  const std::string recOut = dir + "/rec.mp4";
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (!Run("ffmpeg -hide_banner -loglevel error -y -f h264 -i '" + clip + "' -c copy '" + copyOut + "'")) return false;
    ff.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

    t0 = Clock::now();
    const Bytes stream = ReadAll(clip);
    const std::vector<Span> aus = AccessUnits(stream);
    auto t1 = Clock::now();
    skyhop::Mp4Recorder recorder;
    if (recorder.open(recOut.c_str(), 30) != 1) return false;
    for (const Span& au : aus) recorder.input(stream.data() + au.offset, int32_t(au.size), 0);
    if (recorder.close() != 1) return false;
    auto t2 = Clock::now();
    rec.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
    split.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    r->frames = aus.size();
  }
  r->ffmpegMs = Median(ff);
  r->recorderMs = Median(rec);
  r->splitMs = Median(split);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  char tmpl[] = "/tmp/skyhop-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  struct Clip {
    const char* name;
    const char* options;
  } clips[] = {{"no B-frames", "-preset ultrafast -g 30"}, {"2 B-frames", "-preset ultrafast -bf 2 -g 30"}};
  int status = 0;
  for (const Clip& c : clips) {
    const std::string clip = dir + "/clip.h264";
    std::printf("generating %d s of 1920x1080 at 30 fps (%s)...\n", seconds, c.name);
    std::fflush(stdout);
    if (!Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t " +
             std::to_string(seconds) + " -c:v libx264 " + c.options + " -pix_fmt yuv420p -f h264 '" + clip + "'")) {
      std::fprintf(stderr, "cannot generate the clip (is ffmpeg with libx264 installed?)\n");
      status = 1;
      break;
    }
    Result r{};
    if (!Measure(clip, dir, runs, &r)) {
      std::fprintf(stderr, "measurement failed\n");
      status = 1;
      break;
    }
    std::printf("%s: %zu frames, %.1f MB\n", c.name, r.frames, double(std::filesystem::file_size(clip)) / 1e6);
    std::printf("  ffmpeg stream copy      %8.1f ms\n", r.ffmpegMs);
    std::printf("  recorder               %8.1f ms  (of which reading and splitting %.1f ms)\n", r.recorderMs, r.splitMs);
    std::printf("  ratio ffmpeg / recorder %8.2fx   (recorder alone %.2fx)\n", r.ffmpegMs / r.recorderMs,
                r.ffmpegMs / (r.recorderMs - r.splitMs));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
