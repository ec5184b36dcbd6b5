#pragma once
#include <filesystem>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// The files an album record may name for the next start to make an entry from: those in the
// folders the program records and downloads into, below the home's Documents folder: Image/ and
// Video/, their day folders (eight digits) and Video/Download/. The records are files in the
// home like any other input, so a record naming anything else is damaged.
//
// A free function; any thread.
struct AlbumSource {
  UniqueFd fd;      // open for reading: a regular file in those folders
  int error = 0;    // when fd is not open: the errno of the open that failed, 0 for a file refused
  std::string why;  // when fd is not open
  // A folder on the way is a link to a place that is not there now (a disk not mounted): the
  // file may come back, so it is not gone. error is ENOENT then.
  bool folderAway = false;
};

// Opens `source` (absolute and lexically normal, as a record holds it) below `documentsDir`
// when it is a regular file in those folders: without blocking, following a link the user left
// for one of those folders (moved elsewhere), never a link in the file's own place.
AlbumSource openAlbumSource(const std::filesystem::path& documentsDir, const std::filesystem::path& source);

}  // namespace platform
