#include "platform/AlbumSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

bool isDayFolder(const std::string& name) {
  if (name.size() != 8) return false;
  for (const char c : name)
    if (c < '0' || c > '9') return false;
  return true;
}

// The names on the way from `root` to `path` (both plain text), or none when `path` is not below
// `root` or takes a step that is not a plain name.
std::vector<std::string> namesBelow(const std::string& root, const std::string& path) {
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') return {};
  std::vector<std::string> names;
  for (size_t at = root.size() + 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (name.empty() || name == "." || name == "..") return {};
    names.push_back(std::move(name));
    at = end + 1;
  }
  return names;
}

// Whether the names below Documents lead to a file in a folder the program records or downloads
// into.
bool inRecordedFolders(const std::vector<std::string>& names) {
  if (names.size() < 2 || names.size() > 3 || (names[0] != "Image" && names[0] != "Video")) return false;
  return names.size() == 2 || isDayFolder(names[1]) || (names[0] == "Video" && names[1] == "Download");
}

bool isLink(int dirFd, const char* name) {
  struct stat st {};
  return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Whether the folder open on `dirFd` holds no entry, as a mount point whose disk is away does;
// a folder that cannot be read counts as holding none.
bool holdsNothing(int dirFd) {
  UniqueFd own(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::unique_ptr<DIR, int (*)(DIR*)> d(own.get() >= 0 ? ::fdopendir(own.get()) : nullptr, ::closedir);
  if (!d) return true;
  own.release();  // the stream owns it now
  while (const dirent* entry = ::readdir(d.get()))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return false;
  return true;
}

// Whether `name` missing from the folder open on `dirFd` (not open: Documents itself is missing)
// says that a disk is away rather than that the file is gone: the name is a link to nowhere, or
// the folder holds nothing (its mount point left empty). What is missing from a folder that holds
// other entries is gone.
bool missingWithItsDisk(int dirFd, const std::string& name) {
  return dirFd < 0 || isLink(dirFd, name.c_str()) || holdsNothing(dirFd);
}

// Not in every kernel's header.
constexpr uint32_t kConfigFsMagic = 0x62656570;
constexpr uint32_t kFuseCtlMagic = 0x65735543;
constexpr uint32_t kMqueueMagic = 0x19800202;     // message queues
constexpr uint32_t kNfsdMagic = 0x6e667364;       // the network file server's controls
constexpr uint32_t kFunctionFsMagic = 0xa647361;  // a USB gadget's functions

// The kernel's views: a deny list, so that any file system that stores files (a disk, a share,
// tmpfs) is taken.
constexpr uint32_t kKernelViews[] = {
    PROC_SUPER_MAGIC,     SYSFS_MAGIC,           DEBUGFS_MAGIC,        TRACEFS_MAGIC,      CGROUP_SUPER_MAGIC,
    CGROUP2_SUPER_MAGIC,  SECURITYFS_MAGIC,      BPF_FS_MAGIC,         DEVPTS_SUPER_MAGIC, PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,       SELINUX_MAGIC,         SMACK_MAGIC,          AAFS_MAGIC,         BINFMTFS_MAGIC,
    RDTGROUP_SUPER_MAGIC, USBDEVICE_SUPER_MAGIC, OPENPROM_SUPER_MAGIC, NSFS_MAGIC,         kConfigFsMagic,
    kFuseCtlMagic,        kMqueueMagic,          kNfsdMagic,           kFunctionFsMagic,
};

}  // namespace

bool mayPassBehindLink(int error) {
  return error == ENOENT || error == EACCES || error == ENOTCONN || error == EIO || error == ESTALE ||
         error == ENOMEDIUM || error == ETIMEDOUT || error == EHOSTDOWN;
}

bool onKernelView(int fd, int* error) {
  struct statfs fsInfo {};
  *error = ::fstatfs(fd, &fsInfo) == 0 ? 0 : errno;
  if (*error != 0) return false;
  for (const long magic : kKernelViews)
    if (static_cast<uint32_t>(fsInfo.f_type) == magic) return true;
  return false;
}

AlbumSource openAlbumSource(const fs::path& documentsDir, const fs::path& source) {
  AlbumSource out;
  std::error_code ec;
  std::string root = fs::absolute(documentsDir, ec).lexically_normal().string();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const std::string path = source.string();
  const std::vector<std::string> names = ec ? std::vector<std::string>() : namesBelow(root, path);
  if (!inRecordedFolders(names)) {
    out.why = path + " is not in a folder the program records or downloads into";
    return out;
  }
  // The folders on the way are the user's to arrange: a link to a folder elsewhere (a Video
  // folder moved to another disk, or Documents itself) is followed. The file itself is the
  // program's own and never a link.
  bool throughLink = isLink(AT_FDCWD, root.c_str());
  int e = 0;
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) e = errno;
  // A step that fails leaves `dir` at the folder it was taken in.
  std::string failedName;
  for (size_t i = 0; e == 0 && i + 1 < names.size(); ++i) {
    throughLink = throughLink || isLink(dir.get(), names[i].c_str());
    UniqueFd next(::openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (next.get() < 0) {
      e = errno;
      failedName = names[i];
      break;
    }
    dir = std::move(next);
  }
  const bool reachedFile = e == 0;
  if (reachedFile) {
    // Anything but a regular file is refused unopened: opening a device can act on it.
    struct stat seen {};
    if (::fstatat(dir.get(), names.back().c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(seen.st_mode) &&
        !S_ISLNK(seen.st_mode)) {
      out.why = path + " is not a regular file";
      return out;
    }
    out.fd = UniqueFd(
        ::openat(dir.get(), names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (out.fd.get() < 0) {
      e = errno;
      failedName = names.back();
    }
  }
  struct stat st {};
  if (e == 0 && ::fstat(out.fd.get(), &st) != 0) e = errno;
  const bool kernelView = e == 0 && S_ISREG(st.st_mode) && onKernelView(out.fd.get(), &e);
  out.throughLink = throughLink;
  if (e != 0) {
    out.fd.reset();
    out.error = e;
    out.folderAway = throughLink && mayPassBehindLink(e) && (e != ENOENT || missingWithItsDisk(dir.get(), failedName));
    if (reachedFile && e == ELOOP)
      out.why = path + " is a link";
    else if (out.folderAway)
      out.why = path + " lies behind a link to a folder that is away now: " + std::strerror(e);
    else if (e == ENOTDIR)
      out.why = path + " lies behind a file that is no folder";
    else
      out.why = path + ": " + std::strerror(e);
    return out;
  }
  if (!S_ISREG(st.st_mode) || kernelView) {
    out.fd.reset();
    out.why = path + (kernelView ? " is no stored file but a kernel's view" : " is not a regular file");
  }
  return out;
}

}  // namespace platform
