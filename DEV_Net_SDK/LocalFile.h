#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace devnet {

// Bounded reads and safe writes of the caller's files (firmware images, configuration blobs).
// A file is only ever read as bytes; nothing in it is followed or run.
enum class LocalFileResult {
  kOk,
  kOpenFailed,  // missing, unreadable, or a directory
  kNotRegular,  // a pipe, device or socket: no bounded size
  kTooShort,    // shorter than minBytes
  kTooLarge,    // above maxBytes
  kTruncated,   // ended (or failed) before the size it had when opened
};

// Reads the whole regular file when it holds at least minBytes and at most maxBytes.
LocalFileResult ReadLocalFile(const char* path, uint64_t minBytes, uint64_t maxBytes, std::vector<uint8_t>* out);
const char* LocalFileResultText(LocalFileResult r);

// A file written under a temporary name beside the target and renamed over it by Commit, so an
// earlier file of that name survives a transfer that fails. Created with mode 0600 (the bytes may
// hold credentials). Removed unless committed.
class LocalFileWriter {
 public:
  LocalFileWriter() = default;
  ~LocalFileWriter();
  LocalFileWriter(const LocalFileWriter&) = delete;
  LocalFileWriter& operator=(const LocalFileWriter&) = delete;

  bool Open(const char* path);
  bool Write(const uint8_t* data, size_t n);
  bool Commit();
  uint64_t written() const { return written_; }

 private:
  int fd_ = -1;
  std::vector<char> temp_;
  std::vector<char> target_;
  uint64_t written_ = 0;
};

}  // namespace devnet
