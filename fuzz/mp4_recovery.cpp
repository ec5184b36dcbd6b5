// The recovery at start given an arbitrary file where a recording in progress would be: it is
// scanned, its rendering offsets worked out again from its samples, and finished into a file of
// its own, or left alone.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/RecordingRecovery.h"

namespace {
std::string g_dir;
std::string g_recording;
std::string g_final;
void RemoveDir() {
  std::remove(g_recording.c_str());
  std::remove(g_final.c_str());
  rmdir(g_dir.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/skyhop-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_dir = tmpl;
  g_recording = g_dir + "/.rec.recording";
  g_final = g_dir + "/rec.mp4";
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_recording.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  std::string placed;
  skyhop::RecoverRecording(g_recording, &placed);
  std::remove(g_recording.c_str());
  std::remove(g_final.c_str());
  return 0;
}
