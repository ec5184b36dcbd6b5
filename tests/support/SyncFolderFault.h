#pragma once
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/FileBytes.h"

namespace skyhop_test {

// While it lives, platform::syncFolder fails with `error` for the folder `dir` (and syncs every
// other folder as usual): the names made in it are not known to be on disk.
class SyncFolderFault {
 public:
  explicit SyncFolderFault(std::filesystem::path dir, int error = EIO) {
    platform::setSyncFolderFaultForTests([dir = std::move(dir), error](const std::filesystem::path& synced) {
      std::error_code ec;
      return std::filesystem::equivalent(synced, dir, ec) ? error : 0;
    });
  }
  ~SyncFolderFault() { platform::setSyncFolderFaultForTests({}); }
  SyncFolderFault(const SyncFolderFault&) = delete;
  SyncFolderFault& operator=(const SyncFolderFault&) = delete;
};

}  // namespace skyhop_test
