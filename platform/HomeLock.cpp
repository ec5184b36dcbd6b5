#include "platform/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/FileBytes.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

constexpr const char* kLockName = "home.lock";

HomeLock outcome(HomeLock::Result result, const std::filesystem::path& file, std::string reason = {}) {
  HomeLock lock;
  lock.result = result;
  lock.file = file;
  lock.reason = std::move(reason);
  return lock;
}

}  // namespace

HomeLock HomeLock::take(const std::filesystem::path& home) {
  const std::filesystem::path file = home / kLockName;
  // A lock file someone replaced between our open and our flock guards nothing: open it again.
  constexpr int kTries = 3;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // Never waits (a FIFO without a writer opens at once) and never follows a link.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (fd.get() < 0) {
      const int err = errno;
      if (err == ELOOP) return outcome(Result::NotAFile, file, "a link, not a regular file");
      if (err == EISDIR) return outcome(Result::NotAFile, file, "a folder, not a regular file");
      if (err == ENXIO || err == ENODEV) return outcome(Result::NotAFile, file, "not a regular file");
      return outcome(Result::NotLockable, file, std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return outcome(Result::NotLockable, file, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return outcome(Result::NotAFile, file, "not a regular file");
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      if (err == EWOULDBLOCK) return outcome(Result::InUse, file, "held by another process");
      return outcome(Result::NotLockable, file, std::strerror(err));
    }
    if (!stillNamed(fd.get(), file)) continue;
    // Held to the end of the process: the descriptor is never closed.
    fd.release();
    return outcome(Result::Held, file);
  }
  return outcome(Result::NotLockable, file, "replaced while it was being locked");
}

}  // namespace platform
