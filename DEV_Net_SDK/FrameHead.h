#pragma once
#include <cstdint>
#include <cstring>

namespace devnet {

// The 44-byte frame head of the Dev62 and Dev81 streams (also the normalised head that the
// parsers hand on), and the 12-byte block header and 28-byte trailer of the Dev61 block stream.
// All fields little-endian.
constexpr uint32_t kFrameHeadSize = 44;
constexpr uint32_t kBlockHeaderSize = 12;
constexpr uint32_t kBlockTrailerSize = 28;

// Head offsets.
constexpr int kHeadType = 3;
constexpr int kHeadAudioCodec = 8;
constexpr int kHeadAttribute = 9;
constexpr int kHeadFrameNum = 10;
constexpr int kHeadFrameRate = 11;
constexpr int kHeadFrameLen = 16;
constexpr int kHeadVideoSize = 24;
constexpr int kHeadTimeStamp = 32;
constexpr int kHeadAudioFormat = 40;
constexpr int kHeadFrameNumCopy = 43;

// Head types (byte 3).
constexpr uint8_t kTypeVideo = 0xA0;
constexpr uint8_t kTypeVideoKey = 0xA1;
constexpr uint8_t kTypeVideo2 = 0xA2;
constexpr uint8_t kTypeVideo3 = 0xA3;
constexpr uint8_t kTypeAudio = 0xA4;
constexpr uint8_t kTypePicture = 0xA5;

// The types the head search accepts (0xA3 is never found).
inline bool IsSearchedHeadType(uint8_t t) {
  return t == kTypeVideo || t == kTypeVideoKey || t == kTypeVideo2 || t == kTypeAudio || t == kTypePicture;
}
inline bool IsContinuityHeadType(uint8_t t) { return t == kTypeVideo || t == kTypeVideoKey || t == kTypeVideo2; }

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadLe64(const uint8_t* p) {
  return static_cast<uint64_t>(ReadLe32(p)) | (static_cast<uint64_t>(ReadLe32(p + 4)) << 32);
}
inline void WriteLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteLe64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace devnet
