#include "platform/AlbumJournal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "platform/AlbumSource.h"
#include "platform/FileBytes.h"
#include "platform/Log.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryPrefix = ".save-";
constexpr const char* kPartSuffix = ".part";
constexpr const char* kLegacyPartPrefix = ".incoming-";
constexpr size_t kRandomChars = 6;  // mkostemp's XXXXXX
constexpr const char* kCopyHeader = "album-copy 1 ";
constexpr const char* kLinkHeader = "album-link 1 ";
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

const char* headerOf(AlbumJournal::Kind kind) { return kind == AlbumJournal::Kind::Link ? kLinkHeader : kCopyHeader; }

std::string entryText(AlbumJournal::Kind kind, const std::string& source) {
  return headerOf(kind) + std::to_string(source.size()) + "\n" + source + "\n";
}

// The source a record names and its kind, or empty when the record is damaged. Reads at most
// kMaxEntryBytes + 1.
std::string parseEntry(int fd, AlbumJournal::Kind* kind) {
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
  if (startsWith(bytes, kCopyHeader))
    *kind = AlbumJournal::Kind::Copy;
  else if (startsWith(bytes, kLinkHeader))
    *kind = AlbumJournal::Kind::Link;
  else
    return {};
  const size_t headerLength = std::strlen(headerOf(*kind));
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

// Removes a file, or an empty folder where a file was expected.
void removeFile(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && (errno != EISDIR || ::rmdir(path.c_str()) != 0) && errno != ENOENT)
    Log("PhotoAlbum: cannot remove %s: %s", path.c_str(), std::strerror(errno));
}

// Whether a visible name in `albumDir` is the file `st` describes.
bool albumHolds(const fs::path& albumDir, const struct stat& st) {
  std::error_code ec;
  for (auto it = fs::directory_iterator(albumDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    struct stat named {};
    if (it->path().filename().string()[0] != '.' && ::lstat(it->path().c_str(), &named) == 0 &&
        S_ISREG(named.st_mode) && named.st_dev == st.st_dev && named.st_ino == st.st_ino)
      return true;
  }
  return false;
}

// Whether the album entry a record stands for exists: its partial has an album name, or for a
// link the album has a name for the bytes of the source open on `sourceFd`.
bool alreadyMade(const fs::path& albumDir, const fs::path& part, AlbumJournal::Kind kind, int sourceFd) {
  struct stat st {};
  if (::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) return true;
  return kind == AlbumJournal::Kind::Link && sourceFd >= 0 && ::fstat(sourceFd, &st) == 0 && albumHolds(albumDir, st);
}

// Whether an open that failed with `error` may succeed later (or found no file): the record is
// not taken for damaged.
bool passingFailure(int error) {
  return error == ENOENT || error == EINTR || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Makes the album's names durable before a record that may stand for one of them goes.
bool syncAlbum(const fs::path& albumDir, const fs::path& entry) {
  if (syncFolder(albumDir)) return true;
  Log("PhotoAlbum: cannot sync %s (%s): the record %s stays for the next start", albumDir.c_str(),
      std::strerror(errno), entry.c_str());
  return false;
}

}  // namespace

AlbumJournal::AlbumJournal(fs::path entry, fs::path source, Kind kind, UniqueFd fd, UniqueFd sourceFd,
                           bool sourceBehindLink)
    : entry_(std::move(entry)),
      source_(std::move(source)),
      kind_(kind),
      fd_(std::move(fd)),
      sourceFd_(std::move(sourceFd)),
      sourceBehindLink_(sourceBehindLink) {}

AlbumJournal::~AlbumJournal() = default;

fs::path AlbumJournal::partial() const { return entry_.string() + kPartSuffix; }

bool AlbumJournal::finish() {
  if (!syncAlbum(entry_.parent_path(), entry_)) return false;
  removeFile(entry_);
  removeFile(partial());
  return true;
}

void AlbumJournal::postpone() { removeFile(partial()); }

std::unique_ptr<AlbumJournal> AlbumJournal::begin(const fs::path& albumDir, const fs::path& source,
                                                  std::string* error, Kind kind) {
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
    const std::string text = entryText(kind, absolute);
    if (!writeAll(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0 || !syncFolder(albumDir)) {
      const int saved = errno;
      removeFile(name);
      errno = saved;
      break;
    }
    return std::unique_ptr<AlbumJournal>(new AlbumJournal(name, absolute, kind, std::move(fd)));
  }
  if (error) *error = "cannot record a copy in " + albumDir.string() + ": " + std::strerror(errno);
  return nullptr;
}

std::vector<std::unique_ptr<AlbumJournal>> AlbumJournal::leftovers(const fs::path& albumDir,
                                                                   const fs::path& documentsDir) {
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
    // Never blocks (a pipe of that name), never follows a link.
    UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    const int openError = fd.get() < 0 ? errno : 0;
    struct stat st {};
    if (openError != 0 && passingFailure(openError)) continue;
    if (openError != 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Log("PhotoAlbum: removed the damaged copy record %s: %s", entry.c_str(),
          openError == ELOOP ? "a link" : openError != 0 ? std::strerror(openError) : "not a regular file");
      removeFile(entry);
      removeFile(part);
      continue;
    }
    // Locked: its process is copying now. No longer named: its process has just finished it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !stillNamed(fd.get(), entry)) continue;
    Kind kind = Kind::Copy;
    const std::string source = parseEntry(fd.get(), &kind);
    AlbumSource src;
    if (!source.empty()) src = openAlbumSource(documentsDir, source);
    if (src.folderAway) {
      Log("PhotoAlbum: %s: the record %s stays for a later start", src.why.c_str(), entry.c_str());
      continue;
    }
    const bool gone = src.error == ENOENT;
    if (!gone && passingFailure(src.error)) continue;
    if (source.empty() || (src.fd.get() < 0 && !gone)) {
      Log("PhotoAlbum: removed the damaged copy record %s%s%s", entry.c_str(), src.why.empty() ? "" : ": ",
          src.why.c_str());
    } else if (alreadyMade(albumDir, part, kind, src.fd.get())) {
      if (!syncAlbum(albumDir, entry)) continue;
      Log("PhotoAlbum: the album entry of %s was already made", source.c_str());
    } else if (gone) {
      // A second name this record stood for may be in the album, the only name left of those
      // bytes: it is made durable before the record goes.
      if (kind == Kind::Link && !syncAlbum(albumDir, entry)) continue;
      Log("PhotoAlbum: %s is gone, its unfinished album copy is removed", source.c_str());
    } else {
      removeFile(part);  // the copy starts again
      out.push_back(std::unique_ptr<AlbumJournal>(
          new AlbumJournal(entry, source, kind, std::move(fd), std::move(src.fd), src.throughLink)));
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
