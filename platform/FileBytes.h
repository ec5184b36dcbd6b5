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

}  // namespace platform
