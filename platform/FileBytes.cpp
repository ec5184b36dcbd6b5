/*
 * Reads a regular file whole with a size cap, and writes a file by syncing a hidden temporary in
 * the same folder and renaming it over the target, then syncing the folder. writeAll and
 * syncFolder are also used directly, and syncFolder can be made to fail through a hook that tests
 * install. stillNamed checks whether a path still names an open descriptor's file.
 */
#include "platform/FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

#include "platform/UniqueFd.h"

namespace platform {
namespace {

bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

std::mutex g_syncFaultMutex;
// Read and replaced only while g_syncFaultMutex is held.
std::function<int(const std::filesystem::path&)> g_syncFault;

// The errno the test hook asks syncFolder to fail with for `dir`, or 0.
int syncFault(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> lock(g_syncFaultMutex);
  return g_syncFault ? g_syncFault(dir) : 0;
}

}  // namespace

FileRead readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  // On every failure out is emptied and the message is prefixed with the path.
  auto failed = [&](FileRead why, const std::string& text) {
    out.clear();
    if (error) *error = path + ": " + text;
    return why;
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and O_NOCTTY keeps a terminal
  // from becoming the controlling one; the file type is checked next.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  // A missing file is reported as Missing, distinct from other open failures.
  if (f.get() < 0) return failed(errno == ENOENT ? FileRead::Missing : FileRead::Failed, std::strerror(errno));
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return failed(FileRead::Failed, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return failed(FileRead::NotRegular, "not a regular file");
  // A regular file: its reads wait for the disk as reads do.
  const int flags = ::fcntl(f.get(), F_GETFL);
  if (flags < 0 || ::fcntl(f.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return failed(FileRead::Failed, std::strerror(errno));
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return failed(FileRead::TooLarge, "file too large");
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(f.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(FileRead::Failed, std::strerror(errno));
    // out is trimmed to got below. If the file grew, only the size fstat reported is read.
    if (n == 0) break;  // the file shrank while we read it
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return FileRead::Read;
}

bool readFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out, std::string* error) {
  return readRegularFile(path, maxBytes, out, error) == FileRead::Read;
}

std::string writeSyncedTemporary(const std::string& path, const uint8_t* data, size_t size) {
  // A hidden name in the same folder, which no listing filter matches.
  const size_t slash = path.rfind('/');
  // "a/b.txt" gives "a/.partial.XXXXXX"; a bare name gives a temporary in the current folder.
  std::string tmp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".partial.XXXXXX";
  // mkostemp fills in the Xs in place and creates the file exclusively; fchmod then widens its
  // mode to 0644, and its result is not checked.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::string();
  ::fchmod(fd, 0644);
  // Keeps the first error, still closes, and restores errno after unlink so the caller's strerror
  // reports the original cause.
  int err = writeAll(fd, data, size) ? 0 : errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    errno = err;
    return std::string();
  }
  return tmp;
}

bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size, std::string* error) {
  const std::string tmp = writeSyncedTemporary(path, data, size);
  if (tmp.empty()) return fail(error, path + ": " + std::strerror(errno));
  // The temporary lives in the target's folder, so the rename stays on one filesystem and replaces
  // the target in one step.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return fail(error, path + ": " + std::strerror(err));
  }
  // The folder sync makes the rename durable. Its result is not checked, so the write counts as
  // done either way.
  syncFolder(std::filesystem::path(path).parent_path());
  return true;
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write of 0 bytes with data left becomes EIO, so callers always get an errno.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool syncFolder(const std::filesystem::path& dir) {
  if (const int e = syncFault(dir); e != 0) {
    errno = e;
    return false;
  }
  // A bare file name has an empty parent, which here means the current folder.
  UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

void setSyncFolderFaultForTests(std::function<int(const std::filesystem::path& dir)> fault) {
  std::lock_guard<std::mutex> lock(g_syncFaultMutex);
  g_syncFault = std::move(fault);
}

// Compares the device and inode held by fd with what path names now. lstat means a symlink at path
// is compared itself, not its target.
bool stillNamed(int fd, const std::filesystem::path& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace platform
