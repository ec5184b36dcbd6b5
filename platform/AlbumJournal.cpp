#include "platform/AlbumJournal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/FileBytes.h"
#include "platform/Log.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryPrefix = ".save-";
constexpr const char* kPartSuffix = ".part";
constexpr const char* kLegacyPartPrefix = ".incoming-";
constexpr size_t kRandomChars = 6;  // mkostemp's XXXXXX
constexpr const char* kHeader = "album-copy 1 ";
constexpr size_t kMaxSourcePath = 4096;
// The header, the length's digits, the path and its newline.
constexpr size_t kMaxEntryBytes = 64 + kMaxSourcePath;
constexpr int kMaxCreateTries = 100;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// ".save-XXXXXX" exactly.
bool isEntryName(const std::string& name) {
  return startsWith(name, kEntryPrefix) && name.size() == std::strlen(kEntryPrefix) + kRandomChars;
}

std::string entryText(const std::string& source) {
  return kHeader + std::to_string(source.size()) + "\n" + source + "\n";
}

// The source an entry names, or empty when the entry is damaged. Reads at most kMaxEntryBytes + 1.
std::string parseEntry(int fd) {
  std::string bytes(kMaxEntryBytes + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > kMaxEntryBytes) return {};
  bytes.resize(got);
  const size_t headerLength = std::strlen(kHeader);
  if (!startsWith(bytes, kHeader)) return {};
  const size_t newline = bytes.find('\n', headerLength);
  if (newline == std::string::npos || newline == headerLength || newline - headerLength > 4) return {};
  size_t length = 0;
  for (size_t i = headerLength; i < newline; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return {};
    length = length * 10 + static_cast<size_t>(bytes[i] - '0');
  }
  if (length == 0 || length > kMaxSourcePath || bytes.size() != newline + 1 + length + 1 || bytes.back() != '\n')
    return {};
  std::string source = bytes.substr(newline + 1, length);
  if (source[0] != '/' || source.find('\0') != std::string::npos) return {};
  return source;
}

void removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    Log("PhotoAlbum: cannot remove %s: %s", path.c_str(), std::strerror(errno));
}

}  // namespace

AlbumJournal::AlbumJournal(fs::path entry, fs::path source, UniqueFd fd)
    : entry_(std::move(entry)), source_(std::move(source)), fd_(std::move(fd)) {}

AlbumJournal::~AlbumJournal() = default;

fs::path AlbumJournal::partial() const { return entry_.string() + kPartSuffix; }

void AlbumJournal::finish() {
  syncFolder(entry_.parent_path());  // the copy's album name first
  removeFile(entry_);
  removeFile(partial());
}

std::unique_ptr<AlbumJournal> AlbumJournal::begin(const fs::path& albumDir, const fs::path& source,
                                                  std::string* error) {
  std::error_code ec;
  const std::string absolute = fs::absolute(source, ec).lexically_normal().string();
  if (ec || absolute.empty() || absolute.size() > kMaxSourcePath || absolute.find('\0') != std::string::npos) {
    if (error) *error = "cannot record a copy of " + source.string() + ": the path is too long";
    return nullptr;
  }
  for (int attempt = 0; attempt < kMaxCreateTries; ++attempt) {
    std::string name = (albumDir / (std::string(kEntryPrefix) + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) break;
    // A start of another process may have taken the still empty entry for a damaged one and
    // removed it before the lock: then take another name.
    if (::flock(fd.get(), LOCK_EX) != 0) break;
    if (!stillNamed(fd.get(), name)) continue;
    const std::string text = entryText(absolute);
    if (!writeAll(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0 || !syncFolder(albumDir)) {
      const int saved = errno;
      removeFile(name);
      errno = saved;
      break;
    }
    return std::unique_ptr<AlbumJournal>(new AlbumJournal(name, absolute, std::move(fd)));
  }
  if (error) *error = "cannot record a copy in " + albumDir.string() + ": " + std::strerror(errno);
  return nullptr;
}

std::vector<std::unique_ptr<AlbumJournal>> AlbumJournal::leftovers(const fs::path& albumDir) {
  std::set<std::string> entries, parts, legacy;
  std::error_code ec;
  for (auto it = fs::directory_iterator(albumDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (isEntryName(name))
      entries.insert(name);
    else if (endsWith(name, kPartSuffix) && isEntryName(name.substr(0, name.size() - std::strlen(kPartSuffix))))
      parts.insert(name);
    else if (startsWith(name, kLegacyPartPrefix))
      legacy.insert(name);
  }

  std::vector<std::unique_ptr<AlbumJournal>> out;
  for (const std::string& name : entries) {
    const fs::path entry = albumDir / name;
    const fs::path part = entry.string() + kPartSuffix;
    parts.erase(part.filename().string());
    UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) continue;
    // Locked: its process is copying now. No longer named: its process has just finished it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(fd.get(), entry)) continue;
    const std::string source = parseEntry(fd.get());
    struct stat st {};
    if (source.empty()) {
      Log("PhotoAlbum: removed the damaged copy record %s", entry.c_str());
    } else if (::lstat(part.c_str(), &st) == 0 && st.st_nlink > 1) {
      Log("PhotoAlbum: the album copy of %s was already made", source.c_str());
    } else if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Log("PhotoAlbum: %s is gone, its unfinished album copy is removed", source.c_str());
    } else {
      removeFile(part);  // the copy starts again
      out.push_back(std::unique_ptr<AlbumJournal>(new AlbumJournal(entry, source, std::move(fd))));
      continue;
    }
    removeFile(entry);
    removeFile(part);
  }
  // A partial whose entry is gone: its process ended between the two removals of finish.
  for (const std::string& name : parts) {
    const fs::path part = albumDir / name;
    struct stat st {};
    if (::lstat((albumDir / name.substr(0, name.size() - std::strlen(kPartSuffix))).c_str(), &st) == 0) continue;
    removeFile(part);
  }
  for (const std::string& name : legacy) {
    Log("PhotoAlbum: removed the unfinished album copy %s (its source is unknown)", name.c_str());
    removeFile(albumDir / name);
  }
  return out;
}

}  // namespace platform
