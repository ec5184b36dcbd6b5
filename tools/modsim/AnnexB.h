#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace modsim {

using Bytes = std::vector<uint8_t>;

// Splits an Annex-B H.264 stream into access units (start codes kept). A unit starts at an access
// unit delimiter, at SPS/PPS/SEI after a picture's slices, or at a slice with first_mb_in_slice 0.
std::vector<Bytes> splitAccessUnits(const Bytes& stream);

// True when the unit holds an IDR slice.
bool isKeyUnit(const Bytes& unit);
// True when the unit holds a slice of any kind (NAL types 1 to 5).
bool holdsSlice(const Bytes& unit);

// Whole file, or empty when it cannot be read.
Bytes readFileBytes(const std::string& path);

}  // namespace modsim
