#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// What readRegularFile found at a path.
enum class FileRead {
  Read,        // the whole file is in `out`
  Missing,     // nothing by that name
  NotRegular,  // a FIFO, a device, a socket or a folder (links are followed): never read
  TooLarge,    // a regular file larger than maxBytes: not read
  Failed,      // it could not be opened or read
};

// Reads a whole regular file of at most maxBytes into `out`. The open never waits (a FIFO without
// a writer does not hold it up) and nothing but a regular file is read, so any file a user or an
// earlier run left under the name is safe to read. Anything but Read leaves `out` empty, with a
// reason in *error ("<path>: <why>").
FileRead readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out,
                         std::string* error = nullptr);

// The same, true when the file was read.
bool readFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out,
                   std::string* error = nullptr);

// Writes `size` bytes to `path` through a hidden temporary file in the same folder that is
// flushed and renamed over it: readers see the old file or the whole new one, never a part. False with a
// reason in *error (and no temporary left behind) on any failure.
bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size, std::string* error = nullptr);

// Writes `size` bytes to a new hidden file in the folder of `path` (created exclusively, under a
// name that no listing filter matches), then syncs and closes it. Its name, or empty with errno
// set and nothing left behind.
std::string writeSyncedTemporary(const std::string& path, const uint8_t* data, size_t size);

// Writes all `size` bytes to fd, again after an interruption. False with errno set (EIO when a
// write takes nothing).
bool writeAll(int fd, const void* data, size_t size);

// Makes the names in `dir` durable (fsync on the folder; an empty path is the current one). False
// with errno set when the folder cannot be opened or synced.
bool syncFolder(const std::filesystem::path& dir);

// Test hook: while set, syncFolder asks `fault` first; a non-zero answer is the errno it fails
// with for that folder, which is then not synced. An empty function removes the hook. Any thread.
void setSyncFolderFaultForTests(std::function<int(const std::filesystem::path& dir)> fault);

// Whether `path` still names the file open on fd (not removed or replaced since it was opened): a
// lock taken on a file that was removed or replaced meanwhile guards nothing.
bool stillNamed(int fd, const std::filesystem::path& path);

}  // namespace platform
