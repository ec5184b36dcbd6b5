#pragma once
#include <cstdint>
#include <vector>

namespace modsim {

// One media frame as a first-family module sends it, before it is put into the wire form.
struct MediaFrame {
  uint8_t type = 0xA1;  // head type 0xA0..0xA5
  uint8_t frameNum = 0;
  uint64_t pts = 0;  // microseconds
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t attribute = 0;    // head byte 9 (Dev61: the restart flag)
  uint8_t audioCodec = 0;   // head byte 8
  uint8_t audioFormat = 0;  // head byte 40
  std::vector<uint8_t> data;
};

// The Dev62/Dev81 form: the 44-byte frame head followed by the frame's bytes. lengthField
// replaces the head's length when not negative (for false heads).
std::vector<uint8_t> MakeHeadFrame(const MediaFrame& f, int64_t lengthField = -1);

// Extra trailer fields of the Dev61 block form.
struct Dev61Trailer {
  uint8_t frameRate = 25;
  uint8_t flags = 0;           // bit 4 and bit 0 go to the head
  uint32_t extra = 0;          // u32 copied to head bytes 12-15
  uint8_t byte4 = 0;           // block header byte 4, copied to head byte 5
  int64_t lengthField = -1;    // trailer frame length when not negative, else the data size
};

// The Dev61 form: the frame's bytes cut into blocks of the given sizes (the last block takes
// whatever is left; an empty list gives one block), each with its 12-byte header, the last one
// with the 28-byte trailer.
std::vector<uint8_t> MakeDev61Frame(const MediaFrame& f, const std::vector<uint32_t>& blockSizes = {},
                                    const Dev61Trailer& trailer = {});

// A 12-byte Dev61 block header.
std::vector<uint8_t> MakeDev61BlockHeader(uint8_t type, uint8_t frameNum, uint8_t blockNum, bool last,
                                          uint32_t length, uint8_t byte4 = 0);

}  // namespace modsim
