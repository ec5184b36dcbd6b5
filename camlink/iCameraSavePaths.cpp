// iCamera's class methods: save paths and the listings behind the gallery.
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>

#include "camlink/FileSystem.h"
#include "camlink/Utilities.h"
#include "camlink/iCamera.h"
#include "platform/NoReplaceRename.h"

namespace camlink {

namespace {

// Names handed out but perhaps not written yet: a second request in the same tenth of a second
// must not get the same name before the first file exists.
class RecentNames {
 public:
  // True when `path` was free (on disk and here) and is now reserved.
  bool reserve(const std::string& path) {
    // The lock covers both the disk check and the list, so two threads cannot both reserve one
    // path.
    std::lock_guard<std::mutex> g(lock_);
    struct stat st {};
    // lstat does not follow links, so any entry, even a dangling symbolic link, makes the name
    // taken.
    if (lstat(path.c_str(), &st) == 0) return false;
    for (const auto& p : recent_)
      if (p == path) return false;
    recent_.push_back(path);
    // Only the latest 256 names are remembered; once one is dropped, only the lstat check guards
    // it.
    if (recent_.size() > kKept) recent_.pop_front();
    return true;
  }

 private:
  static constexpr size_t kKept = 256;
  std::mutex lock_;
  std::deque<std::string> recent_;
};

RecentNames& recentNames() {
  // One list for the whole process, built on first use.
  static RecentNames r;
  return r;
}

std::string savePath(const char* media, const char* extension, std::string* why) {
  timeval tv{};
  // If gettimeofday fails, the whole seconds come from time() and the sub-second part is zero.
  if (gettimeofday(&tv, nullptr) != 0) {
    tv.tv_sec = time(nullptr);
    tv.tv_usec = 0;
  }
  return iCamera::SavePathAt(media, extension, tv.tv_sec, tv.tv_usec, why);
}

}  // namespace

std::string iCamera::SavePathAt(const char* media, const char* extension, int64_t seconds, int64_t micros,
                                std::string* why) {
  char day[100] = {};
  char tm[100] = {};
  GetDateString(day, &seconds);
  GetTimeString(tm, &seconds, &micros);
  const std::string dir = documentsPath(media) + "/" + day + "/";
  if (MakeDirs(dir, false) != 0) {
    // errno is read here, right after the failing call, before anything else can change it; the
    // caller gets an empty path.
    if (why != nullptr) *why = "cannot make the folder " + dir + ": " + std::strerror(errno);
    return std::string();
  }
  const std::string base = dir + tm;
  const std::string wanted = base + extension;
  std::string path = wanted;
  // Tries the plain name, then candidates 1, 2, and so on. If the plain name and candidate 1 are
  // taken, candidate 2 is returned. After kMaxNameSuffix candidates are also refused, the result
  // is an empty path.
  for (int n = 1; !recentNames().reserve(path); ++n) {
    if (n > platform::kMaxNameSuffix) {
      std::printf("no free save name for %s\n", base.c_str());
      if (why != nullptr) *why = "no free file name";
      return std::string();
    }
    path = platform::free_name_candidate(wanted, n);
  }
  return path;
}

// Pictures go under Image as .jpg. Both video kinds share Video and differ only by extension.
std::string iCamera::GetImageSavePath(std::string* why) { return savePath("Image", ".jpg", why); }
std::string iCamera::GetMp4VideoSavePath(std::string* why) { return savePath("Video", ".mp4", why); }
std::string iCamera::GetVideoSavePath(std::string* why) { return savePath("Video", ".avi", why); }

std::string iCamera::documentsPath(const std::string& component) { return Utilities::documentsPath(component); }

std::optional<std::string> iCamera::strToNsstr(const std::string& bytes) { return Utilities::strToNsstr(bytes); }

void iCamera::ListDirInPath(const std::string& directory, std::map<std::string, FilePathInfo>& out) {
  ListDirs(directory, out);
}

void iCamera::ListFileInPath(const std::string& directory, std::map<std::string, FilePathInfo>& out,
                             const char* filter) {
  ListFiles(directory, out, filter);
}

DeleteResult iCamera::DeleteFile(const std::string& path, bool removeParents) {
  // The documents root, documentsPath with an empty component, is handed over with the path.
  return DeleteFileAndDirs(path, removeParents, documentsPath(""));
}

}  // namespace camlink
