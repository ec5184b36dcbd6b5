#include "app/DownloadTempFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/FileBytes.h"
#include "platform/NoReplaceRename.h"

namespace skyhop {

namespace {

// An open that keeps finding its file removed or replaced before the lock gives up after this many.
constexpr int kOpenAttempts = 3;

bool IsRegularFile(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

DownloadTempFile::~DownloadTempFile() { Close(); }

void DownloadTempFile::Close() {
  fd_.reset();
  path_.clear();
}

bool DownloadTempFile::Open(const std::string& path) {
  if (isOpen() && path == path_) return ::ftruncate(fd_.get(), 0) == 0 && ::lseek(fd_.get(), 0, SEEK_SET) == 0;
  Close();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Non-blocking only so that a pipe of that name cannot hold the open; it is refused below.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
    if (fd.get() < 0) return false;
    struct stat st {};
    int e = 0;
    if (::fstat(fd.get(), &st) != 0) {
      e = errno;
    } else if (!S_ISREG(st.st_mode)) {
      e = EINVAL;
    } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      e = errno;
    } else if (!platform::stillNamed(fd.get(), path)) {
      continue;  // removed or replaced between the open and the lock: again
    } else if (::ftruncate(fd.get(), 0) != 0) {
      e = errno;
    } else {
      fd_ = std::move(fd);
      path_ = path;
      return true;
    }
    fd.reset();
    errno = e;
    return false;
  }
  errno = EWOULDBLOCK;
  return false;
}

bool DownloadTempFile::Write(const uint8_t* data, size_t n) {
  if (!isOpen()) {
    errno = EBADF;
    return false;
  }
  return platform::writeAll(fd_.get(), data, n);
}

bool DownloadTempFile::Place(const std::string& wanted, std::string* placed, std::string* notSynced) {
  if (notSynced != nullptr) notSynced->clear();
  if (!isOpen()) {
    errno = EBADF;
    return false;
  }
  // The data is on disk before a name shows the file as complete; the lock is held throughout.
  if (::fdatasync(fd_.get()) != 0) return false;
  std::string name;
  if (!platform::rename_to_free_name(path_, wanted, &name)) {
    if (name.empty()) return false;
    // In place with its data on disk, but a power cut may still undo the name: the download is
    // kept, and that is said.
    const std::string why = platform::folder_not_synced(errno);
    std::fprintf(stderr, "download %s: %s\n", name.c_str(), why.c_str());
    if (notSynced != nullptr) *notSynced = why;
  }
  if (placed != nullptr) *placed = name;
  Close();
  return true;
}

void DownloadTempFile::Remove() {
  if (!isOpen()) return;
  // fd_ is a regular file: Open refuses any other.
  if (platform::stillNamed(fd_.get(), path_)) ::unlink(path_.c_str());
  Close();
}

bool DownloadTempFile::RemoveLeftover(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return false;
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && IsRegularFile(fd.get()) && platform::stillNamed(fd.get(), path) &&
         ::unlink(path.c_str()) == 0;
}

}  // namespace skyhop
