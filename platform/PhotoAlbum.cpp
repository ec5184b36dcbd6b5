#include "platform/PhotoAlbum.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/GlobalQueue.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace platform {
namespace {

constexpr int kMaxNameTries = 10000;

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string lowerExtension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::string errnoText(const char* what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

bool copyData(int from, int to) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    ssize_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// The album's name for `file`: its stem (never a hidden one) and extension, and from the second
// try on a "_N" suffix.
std::string albumStem(const std::filesystem::path& file) {
  std::string stem = file.stem().string();
  if (stem.empty() || stem[0] == '.') stem = "item" + stem;
  return stem;
}

std::filesystem::path albumName(const std::filesystem::path& dir, const std::string& stem, const std::string& ext,
                                int i) {
  return dir / (i == 0 ? stem + ext : stem + "_" + std::to_string(i) + ext);
}

// Moves `tmp` to the first free name for `stem`+`ext` in `dir`, never replacing a file.
std::filesystem::path placeWithoutReplacing(const std::filesystem::path& tmp, const std::filesystem::path& dir,
                                            const std::string& stem, const std::string& ext, std::string& error) {
  for (int i = 0; i < kMaxNameTries; ++i) {
    const std::filesystem::path target = albumName(dir, stem, ext, i);
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // A file system without no-replace renames: a hard link fails just as safely on a taken name.
      if (::link(tmp.c_str(), target.c_str()) == 0) {
        ::unlink(tmp.c_str());
        return target;
      }
      if (errno == EEXIST) continue;
    }
    error = errnoText("cannot place", target);
    return {};
  }
  error = "no free name for " + stem + ext + " in " + dir.string();
  return {};
}

}  // namespace

bool PhotoAlbum::isVideoCompatible(const std::filesystem::path& file) {
  const std::string ext = lowerExtension(file);
  if (ext != ".mp4" && ext != ".jpg" && ext != ".jpeg") return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

std::filesystem::path PhotoAlbum::copyIntoAlbum(const std::filesystem::path& file, std::string* error) {
  std::string why;
  std::filesystem::path saved;
  [&] {
    Fd src(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (src.get() < 0 || ::fstat(src.get(), &st) != 0) {
      why = errnoText("cannot open", file);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      why = file.string() + " is not a regular file";
      return;
    }
    const std::filesystem::path dir = Paths::album();
    std::string tmpl = (dir / ".incoming-XXXXXX").string();
    Fd dst(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (dst.get() < 0) {
      why = errnoText("cannot create a file in", dir);
      return;
    }
    const std::filesystem::path tmp = tmpl;
    const bool copied =
        copyData(src.get(), dst.get()) && ::fchmod(dst.get(), 0644) == 0 && ::fsync(dst.get()) == 0;
    const int closed = ::close(dst.release());
    if (!copied || closed != 0) {
      why = errnoText("cannot copy", file);
      ::unlink(tmp.c_str());
      return;
    }
    saved = placeWithoutReplacing(tmp, dir, albumStem(file), file.extension().string(), why);
    if (saved.empty()) ::unlink(tmp.c_str());
  }();
  if (saved.empty()) {
    Log("PhotoAlbum: %s", why.c_str());
    if (error) *error = why;
  }
  return saved;
}

std::filesystem::path PhotoAlbum::linkIntoAlbum(const std::filesystem::path& file, std::string* error) {
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::regular) {
    const std::filesystem::path dir = Paths::album();
    const std::string stem = albumStem(file), ext = file.extension().string();
    for (int i = 0; i < kMaxNameTries; ++i) {
      const std::filesystem::path target = albumName(dir, stem, ext, i);
      if (::link(file.c_str(), target.c_str()) == 0) return target;
      if (errno != EEXIST) break;  // another file system, or one without hard links
    }
  }
  return copyIntoAlbum(file, error);
}

std::filesystem::path PhotoAlbum::saveImageFile(const std::filesystem::path& file, std::string* error) {
  return copyIntoAlbum(file, error);
}

void PhotoAlbum::saveVideo(const std::filesystem::path& file, Completion completion) {
  dispatchGlobal([file, completion = std::move(completion)] {
    std::filesystem::path saved;
    std::string error;
    if (!isVideoCompatible(file))
      error = file.string() + " is not a video the album takes";
    else
      saved = copyIntoAlbum(file, &error);
    if (completion) MainQueue::async([completion, saved, error] { completion(saved, error); });
  });
}

}  // namespace platform
