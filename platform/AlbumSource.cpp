#include "platform/AlbumSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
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

}  // namespace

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
  // folder moved to another disk) is followed. The file itself is the program's own and never a
  // link.
  int e = 0;
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) e = errno;
  for (size_t i = 0; e == 0 && i + 1 < names.size(); ++i) {
    UniqueFd next(::openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (next.get() >= 0) {
      dir = std::move(next);
      continue;
    }
    e = errno;
    struct stat link {};
    out.folderAway = e == ENOENT && ::fstatat(dir.get(), names[i].c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                     S_ISLNK(link.st_mode);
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
    if (out.fd.get() < 0) e = errno;
  }
  if (e != 0) {
    out.error = e;
    if (reachedFile && e == ELOOP)
      out.why = path + " is a link";
    else if (out.folderAway)
      out.why = path + " lies behind a link to a folder that is not there now";
    else if (e == ENOTDIR)
      out.why = path + " lies behind a file that is no folder";
    else
      out.why = path + ": " + std::strerror(e);
    return out;
  }
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.fd.reset();
    out.why = path + " is not a regular file";
  }
  return out;
}

}  // namespace platform
