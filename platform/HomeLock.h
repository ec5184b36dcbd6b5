#pragma once
#include <filesystem>
#include <string>

namespace platform {

// Keeps a home folder to one process at a time: an exclusive flock on "<home>/home.lock", taken
// without waiting and held by an open file that is never closed, so the kernel drops it when the
// process ends, however it ends; a lock file left behind never blocks a later start. The file is
// made (mode 0600) when missing, never read or written, never removed; only a regular file is
// taken: a link, a FIFO, a folder or a device under its name is refused, never followed or read.
// Any thread; the home folder must exist.
struct HomeLock {
  enum class Result {
    Held,         // this process holds the lock now, to its end
    InUse,        // another process holds it
    NotLockable,  // it cannot be taken here (a read-only home, a file system without flock)
    NotAFile,     // something other than a regular file holds the lock file's name
  };
  Result result = Result::NotLockable;
  std::filesystem::path file;  // the lock file
  std::string reason;          // what went wrong, for every result but Held

  // Takes the lock of `home`. Called again in the same process for the same home: InUse.
  static HomeLock take(const std::filesystem::path& home);
};

}  // namespace platform
