#pragma once
#include <filesystem>
#include <functional>
#include <string>

namespace platform {

// The stand-in for the system photo album: saved photos and videos get entries in
// Paths::album(). A file never replaces one already there: a taken name "N.ext" becomes
// "N_1.ext", "N_2.ext" and so on. The source file is left as it was.
//
// No entry asked for is lost to the end of the process or a power cut: a video's entry is a
// second name for its bytes, made at once, where the album shares its file system, else a copy;
// every entry is recorded in the album's journal (AlbumJournal) before it is made, the record
// stays until the entry's name is on disk with the album folder, and one that the process did not
// finish is made again by finishInterruptedSaves at the next start.
class PhotoAlbum {
 public:
  // Called with the album copy's path and an empty error, or an empty path and the error.
  using Completion = std::function<void(const std::filesystem::path& saved, const std::string& error)>;

  // Whether the album takes this file: an existing regular file named .mp4 or .jpg/.jpeg (any
  // case).
  static bool isVideoCompatible(const std::filesystem::path& file);

  // Copies a photo into the album now, on the calling thread. Returns the copy's path, or an empty
  // path when it failed (logged, and the reason in *error when given).
  static std::filesystem::path saveImageFile(const std::filesystem::path& file, std::string* error = nullptr);

  // Makes a video's album entry, then calls `completion` (may be empty) on the main queue. A file
  // that is not compatible is refused with an error. The entry is recorded at once and made at
  // once as a second name for the file's bytes (as linkIntoAlbum) when it can be; otherwise the
  // copy is made on the global work queue.
  static void saveVideo(const std::filesystem::path& file, Completion completion);

  // Waits until every copy that saveVideo queued has ended (made or failed). Any thread but a
  // work-queue job's.
  static void waitForPendingSaves();

  // The album entries that a process left unfinished (killed or cut off by a power cut while it
  // made one, or a copy queued when it ended): each one whose source is still there, a regular
  // file in the folders the program records and downloads into, is made again now, on the calling
  // thread, and its partial file removed; one behind a folder the user linked elsewhere whose
  // source cannot be reached or read for now (a disk away, a share dropping) stays for a later
  // start; what the journal holds that no entry can use (a damaged record among them) is removed
  // and logged. Nothing found there blocks. Entries that another
  // process is making now are left alone. Returns the number of entries made.
  static int finishInterruptedSaves();

  // The copy itself, recorded in the journal while it runs, on the calling thread; used by the
  // above.
  static std::filesystem::path copyIntoAlbum(const std::filesystem::path& file, std::string* error);

  // The album entry of a finished file that nothing writes to again, made at once whatever its
  // size: a second name for the same bytes when the album is on the same file system, else a copy
  // as above. Calling thread; the same names and results as copyIntoAlbum.
  static std::filesystem::path linkIntoAlbum(const std::filesystem::path& file, std::string* error);

  // Test hook: while set, every copy calls `hook` with its source open, once it has taken the size
  // it copies and before it reads (on the copying thread). An empty function removes it. Any
  // thread.
  static void setCopyStartHookForTests(std::function<void(int source)> hook);
};

}  // namespace platform
