// The recorder fed arbitrary frames into a real MP4 file. Input: a byte giving the frame rate (its
// top bit set: the frames come with time stamps), then frames, each a 2-byte big-endian length,
// with time stamps a 4-byte big-endian stamp in milliseconds, and that many bytes (a frame's kind
// is its length's top bit: audio when set).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "app/Mp4Finisher.h"
#include "app/Mp4Recorder.h"

namespace {
std::string g_dir;
std::string g_path;
void RemoveDir() {
  std::remove(g_path.c_str());
  std::remove(skyhop::mp4_recording_path(g_path).c_str());
  rmdir(g_dir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  char tmpl[] = "/tmp/skyhop-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  g_path = g_dir + "/rec.mp4";
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static skyhop::Mp4Recorder recorder;
  const double fps = 1 + data[0] % 60;
  const bool stamped = (data[0] & 0x80) != 0;
  if (recorder.open(g_path.c_str(), fps) != 1) std::abort();
  size_t p = 1;
  while (p + 2 <= size) {
    const size_t header = size_t(data[p]) << 8 | data[p + 1];
    const int kind = (header & 0x8000) ? 1 : 0;
    size_t len = header & 0x7FFF;
    p += 2;
    uint64_t stamp = 0;
    if (stamped) {
      if (size - p < 4) break;
      stamp = (uint64_t(data[p]) << 24 | uint64_t(data[p + 1]) << 16 | uint64_t(data[p + 2]) << 8 | data[p + 3]) * 1000;
      p += 4;
    }
    if (len > size - p) len = size - p;
    // A frame in a buffer of its own, so that a read past it is caught.
    std::vector<uint8_t> frame(data + p, data + p + len);
    const uint8_t* bytes = frame.empty() ? nullptr : frame.data();
    if (stamped)
      recorder.input_at(bytes, int32_t(frame.size()), kind, stamp);
    else
      recorder.input(bytes, int32_t(frame.size()), kind);
    p += len;
  }
  recorder.close();
  // The next input records under the same name again.
  std::remove(g_path.c_str());
  return 0;
}
