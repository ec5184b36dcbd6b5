#pragma once
// A folder of the fuzz run's own for targets that read their input as a file: made once, removed
// with everything in it when the run ends. Memory-backed where the system has such a folder, so
// that targets whose code synchronises every write stay fast.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

namespace fuzz_support {

inline std::filesystem::path& RunDir() {
  static std::filesystem::path dir;
  return dir;
}

inline void RemoveRunDir() {
  std::error_code ec;
  std::filesystem::remove_all(RunDir(), ec);
}

inline const std::filesystem::path& MakeRunDir() {
  std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/skyhop-fuzz-XXXXXX" : "/tmp/skyhop-fuzz-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) std::abort();
  RunDir() = tmpl;
  std::atexit(RemoveRunDir);
  return RunDir();
}

}  // namespace fuzz_support
