#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// The album's record of a copy in progress, so that a copy cut short by the end of the process is
// made again at the next start. Before the copy starts, an entry "<album>/.save-XXXXXX" names the
// source; the copy is written beside it as "<entry>.part"; once the copy has its album name the
// entry goes, then the partial's name. The entry is locked (flock) while its owner lives, so
// another process on the same home leaves it alone, and a process that ended holds no lock.
//
// An entry holds one line "album-copy 1 <length>" and then the source's absolute path of that
// length and a newline; it is complete before any partial exists (synced with its folder), and
// anything else (cut short, too long, not a path) is a damaged entry.
//
// Calling thread throughout; an object may move between threads.
class AlbumJournal {
 public:
  // Records a copy of `source` into `albumDir` and holds the entry's lock. Null when the entry
  // cannot be written (the reason in *error).
  static std::unique_ptr<AlbumJournal> begin(const std::filesystem::path& albumDir,
                                             const std::filesystem::path& source, std::string* error);

  // The copies that processes now ended left unfinished in `albumDir`, each locked for its new
  // owner. On the way, whatever they leave that no copy can use is removed and logged: a damaged
  // entry and its partial, a partial without an entry, a partial that already has an album name
  // (the process ended between the name and the removal: that copy is done), and the hidden
  // partial copies of earlier versions (".incoming-XXXXXX", whose source is unknown).
  static std::vector<std::unique_ptr<AlbumJournal>> leftovers(const std::filesystem::path& albumDir);

  // Closes the entry (its lock goes); an entry not finished stays for the next start.
  ~AlbumJournal();
  AlbumJournal(const AlbumJournal&) = delete;
  AlbumJournal& operator=(const AlbumJournal&) = delete;

  const std::filesystem::path& source() const { return source_; }
  const std::filesystem::path& entry() const { return entry_; }
  std::filesystem::path partial() const;

  // The copy is done (placed, or given up): once the folder is synced, the entry goes, then the
  // partial.
  void finish();

 private:
  AlbumJournal(std::filesystem::path entry, std::filesystem::path source, UniqueFd fd);

  std::filesystem::path entry_;
  std::filesystem::path source_;
  UniqueFd fd_;  // the entry, locked
};

}  // namespace platform
