#pragma once
#include <filesystem>
#include <string>

#include "platform/UniqueFd.h"

namespace platform {

// The files an album record may name for the next start to make an entry from: those in the
// folders the program records and downloads into, below the home's Documents folder: Image/ and
// Video/, their day folders (eight digits) and Video/Download/, stored on a file system that
// holds files (never a kernel's view such as /proc or /sys). The records are files in the home
// like any other input, so a record naming anything else is damaged.
//
// Free functions; any thread.
struct AlbumSource {
  UniqueFd fd;      // open for reading: a regular file in those folders
  int error = 0;    // when fd is not open: the errno of the step that failed, 0 for a file refused
  std::string why;  // when fd is not open
  // The step that failed lies at or below a link the user left for a folder (Documents itself
  // among them), and its failure may pass: a disk not mounted (a link to nowhere, or to a mount
  // point left empty), or one refusing access or not answering for now. The file may come back,
  // so it is not gone. A file or folder missing from a folder there that holds other entries is
  // gone: that disk is in place.
  bool folderAway = false;
  // The way to the file takes a link the user left for a folder (Documents itself among them).
  bool throughLink = false;
};

// Opens `source` (absolute and lexically normal, as a record holds it) below `documentsDir`
// when it is a regular file in those folders: without blocking, following a link the user left
// for one of those folders (moved elsewhere), never a link in the file's own place.
AlbumSource openAlbumSource(const std::filesystem::path& documentsDir, const std::filesystem::path& source);

// Whether the file open on `fd` lies on one of the kernel's own views (processes, kernel objects,
// tracing, control groups, security modules and the like), whose bytes are no stored file's and
// whose sizes say nothing. False also when it cannot be told, with *error set to the errno of
// the fstatfs that failed (0 otherwise).
bool onKernelView(int fd, int* error);

// Whether a step on a file behind a link the user left for a folder that failed with `error` may
// succeed at a later start: the place the link leads to is not mounted now, refuses access for
// now, or does not answer (a share dropping among them).
bool mayPassBehindLink(int error);

}  // namespace platform
