#include "app/DownloadTempFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/NoReplaceRename.h"
#include "platform/FileBytes.h"

namespace skyhop {

namespace {

// An open that keeps finding its file removed or replaced before the lock gives up after this many.
constexpr int kOpenAttempts = 3;

// Whether `path` still names the regular file open on fd: a lock taken on a file that was removed
// or replaced meanwhile guards nothing.
bool StillNamed(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

DownloadTempFile::~DownloadTempFile() { Close(); }

void DownloadTempFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

bool DownloadTempFile::Open(const std::string& path) {
  if (fd_ >= 0 && path == path_) return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
  Close();
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Non-blocking only so that a pipe of that name cannot hold the open; it is refused below.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return false;
    struct stat st {};
    int e = 0;
    if (::fstat(fd, &st) != 0) {
      e = errno;
    } else if (!S_ISREG(st.st_mode)) {
      e = EINVAL;
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      e = errno;
    } else if (!StillNamed(fd, path)) {
      ::close(fd);  // removed or replaced between the open and the lock: again
      continue;
    } else if (::ftruncate(fd, 0) != 0) {
      e = errno;
    } else {
      fd_ = fd;
      path_ = path;
      return true;
    }
    ::close(fd);
    errno = e;
    return false;
  }
  errno = EWOULDBLOCK;
  return false;
}

bool DownloadTempFile::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  return platform::writeAll(fd_, data, n);
}

bool DownloadTempFile::Place(const std::string& wanted, std::string* placed) {
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  // The data is on disk before a name shows the file as complete; the lock is held throughout.
  if (::fdatasync(fd_) != 0 || !rename_to_free_name(path_, wanted, placed)) return false;
  Close();
  return true;
}

void DownloadTempFile::Remove() {
  if (fd_ < 0) return;
  if (StillNamed(fd_, path_)) ::unlink(path_.c_str());
  Close();
}

bool DownloadTempFile::RemoveLeftover(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  const bool removed = ::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(fd, path) && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

}  // namespace skyhop
