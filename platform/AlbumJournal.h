#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

namespace platform {

// The album's record of an album entry in the making, so that one cut short by the end of the
// process or a power cut is made again at the next start. Before the entry is made, a record
// "<album>/.save-XXXXXX" names the source; a copy is written beside it as "<record>.part"; once
// the album name (a second name of the copy, or of the source itself for a linked entry) is on
// disk with its folder, the record goes, then the partial's name. The record is locked (flock)
// while its owner lives, so another process on the same home leaves it alone, and a process that
// ended holds no lock.
//
// A record holds one line "album-copy 1 <length>" (a copy) or "album-link 1 <length>" (a second
// name for the source's bytes where the album shares its file system, else a copy) and then the
// source's absolute path of that length and a newline; it is complete before any partial or album
// name exists (synced with its folder). Records are files in the home like any other input:
// anything else (not a regular file, a link, unreadable, cut short, too long, not a path, or
// naming a file outside the folders the program records and downloads into, see AlbumSource) is
// a damaged record.
//
// Calling thread throughout; an object may move between threads.
class AlbumJournal {
 public:
  enum class Kind { Copy, Link };

  // Records an album entry of `source` in `albumDir` and holds the record's lock. Null when the
  // record cannot be written (the reason in *error).
  static std::unique_ptr<AlbumJournal> begin(const std::filesystem::path& albumDir,
                                             const std::filesystem::path& source, std::string* error,
                                             Kind kind = Kind::Copy);

  // The entries that processes now ended left unfinished in `albumDir`, each locked for its new
  // owner, its source (below `documentsDir`) open. On the way, whatever they leave that no entry
  // needs is removed and logged: a damaged record and its partial, a partial without a record,
  // and the hidden partial copies of earlier versions (".incoming-XXXXXX", whose source is
  // unknown); so is the record of an entry already made (a partial with an album name, or for a
  // link an album name of the source's bytes: the process ended before the record went), once
  // the album folder is synced. Nothing found there blocks.
  static std::vector<std::unique_ptr<AlbumJournal>> leftovers(const std::filesystem::path& albumDir,
                                                              const std::filesystem::path& documentsDir);

  // Closes the entry (its lock goes); an entry not finished stays for the next start.
  ~AlbumJournal();
  AlbumJournal(const AlbumJournal&) = delete;
  AlbumJournal& operator=(const AlbumJournal&) = delete;

  Kind kind() const { return kind_; }
  const std::filesystem::path& source() const { return source_; }
  const std::filesystem::path& entry() const { return entry_; }
  std::filesystem::path partial() const;
  // The source, open for reading, of a record that leftovers found; -1 for one that begin made.
  int sourceFd() const { return sourceFd_.get(); }
  // Whether leftovers reached that source through a link the user left for a folder (see
  // AlbumSource), where a failure may pass; false for a record that begin made.
  bool sourceBehindLink() const { return sourceBehindLink_; }

  // The album entry is done (placed, or given up): once the album folder is synced, the record
  // goes, then the partial. False (logged) when the folder cannot be synced: both then stay for
  // the next start.
  bool finish();

  // The album entry waits for a later start (its source cannot be read for now): the partial
  // goes, the record stays. A kill before the partial goes leaves what leftovers completes.
  void postpone();

 private:
  AlbumJournal(std::filesystem::path entry, std::filesystem::path source, Kind kind, UniqueFd fd,
               UniqueFd sourceFd = UniqueFd(), bool sourceBehindLink = false);

  std::filesystem::path entry_;
  std::filesystem::path source_;
  Kind kind_;
  UniqueFd fd_;  // the record, locked
  UniqueFd sourceFd_;
  bool sourceBehindLink_;
};

}  // namespace platform
