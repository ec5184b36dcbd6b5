#pragma once
#include <cerrno>
#include <filesystem>
#include <functional>
#include <system_error>
#include <utility>

#include "platform/FileBytes.h"

namespace skyhop_test {

// While it lives, platform::syncFolder fails with `error` for the folder `dir` whenever `when`
// (empty: always) holds, and syncs every other folder as usual: the names then made in `dir` are
// not known to be on disk.
class SyncFolderFault {
 public:
  explicit SyncFolderFault(std::filesystem::path dir, int error = EIO, std::function<bool()> when = {}) {
    platform::setSyncFolderFaultForTests(
        [dir = std::move(dir), error, when = std::move(when)](const std::filesystem::path& synced) {
          std::error_code ec;
          return std::filesystem::equivalent(synced, dir, ec) && (!when || when()) ? error : 0;
        });
  }
  ~SyncFolderFault() { platform::setSyncFolderFaultForTests({}); }
  SyncFolderFault(const SyncFolderFault&) = delete;
  SyncFolderFault& operator=(const SyncFolderFault&) = delete;
};

}  // namespace skyhop_test
