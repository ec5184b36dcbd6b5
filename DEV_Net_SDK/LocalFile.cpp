/*
 * Reads a caller's file whole within size bounds, and writes a file under a temporary name that
 * replaces the target only on Commit. ReadLocalFile checks type and size with fstat on the
 * descriptor it opened, then reads exactly that size. LocalFileWriter runs Open, any number of
 * Writes, then Commit; destroyed while its temporary file is still open, it removes that file.
 */
#include "DEV_Net_SDK/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace devnet {

LocalFileResult ReadLocalFile(const char* path, uint64_t minBytes, uint64_t maxBytes, std::vector<uint8_t>* out) {
  // out must be non-null; it is emptied before any check, so no failure leaves earlier bytes in
  // it.
  out->clear();
  if (path == nullptr || path[0] == '\0') return LocalFileResult::kOpenFailed;
  // Non-blocking open, so a FIFO cannot stall the caller before the type check.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return LocalFileResult::kOpenFailed;
  struct stat st {};
  LocalFileResult r = LocalFileResult::kOk;
  if (fstat(fd, &st) != 0) {
    r = LocalFileResult::kOpenFailed;
  } else if (S_ISDIR(st.st_mode)) {
    r = LocalFileResult::kOpenFailed;
  } else if (!S_ISREG(st.st_mode)) {
    r = LocalFileResult::kNotRegular;
  } else if (static_cast<uint64_t>(st.st_size) < minBytes) {
    r = LocalFileResult::kTooShort;
  } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    r = LocalFileResult::kTooLarge;
  }
  if (r == LocalFileResult::kOk) {
    const size_t size = static_cast<size_t>(st.st_size);
    try {
      out->resize(size);
    } catch (const std::bad_alloc&) {
      r = LocalFileResult::kTooLarge;
    }
    size_t got = 0;
    while (r == LocalFileResult::kOk && got < size) {
      const ssize_t n = read(fd, out->data() + got, size - got);
      // A read of 0 before size bytes arrived means the file shrank after fstat; bytes appended
      // after fstat are never read.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) r = LocalFileResult::kTruncated;  // shrank under us, or a read error
      else got += static_cast<size_t>(n);
    }
  }
  close(fd);
  if (r != LocalFileResult::kOk) {
    // shrink_to_fit also gives back the memory of a large read that failed part way.
    out->clear();
    out->shrink_to_fit();
  }
  return r;
}

const char* LocalFileResultText(LocalFileResult r) {
  switch (r) {
    case LocalFileResult::kOk: return "ok";
    case LocalFileResult::kOpenFailed: return "cannot be opened";
    case LocalFileResult::kNotRegular: return "not a regular file";
    case LocalFileResult::kTooShort: return "too short";
    case LocalFileResult::kTooLarge: return "too large";
    case LocalFileResult::kTruncated: return "truncated while read";
  }
  return "";
}

LocalFileWriter::~LocalFileWriter() {
  if (fd_ >= 0) {
    close(fd_);
    unlink(temp_.data());
  }
}

bool LocalFileWriter::Open(const char* path) {
  if (fd_ >= 0 || path == nullptr || path[0] == '\0') return false;
  const size_t n = std::strlen(path);
  // Both names stay NUL-terminated: target_ copies the terminator, and temp_ gets one from sizeof
  // kSuffix, which counts the suffix's own NUL.
  target_.assign(path, path + n + 1);
  static const char kSuffix[] = ".XXXXXX";
  temp_.assign(path, path + n);
  temp_.insert(temp_.end(), kSuffix, kSuffix + sizeof kSuffix);
  fd_ = mkostemp(temp_.data(), O_CLOEXEC);
  return fd_ >= 0;
}

bool LocalFileWriter::Write(const uint8_t* data, size_t n) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = write(fd_, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  // written_ grows only once all n bytes went out; a failed Write may still leave part of them in
  // the file.
  written_ += n;
  return true;
}

bool LocalFileWriter::Commit() {
  if (fd_ < 0) return false;
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  // Whether the close or the rename fails, the temporary file is removed and an earlier target
  // file stays as it was.
  if (!closed || rename(temp_.data(), target_.data()) != 0) {
    unlink(temp_.data());
    return false;
  }
  return true;
}

}  // namespace devnet
