// A recorder in a process of its own, for tests that kill it while it records.
//   mp4_record_child <path> <fps> [stamped]
// Opens a recording at path, answers "o" on standard output, then reads frames from standard
// input, each as a 4-byte little-endian length, with "stamped" an 8-byte little-endian time stamp
// in microseconds, and that many bytes, and answers "k" after each one is in. A length of 0
// closes the recording ("c") and ends the program.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/Mp4Recorder.h"

namespace {

bool ReadAll(void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n > 0) {
    const ssize_t r = read(0, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

void Answer(char c) {
  if (write(1, &c, 1) != 1) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  const bool stamped = argc == 4;
  skyhop::Mp4Recorder recorder;
  if (recorder.open(argv[1], std::atof(argv[2])) != 1) return 1;
  Answer('o');
  std::vector<uint8_t> frame;
  for (;;) {
    uint8_t len[4];
    if (!ReadAll(len, sizeof len)) return 4;
    const uint32_t n = uint32_t(len[0]) | uint32_t(len[1]) << 8 | uint32_t(len[2]) << 16 | uint32_t(len[3]) << 24;
    if (n == 0) break;
    if (n > (64u << 20)) return 5;
    uint8_t stamp[8] = {};
    if (stamped && !ReadAll(stamp, sizeof stamp)) return 4;
    frame.resize(n);
    if (!ReadAll(frame.data(), n)) return 4;
    if (stamped) {
      uint64_t us = 0;
      for (int i = 7; i >= 0; --i) us = us << 8 | stamp[i];
      recorder.input_at(frame.data(), int32_t(n), 0, us);
    } else {
      recorder.input(frame.data(), int32_t(n), 0);
    }
    Answer('k');
  }
  const int kept = recorder.close();
  Answer('c');
  return kept == 1 ? 0 : 6;
}
