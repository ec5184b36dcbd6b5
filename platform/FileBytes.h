#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Reads a whole regular file of at most maxBytes into `out`. False with a reason in *error for a
// missing or unreadable file, a file that is not regular, or one larger than maxBytes.
bool readFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>& out,
                   std::string* error = nullptr);

// Writes `size` bytes to `path` through a hidden temporary file in the same folder that is
// flushed and renamed over it: readers see the old file or the whole new one, never a part. False with a
// reason in *error (and no temporary left behind) on any failure.
bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size, std::string* error = nullptr);

}  // namespace platform
