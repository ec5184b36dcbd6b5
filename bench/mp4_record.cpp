// Records a generated 1080p H.264 clip with the MP4 recorder as fast as it can take the frames,
// and compares with a stream copy of the same clip by the ffmpeg tool, timed in the same run:
//   ffmpeg -f h264 -i clip -c copy out.mp4
// Two clips: one without B-frames and one with them (rendering offsets in the index). The
// recorder's time includes reading the clip and cutting it into access units (a start-code
// scan), as the copy includes reading and parsing it; the clip is mapped, not copied.
//
// Then the time close takes (the last fragment, the index, the syncs and the rename) for the
// clip's 60 s and for 10 min (the clip fed ten times over), against a plain copy of the same
// recorded file: what a close that rewrote the file would cost at the least.
//
// The clips are generated once with the ffmpeg tool (libx264) into the build folder's
// benchclips (or a temporary folder) and kept there; they are not part of the repository.
// Usage: bench_mp4_record [runs, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Mp4Recorder.h"

#ifndef SKYHOP_BENCH_CLIP_DIR
#define SKYHOP_BENCH_CLIP_DIR ""
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClipSeconds = 60;
constexpr int kLongRepeats = 10;
constexpr double kFps = 30;

double MsSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The clip in memory: mapped from the page cache, as frames come to the recorder already in
// memory; mapping it costs no copy and no clearing of fresh pages, which on a loaded machine
// would cost more than the recording itself.
class Clip {
 public:
  ~Clip() { Unmap(); }
  bool Map(const std::string& path) {
    Unmap();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) {
        data_ = static_cast<const uint8_t*>(p);
        size = size_t(st.st_size);
      }
    }
    ::close(fd);
    return data_ != nullptr;
  }
  const uint8_t* data() const { return data_; }
  size_t size = 0;

 private:
  void Unmap() {
    if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size);
    data_ = nullptr;
    size = 0;
  }
  const uint8_t* data_ = nullptr;
};

struct Span {
  size_t offset, size;
};

// Access units as a module hands them over: a new one begins at a sequence or picture set, an
// SEI or a delimiter that follows a slice, or at a slice starting at macroblock 0 after a slice.
std::vector<Span> AccessUnits(const Clip& s) {
  std::vector<Span> aus;
  size_t auStart = 0;
  bool afterSlice = false;
  const uint8_t* p = s.data();
  const size_t n = s.size;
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

// Records the clip `repeats` times over; the time of everything, and of close alone.
bool Record(const Clip& stream, const std::vector<Span>& aus, int repeats, const std::string& out, double* closeMs) {
  std::filesystem::remove(out);
  skyhop::Mp4Recorder recorder;
  if (recorder.open(out.c_str(), kFps) != 1) return false;
  for (int r = 0; r < repeats; ++r) {
    for (const Span& au : aus) recorder.input(stream.data() + au.offset, int32_t(au.size), 0);
  }
  const auto t = Clock::now();
  if (recorder.close() != 1) return false;
  *closeMs = MsSince(t);
  return true;
}

struct Result {
  double ffmpegMs = 0, recorderMs = 0, splitMs = 0, closeMs = 0, copyMs = 0;
  double longCloseMs = 0, longCopyMs = 0;
  size_t frames = 0;
  uint64_t bytes = 0, longBytes = 0;
};

// A plain copy of a recorded file, from the page cache like the close's own reads.
double CopyMs(const std::string& from, const std::string& to) {
  std::filesystem::remove(to);
  const auto t = Clock::now();
  std::filesystem::copy_file(from, to);
  const double ms = MsSince(t);
  std::filesystem::remove(to);
  return ms;
}

bool Measure(const std::string& clip, const std::string& dir, int runs, Result* r) {
  std::vector<double> ff, rec, split, close, copy;
  const std::string copyOut = dir + "/copy.mp4";
  const std::string recOut = dir + "/rec.mp4";
  Clip stream;
  std::vector<Span> aus;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    if (!Run("ffmpeg -hide_banner -loglevel error -y -f h264 -i '" + clip + "' -c copy '" + copyOut + "'")) return false;
    ff.push_back(MsSince(t0));
    std::filesystem::remove(copyOut);

    t0 = Clock::now();
    if (!stream.Map(clip)) return false;
    aus = AccessUnits(stream);
    split.push_back(MsSince(t0));
    double closeMs = 0;
    if (!Record(stream, aus, 1, recOut, &closeMs)) return false;
    rec.push_back(MsSince(t0));
    close.push_back(closeMs);
    copy.push_back(CopyMs(recOut, dir + "/rec-copy.mp4"));
    r->frames = aus.size();
    r->bytes = std::filesystem::file_size(recOut);
  }
  r->ffmpegMs = Median(ff);
  r->recorderMs = Median(rec);
  r->splitMs = Median(split);
  r->closeMs = Median(close);
  r->copyMs = Median(copy);
  // Ten minutes: the clip ten times over (each pass begins with a key frame).
  if (!Record(stream, aus, kLongRepeats, recOut, &r->longCloseMs)) return false;
  r->longBytes = std::filesystem::file_size(recOut);
  r->longCopyMs = CopyMs(recOut, dir + "/rec-copy.mp4");
  std::filesystem::remove(recOut);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/skyhop-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  std::string clipDir = SKYHOP_BENCH_CLIP_DIR;
  if (clipDir.empty()) clipDir = dir;
  std::filesystem::create_directories(clipDir);
  struct Source {
    const char* name;
    const char* file;
    const char* options;
  } clips[] = {{"no B-frames", "rec-1080p-nob.h264", "-preset ultrafast -g 30"},
               {"2 B-frames", "rec-1080p-2b.h264", "-preset ultrafast -bf 2 -g 30"}};
  int status = 0;
  for (const Source& c : clips) {
    const std::string clip = clipDir + "/" + c.file;
    if (!std::filesystem::exists(clip)) {
      std::printf("generating %d s of 1920x1080 at 30 fps (%s)...\n", kClipSeconds, c.name);
      std::fflush(stdout);
      if (!Run("ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t " +
               std::to_string(kClipSeconds) + " -c:v libx264 " + c.options + " -pix_fmt yuv420p -f h264 '" + clip +
               ".tmp' && mv '" + clip + ".tmp' '" + clip + "'")) {
        std::fprintf(stderr, "cannot generate the clip (is ffmpeg with libx264 installed?)\n");
        status = 1;
        break;
      }
    }
    Result r;
    if (!Measure(clip, dir, runs, &r)) {
      std::fprintf(stderr, "measurement failed\n");
      status = 1;
      break;
    }
    std::printf("%s: %zu frames, %.1f MB\n", c.name, r.frames, double(std::filesystem::file_size(clip)) / 1e6);
    std::printf("  ffmpeg stream copy      %8.1f ms\n", r.ffmpegMs);
    std::printf("  recorder               %8.1f ms  (of which reading and splitting %.1f ms, close %.1f ms)\n",
                r.recorderMs, r.splitMs, r.closeMs);
    std::printf("  ratio ffmpeg / recorder %8.2fx   (recorder alone %.2fx)\n", r.ffmpegMs / r.recorderMs,
                r.ffmpegMs / (r.recorderMs - r.splitMs));
    std::printf("  close, %3d s  (%6.1f MB) %8.1f ms   copying that file %8.1f ms: %.1fx\n", kClipSeconds,
                double(r.bytes) / 1e6, r.closeMs, r.copyMs, r.copyMs / r.closeMs);
    std::printf("  close, %3d min (%6.1f MB) %8.1f ms   copying that file %8.1f ms: %.1fx\n",
                kClipSeconds * kLongRepeats / 60, double(r.longBytes) / 1e6, r.longCloseMs, r.longCopyMs,
                r.longCopyMs / r.longCloseMs);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return status;
}
