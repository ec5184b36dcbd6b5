#include "platform/PhotoAlbum.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AlbumJournal.h"
#include "platform/AlbumSource.h"
#include "platform/FileBytes.h"
#include "platform/GlobalQueue.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace platform {
namespace {

constexpr int kMaxNameTries = 10000;

// Video saves asked for and not yet ended (made, failed, or dropped with the work queue).
std::mutex g_pendingMutex;
std::condition_variable g_pendingCv;
int g_pending = 0;

std::mutex g_copyStartHookMutex;
std::function<void(int)> g_copyStartHook;

void copyStarts(int source) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(g_copyStartHookMutex);
    hook = g_copyStartHook;
  }
  if (hook) hook(source);
}

// Counts one video save while it lives.
class PendingSave {
 public:
  PendingSave() {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    ++g_pending;
  }
  ~PendingSave() {
    {
      std::lock_guard<std::mutex> lock(g_pendingMutex);
      --g_pending;
    }
    g_pendingCv.notify_all();
  }
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;
};

std::string lowerExtension(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::string errnoText(const char* what, const std::filesystem::path& p) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

// Copies at most `size` bytes: those of a file that grows meanwhile beyond them are left, one
// that shrinks gives what it still has. A read that fails leaves its errno in *readError too.
bool copyData(int from, int to, off_t size, int* readError) {
  std::vector<char> buf(1 << 16);
  for (off_t left = size; left > 0;) {
    const ssize_t n = ::read(from, buf.data(), static_cast<size_t>(std::min<off_t>(left, buf.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *readError = errno;
      return false;
    }
    if (n == 0) return true;
    if (!writeAll(to, buf.data(), static_cast<size_t>(n))) return false;
    left -= n;
  }
  return true;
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

// Gives `src` a second name, the first free one for `stem`+`ext` in `dir`: 0 with that name in
// `target`, or the errno of the link that failed with its name in `target` (EEXIST when every name
// is taken).
int linkUnderFreeName(const std::filesystem::path& src, const std::filesystem::path& dir, const std::string& stem,
                      const std::string& ext, std::filesystem::path& target) {
  for (int i = 0; i < kMaxNameTries; ++i) {
    target = albumName(dir, stem, ext, i);
    if (::link(src.c_str(), target.c_str()) == 0) return 0;
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Gives the finished copy `part` the first free name for `stem`+`ext` in `dir`, never replacing
// a file: a second name (the partial's own goes with the journal entry), or a no-replace rename
// on a file system without hard links.
std::filesystem::path placeWithoutReplacing(const std::filesystem::path& part, const std::filesystem::path& dir,
                                            const std::string& stem, const std::string& ext, std::string& error) {
  std::filesystem::path target;
  const int linkError = linkUnderFreeName(part, dir, stem, ext, target);
  if (linkError == 0) return target;
  if (linkError == EPERM || linkError == EOPNOTSUPP || linkError == EMLINK) {
    // A file system without hard links.
    for (int i = 0; i < kMaxNameTries; ++i) {
      target = albumName(dir, stem, ext, i);
      if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
      if (errno == EEXIST) continue;
      error = errnoText("cannot place", target);
      return {};
    }
  } else if (linkError != EEXIST) {
    errno = linkError;
    error = errnoText("cannot place", target);
    return {};
  }
  error = "no free name for " + stem + ext + " in " + dir.string();
  return {};
}

// The album entry that `journal` records as a second name for its source's bytes, the record
// finished; empty (the record kept) when the source is not a regular file of its own or the album
// cannot give it a second name (another file system).
std::filesystem::path linkRecorded(AlbumJournal& journal) {
  const std::filesystem::path& file = journal.source();
  struct stat source {};
  const int known = journal.sourceFd() >= 0 ? ::fstat(journal.sourceFd(), &source) : ::lstat(file.c_str(), &source);
  if (known != 0 || !S_ISREG(source.st_mode)) return {};
  std::filesystem::path target;
  if (linkUnderFreeName(file, journal.entry().parent_path(), albumStem(file), file.extension().string(), target) != 0)
    return {};
  struct stat linked {};
  if (::lstat(target.c_str(), &linked) != 0 || linked.st_dev != source.st_dev || linked.st_ino != source.st_ino) {
    ::unlink(target.c_str());  // the source was replaced meanwhile
    return {};
  }
  journal.finish();  // a failure keeps the record: the next start makes sure of the name
  return target;
}

// The copy that `journal` records, from its source to its album name; the journal entry is
// finished whatever the outcome, but for a source behind a linked folder whose reads fail for now
// (a share dropping meanwhile): that entry waits for a later start.
std::filesystem::path copyRecorded(AlbumJournal& journal, std::string& why) {
  std::filesystem::path saved;
  const std::filesystem::path& file = journal.source();
  bool waits = false;
  [&] {
    // The source that leftovers opened, or the file now (never waiting on a pipe of that name).
    UniqueFd opened(journal.sourceFd() >= 0 ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    const int src = journal.sourceFd() >= 0 ? journal.sourceFd() : opened.get();
    struct stat st {};
    if (src < 0 || ::fstat(src, &st) != 0) {
      why = errnoText("cannot open", file);
      return;
    }
    if (!S_ISREG(st.st_mode)) {
      why = file.string() + " is not a regular file";
      return;
    }
    int fsError = 0;
    const bool kernelView = onKernelView(src, &fsError);
    if (kernelView || fsError != 0) {
      errno = fsError;
      why = kernelView ? file.string() + " is no stored file but a kernel's view"
                       : errnoText("cannot tell the file system of", file);
      return;
    }
    copyStarts(src);
    const std::filesystem::path part = journal.partial();
    const std::filesystem::path dir = part.parent_path();
    UniqueFd dst(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (dst.get() < 0) {
      why = errnoText("cannot create a file in", dir);
      return;
    }
    int readError = 0;
    const bool copied =
        copyData(src, dst.get(), st.st_size, &readError) && ::fchmod(dst.get(), 0644) == 0 && ::fsync(dst.get()) == 0;
    if (!copied || ::close(dst.release()) != 0) {
      why = errnoText("cannot copy", file);
      waits = readError != 0 && journal.sourceBehindLink() && mayPassBehindLink(readError);
      return;
    }
    saved = placeWithoutReplacing(part, dir, albumStem(file), file.extension().string(), why);
  }();
  if (waits) {
    why += ": the record " + journal.entry().string() + " stays for a later start";
    journal.postpone();
  } else {
    journal.finish();
  }
  return saved;
}

// `saved`, after logging `why` (and handing it to *error) when it is empty.
std::filesystem::path logged(std::filesystem::path saved, const std::string& why, std::string* error) {
  if (saved.empty()) {
    Log("PhotoAlbum: %s", why.c_str());
    if (error) *error = why;
  }
  return saved;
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
  std::unique_ptr<AlbumJournal> journal = AlbumJournal::begin(Paths::album(), file, &why);
  return logged(journal ? copyRecorded(*journal, why) : std::filesystem::path(), why, error);
}

std::filesystem::path PhotoAlbum::linkIntoAlbum(const std::filesystem::path& file, std::string* error) {
  std::string why;
  std::unique_ptr<AlbumJournal> journal = AlbumJournal::begin(Paths::album(), file, &why, AlbumJournal::Kind::Link);
  if (!journal) return logged({}, why, error);
  const std::filesystem::path linked = linkRecorded(*journal);
  return linked.empty() ? logged(copyRecorded(*journal, why), why, error) : linked;
}

std::filesystem::path PhotoAlbum::saveImageFile(const std::filesystem::path& file, std::string* error) {
  return copyIntoAlbum(file, error);
}

void PhotoAlbum::saveVideo(const std::filesystem::path& file, Completion completion) {
  auto complete = [completion = std::move(completion)](const std::filesystem::path& saved, const std::string& error) {
    if (completion) MainQueue::async([completion, saved, error] { completion(saved, error); });
  };
  if (!isVideoCompatible(file)) {
    complete({}, file.string() + " is not a video the album takes");
    return;
  }
  // Recorded before this returns: an entry that the end of the process or a power cut cuts
  // short, or a copy dropped from the queue, is made again at the next start.
  std::string why;
  std::shared_ptr<AlbumJournal> journal = AlbumJournal::begin(Paths::album(), file, &why, AlbumJournal::Kind::Link);
  if (!journal) {
    complete(logged({}, why, nullptr), why);
    return;
  }
  if (const std::filesystem::path linked = linkRecorded(*journal); !linked.empty()) {
    complete(linked, {});
    return;
  }
  auto pending = std::make_shared<PendingSave>();
  dispatchGlobal([journal, pending, complete] {
    std::string error;
    const std::filesystem::path saved = logged(copyRecorded(*journal, error), error, nullptr);
    complete(saved, error);
  });
}

int PhotoAlbum::finishInterruptedSaves() {
  int made = 0;
  for (const std::unique_ptr<AlbumJournal>& journal : AlbumJournal::leftovers(Paths::album(), Paths::documents())) {
    std::string why;
    std::filesystem::path saved;
    if (journal->kind() == AlbumJournal::Kind::Link) saved = linkRecorded(*journal);
    if (saved.empty()) saved = logged(copyRecorded(*journal, why), why, nullptr);
    if (saved.empty()) continue;
    Log("PhotoAlbum: the unfinished album entry of %s made again as %s", journal->source().c_str(), saved.c_str());
    ++made;
  }
  return made;
}

void PhotoAlbum::setCopyStartHookForTests(std::function<void(int source)> hook) {
  std::lock_guard<std::mutex> lock(g_copyStartHookMutex);
  g_copyStartHook = std::move(hook);
}

void PhotoAlbum::waitForPendingSaves() {
  std::unique_lock<std::mutex> lock(g_pendingMutex);
  g_pendingCv.wait(lock, [] { return g_pending == 0; });
}

}  // namespace platform
