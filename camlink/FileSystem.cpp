/*
 * POSIX helpers for the recording files: creating and removing directory chains, formatting a
 * local clock reading as date and time strings, and listing a directory into a map keyed by name.
 * MakeDirs walks the path forward and creates each missing prefix. DeleteFileAndDirs removes the
 * target, then walks backwards and removes ancestors until it reaches the stop root. Both listings
 * share listEntries, which asks lstat when readdir gives no type. The time strings read
 * gettimeofday, fall back to time(), and convert with localtime_r.
 */
#include "camlink/FileSystem.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace camlink {

namespace {

bool isDirectory(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that can be read and holds no entry but "." and "..".
bool isEmptyDirectory(const std::string& p) {
  DIR* d = opendir(p.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  // The scan stops at the first real entry; a directory that cannot be opened counts as not empty.
  while (dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  closedir(d);
  return empty;
}

void readClock(int64_t* seconds, int64_t* micros) {
  timeval tv{};
  // On this fallback the microseconds are lost, so GetTimeString's last digit becomes 0.
  if (gettimeofday(&tv, nullptr) != 0) {
    *seconds = static_cast<int64_t>(time(nullptr));
    *micros = 0;
    return;
  }
  *seconds = tv.tv_sec;
  *micros = tv.tv_usec;
}

tm localTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  tm out{};
  localtime_r(&t, &out);
  return out;
}

enum class Kind { Dir, File };

void listEntries(const std::string& directory, std::map<std::string, FilePathInfo>& out, Kind kind,
                 const char* filter) {
  DIR* d = opendir(directory.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = directory + "/" + name;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {  // some file systems leave the type to lstat
      struct stat st {};
      if (lstat(path.c_str(), &st) != 0) continue;
      // Anything that is neither a directory nor a regular file is marked as a link, so both kinds
      // of listing skip it.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (kind == Kind::Dir && type != DT_DIR) continue;
    if (kind == Kind::File) {
      if (type != DT_REG) continue;
      if (filter != nullptr && name.find(filter) == std::string::npos) continue;
    }
    // A name already present in `out`, for example from an earlier call on another directory, is
    // overwritten.
    out[name] = FilePathInfo{name, path, false};
  }
  closedir(d);
}

}  // namespace

int MakeDirs(const std::string& path, bool lastIsFile) {
  std::string p = path;
  // The trailing slash makes the loop reach the last component: "/a/b" becomes "/a/b/" and creates
  // /a and /a/b, while with lastIsFile only /a is made.
  if (!lastIsFile && (p.empty() || p.back() != '/')) p += '/';
  if (p.size() > kMaxPathBytes) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Starting at 1 keeps a leading "/" from producing an empty prefix.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != '/') continue;
    const std::string prefix = p.substr(0, i);
    if (isDirectory(prefix)) continue;
    if (mkdir(prefix.c_str(), 0755) != 0) {
      int err = errno;
      if (err == EEXIST) {
        if (isDirectory(prefix)) continue;  // made meanwhile by someone else
        err = ENOTDIR;                      // a file stands where the folder should be
      }
      std::printf("mkdir   error %s: %s\n", std::strerror(err), prefix.c_str());
      errno = err;
      return -1;
    }
  }
  return 0;
}

bool DeleteResult::gone() const { return ret == 0 || error == ENOENT || error == ENOTDIR; }

DeleteResult DeleteFileAndDirs(const std::string& path, bool removeParents, const std::string& stopAt) {
  DeleteResult result;
  result.ret = std::remove(path.c_str());
  if (result.ret != 0) result.error = errno;
  std::printf("Delete file:%s,ret=%d\n", path.c_str(), result.ret);
  // The climb runs whether or not the removal succeeded, so folders left empty by an earlier
  // removal are still cleared.
  if (!removeParents || stopAt.empty() || path.size() > kMaxPathBytes) return result;
  std::string root = stopAt;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Only ancestors strictly inside the root: root + "/" + something.
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
    return result;
  // The walk goes backwards from one '/' to the next: root "/data" and path "/data/x/y/f.avi" try
  // /data/x/y, then /data/x, and stop before /data.
  for (size_t i = path.size(); i-- > root.size() + 1;) {
    if (path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (prefix.size() <= root.size()) break;
    // After a success the walk moves to the next ancestor up.
    if (rmdir(prefix.c_str()) == 0) continue;
    // One that still holds something (a refusal may come before the test for entries), is gone
    // or is no folder is meant to stay; the folders above then hold it and stay too.
    const int err = errno;
    if (err == ENOTEMPTY || err == EEXIST || !isEmptyDirectory(prefix)) continue;
    // Only the first folder that stayed is reported, with its errno.
    if (result.folderLeft.empty()) {
      result.folderLeft = prefix;
      result.folderError = err;
    }
  }
  return result;
}

bool GetDateString(char* buf, const int64_t* seconds) {
  if (buf == nullptr) return false;
  int64_t s = 0, us = 0;
  if (seconds != nullptr)
    s = *seconds;
  else
    readClock(&s, &us);
  const tm t = localTime(s);
  // Up to 100 bytes may be written, so the caller's buffer must be at least that large.
  std::snprintf(buf, 100, "%d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return true;
}

bool GetTimeString(char* buf, const int64_t* seconds, const int64_t* micros) {
  if (buf == nullptr) return false;
  int64_t s = 0, us = 0;
  if (seconds != nullptr) {
    s = *seconds;
    us = micros != nullptr ? *micros : 0;
  } else {
    readClock(&s, &us);
  }
  const tm t = localTime(s);
  // us / 10000 is the hundredths of a second, 0..99, and % 10 keeps their last digit: 456789 µs
  // gives 45 and so 5.
  const int digit = static_cast<int>((us / 10000) % 10);
  std::snprintf(buf, 100, "%02d%02d%02d%1d", t.tm_hour, t.tm_min, t.tm_sec, digit < 0 ? 0 : digit);
  return true;
}

void ListDirs(const std::string& directory, std::map<std::string, FilePathInfo>& out) {
  listEntries(directory, out, Kind::Dir, nullptr);
}

void ListFiles(const std::string& directory, std::map<std::string, FilePathInfo>& out, const char* filter) {
  listEntries(directory, out, Kind::File, filter);
}

}  // namespace camlink
