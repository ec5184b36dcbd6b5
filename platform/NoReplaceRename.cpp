/*
 * Places a file under a name not yet taken and never overwrites. It uses renameat2 with
 * RENAME_NOREPLACE, or link then unlink where the flag is unsupported. On EEXIST it retries with
 * "_01" to "_99" suffixes, then syncs the directory. save_file_without_replacing writes and syncs
 * the bytes to a temporary with writeSyncedTemporary, hands it to rename_to_free_name, and turns
 * the resulting errno into a readable reason.
 */
#include "platform/NoReplaceRename.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/FileBytes.h"

namespace platform {

namespace {

// Renames without replacing: false with errno EEXIST when `to` exists.
bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only EINVAL or ENOSYS switch to the link fallback; EEXIST and every other error return as they
  // are.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses an existing name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

// Where "_NN" goes into `path`: before the extension of its file name.
size_t SuffixPosition(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // Examples: "a/b.tar.gz" gives "a/b.tar_01.gz"; "dir.v2/photo" has its last dot before the file
  // name, so the suffix goes at the end as "dir.v2/photo_01"; ".hidden" has its dot at the name's
  // start, so it becomes ".hidden_01".
  return dot != std::string::npos && dot > name ? dot : path.size();
}

constexpr const char kFolderNotSynced[] = "its folder cannot be synced: ";

}  // namespace

std::string folder_not_synced(int error) { return kFolderNotSynced + std::string(std::strerror(error)); }

bool is_folder_not_synced(const std::string& reason) { return reason.rfind(kFolderNotSynced, 0) == 0; }

std::string free_name_candidate(const std::string& wanted, int n) {
  if (n == 0) return wanted;
  const size_t at = SuffixPosition(wanted);
  char suffix[8];
  // "%02d" pads to two digits, "_01" through "_99", and the 8-byte buffer holds these with room to
  // spare.
  std::snprintf(suffix, sizeof suffix, "_%02d", n);
  return wanted.substr(0, at) + suffix + wanted.substr(at);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool rename_to_free_name(const std::string& from, const std::string& wanted, std::string* placed) {
  std::string target = wanted;
  for (int n = 1; !RenameNoReplace(from, target); ++n) {
    if (errno != EEXIST) return false;
    // The loop gives up once the wanted name and the 99 suffixed names have all been refused.
    if (n > kMaxNameSuffix) {
      errno = EEXIST;
      return false;
    }
    target = free_name_candidate(wanted, n);
  }
  if (placed != nullptr) *placed = target;
  // *placed is set before the sync, so the caller learns the name even when the sync fails.
  return syncFolder(directory_of(target));
}

bool save_file_without_replacing(const std::string& wanted, const uint8_t* data, size_t size, std::string* placed,
                                 std::string* error, std::string* notSynced) {
  if (notSynced != nullptr) notSynced->clear();
  const std::string tmp = writeSyncedTemporary(wanted, data, size);
  if (tmp.empty()) {
    if (error != nullptr) *error = wanted + ": " + std::strerror(errno);
    return false;
  }
  std::string name;
  if (rename_to_free_name(tmp, wanted, &name)) {
    if (placed != nullptr) *placed = name;
    return true;
  }
  const int err = errno;
  // An empty name means no rename succeeded, so the temporary still has its hidden name and is
  // removed.
  if (name.empty()) {
    ::unlink(tmp.c_str());
    if (error != nullptr) *error = wanted + (err == EEXIST ? ": no free name" : ": " + std::string(std::strerror(err)));
    return false;
  }
  if (placed != nullptr) *placed = name;
  // Here the file holds its final name but the folder sync failed, so the name is reported
  // alongside the reason.
  const std::string why = folder_not_synced(err);
  if (error != nullptr) *error = name + ": " + why;
  if (notSynced != nullptr) *notSynced = why;
  return false;
}

}  // namespace platform
