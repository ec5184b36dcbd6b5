#pragma once
#include <cstdint>
#include <vector>

namespace skyhop_test {

using Bytes = std::vector<uint8_t>;

// Fields of a synthetic sequence parameter set.
struct SpsFields {
  uint8_t profile = 66;
  uint32_t log2FrameNum = 0;
  uint32_t pocType = 0;
  uint32_t log2Lsb = 0;
  uint32_t widthMbsMinus1 = 19;
  uint32_t heightUnitsMinus1 = 14;
  uint32_t frameMbsOnly = 1;
  bool scalingLists = false;
  uint32_t cycle = 0;
};

// Units with a 4-byte start code.
Bytes MakeSps(const SpsFields& f, uint8_t header = 0x67);
// A slice for an SPS with 4 frame_num bits and, for order-count type 0, lsbBits lsb bits.
Bytes MakeSlice(bool idr, int refIdc, uint32_t frameNum, uint32_t lsb = 0, uint32_t idrPicId = 0,
                uint32_t firstMb = 0, uint32_t sliceType = 7, int lsbBits = 4);
Bytes Concat(const std::vector<Bytes>& parts);

}  // namespace skyhop_test
