#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace skyhop_test {

// While it lives, `dir` lets no entry be made in it or removed from it (mode r-x) for a thread
// whose mode is not overridden (not root, or within an OwnerAccessOnly); writable again at the
// end, so that its temporary folder can be removed.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path dir) : dir_(std::move(dir)) { ::chmod(dir_.c_str(), 0555); }
  ~ReadOnlyFolder() { ::chmod(dir_.c_str(), 0755); }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Whether the calling thread is refused now: a probe entry that cannot be made (or, made, is
  // removed again).
  bool refused() const {
    const std::filesystem::path probe = dir_ / ".probe";
    if (::mkdir(probe.c_str(), 0700) == 0) {
      ::rmdir(probe.c_str());
      return false;
    }
    return errno == EACCES;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace skyhop_test
