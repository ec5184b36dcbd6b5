#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/UniqueFd.h"

namespace skyhop {

// The temporary file a card download is written to. It is locked (flock) from its opening until
// it has its final name or is removed, so that another process on the same home tells a download
// in progress from one that a process left unfinished, as recordings are told apart. Owned and
// used by the download thread; RemoveLeftover runs at start-up on the main thread.
class DownloadTempFile {
 public:
  DownloadTempFile() = default;
  // Closes the file and leaves it where it is.
  ~DownloadTempFile();
  DownloadTempFile(const DownloadTempFile&) = delete;
  DownloadTempFile& operator=(const DownloadTempFile&) = delete;

  // Opens `path` for writing, created or emptied, and locks it. False with errno set when it
  // cannot be opened, or EWOULDBLOCK when another download holds it (that file is left alone).
  // Opening the path this holds already empties it.
  bool Open(const std::string& path);
  bool isOpen() const { return fd_.get() >= 0; }
  // Appends n bytes; false with errno set when they could not all be written.
  bool Write(const uint8_t* data, size_t n);
  // Puts the data on disk and gives the file `wanted` or the next free "<stem>_NN<ext>", never
  // replacing a file, then closes it. The name used goes to *placed. A folder that cannot be
  // synced after the rename leaves the download in place (its data is on disk), logged and said
  // in *notSynced (folder_not_synced; may be null), which is emptied otherwise. False with errno
  // set; the file then stays open and locked under its temporary name.
  bool Place(const std::string& wanted, std::string* placed, std::string* notSynced = nullptr);
  // Removes the file, then closes it. Nothing when no file is open.
  void Remove();

  // Removes the file at `path` unless a download holds it. True when it was removed.
  static bool RemoveLeftover(const std::string& path);

 private:
  void Close();

  platform::UniqueFd fd_;
  std::string path_;
};

}  // namespace skyhop
