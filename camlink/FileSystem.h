#pragma once
#include <map>
#include <string>

#include "camlink/FilePathInfo.h"

namespace camlink {

// Longest path the helpers accept (bytes); a longer one is refused.
constexpr size_t kMaxPathBytes = 4095;

// Creates every directory of `path` that is missing (mode 0755); with lastIsFile the last
// component is left alone. 0, or -1 with errno set when a directory could not be created or the
// path is too long.
int MakeDirs(const std::string& path, bool lastIsFile);

// What DeleteFileAndDirs did.
struct DeleteResult {
  int ret = 0;    // the removal's result, as printed: 0, or -1
  int error = 0;  // errno of a failed removal
  // The first ancestor that the climb found empty but could not remove, and why (errno); empty
  // when every emptied one went.
  std::string folderLeft;
  int folderError = 0;
  // Nothing is at the path any more: removed, or not there (it, or a folder on its way, is gone).
  bool gone() const;
};

// Removes the file (or empty directory) and, with removeParents, every ancestor directory left
// empty, never climbing to `stopAt` or above it. With an empty `stopAt` no parent is removed.
// Prints "Delete file:<path>,ret=<0|-1>".
DeleteResult DeleteFileAndDirs(const std::string& path, bool removeParents, const std::string& stopAt);

// "%d%02d%02d" (local year, month, day) and "%02d%02d%02d%1d" (local hour, minute, second, last
// digit of the hundredths) of one clock reading, into a buffer of at least 100 bytes. False only
// for a missing buffer. Without a reading the clock is read now.
bool GetDateString(char* buf, const int64_t* seconds = nullptr);
bool GetTimeString(char* buf, const int64_t* seconds = nullptr, const int64_t* micros = nullptr);

// Every sub-directory (ListDirs) or regular file whose name contains `filter` (ListFiles; every
// file when filter is null) of `directory`, added to `out` by name. "." and "..", symbolic links
// and other entry types are skipped; a directory that cannot be opened adds nothing.
void ListDirs(const std::string& directory, std::map<std::string, FilePathInfo>& out);
void ListFiles(const std::string& directory, std::map<std::string, FilePathInfo>& out, const char* filter);

}  // namespace camlink
