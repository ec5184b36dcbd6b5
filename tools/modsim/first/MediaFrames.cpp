/*
 * Builds media frames in two wire layouts. The head layout is a 44-byte header followed by the
 * data. The Dev61 layout cuts the data into blocks, each led by a 12-byte block header, and places
 * a 28-byte trailer after the last block's header and before that block's data.
 */
#include "tools/modsim/first/MediaFrames.h"

#include <algorithm>
#include <cstring>

namespace modsim {
namespace {

void PutLe(std::vector<uint8_t>& v, size_t at, uint64_t value, int bytes) {
  // Writes the low `bytes` bytes little-endian, and v must already hold at + bytes bytes.
  for (int i = 0; i < bytes; ++i) v[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::vector<uint8_t> MakeHeadFrame(const MediaFrame& f, int64_t lengthField) {
  std::vector<uint8_t> out(44 + f.data.size(), 0);
  out[2] = 1;
  out[3] = f.type;
  out[8] = f.audioCodec;
  out[9] = f.attribute;
  out[10] = f.frameNum;
  // A negative lengthField writes the data size. Any other value is written as given, even when it
  // differs from the data.
  PutLe(out, 16, lengthField >= 0 ? static_cast<uint64_t>(lengthField) : f.data.size(), 4);
  // Width goes in the high 16 bits and height in the low 16, so 1920x1080 gives 0x07800438.
  PutLe(out, 24, (static_cast<uint32_t>(f.width) << 16) | f.height, 4);
  PutLe(out, 32, f.pts, 8);
  out[40] = f.audioFormat;
  if (!f.data.empty()) std::memcpy(out.data() + 44, f.data.data(), f.data.size());
  return out;
}

std::vector<uint8_t> MakeDev61BlockHeader(uint8_t type, uint8_t frameNum, uint8_t blockNum, bool last,
                                          uint32_t length, uint8_t byte4) {
  std::vector<uint8_t> h(12, 0);
  h[2] = 1;
  h[3] = type;
  h[4] = byte4;
  h[5] = frameNum;
  h[6] = blockNum;
  // Byte 7 is 0x02 only in the last block's header.
  h[7] = last ? 0x02 : 0x00;
  PutLe(h, 8, length, 4);
  return h;
}

std::vector<uint8_t> MakeDev61Frame(const MediaFrame& f, const std::vector<uint32_t>& blockSizes,
                                    const Dev61Trailer& tr) {
  std::vector<uint8_t> out;
  size_t pos = 0;
  const size_t total = f.data.size();
  uint8_t bnum = 0;
  for (size_t i = 0;; ++i) {
    // A block is last when the size list runs out or the block would reach the end, and it takes
    // all that is left. 10000 bytes with {8000, 8000} give 8000 and then 2000. Empty data gives
    // one header and the trailer.
    const bool last = i >= blockSizes.size() || pos + blockSizes[i] >= total;
    const size_t len = last ? total - pos : blockSizes[i];
    auto h = MakeDev61BlockHeader(f.type, f.frameNum, bnum++, last, static_cast<uint32_t>(len), tr.byte4);
    out.insert(out.end(), h.begin(), h.end());
    if (last) {
      std::vector<uint8_t> t(28, 0);
      PutLe(t, 0, f.pts, 8);
      t[10] = f.audioCodec;
      t[11] = f.attribute;
      PutLe(t, 12, f.width, 2);
      PutLe(t, 14, f.height, 2);
      PutLe(t, 16, tr.extra, 4);
      // By default the trailer length is the frame's whole data size across all blocks.
      PutLe(t, 20, tr.lengthField >= 0 ? static_cast<uint64_t>(tr.lengthField) : total, 4);
      t[24] = tr.frameRate;
      t[25] = f.audioFormat;
      t[26] = tr.flags;
      out.insert(out.end(), t.begin(), t.end());
    }
    // In the last block this data follows the trailer.
    out.insert(out.end(), f.data.begin() + static_cast<std::ptrdiff_t>(pos),
               f.data.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
    if (last) break;
  }
  return out;
}

}  // namespace modsim
