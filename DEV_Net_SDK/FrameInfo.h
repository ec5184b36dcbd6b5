#pragma once
#include <cstdint>

namespace devnet {

// The 32-byte frame description handed to data callbacks (little-endian, packed). Bytes 16-31
// are laid out by media type: video (0, 1, 2), audio (3); a picture (4) carries only the type
// and the time stamp.
#pragma pack(push, 1)
struct FrameInfo {
  uint8_t mediaType;    // 0 key frame, 1 and 2 video, 3 audio, 4 picture
  uint8_t audioCodec;   // audio: head byte 8
  uint8_t attribute;    // video: head byte 9; audio: sample-size code - 1
  uint8_t channelCode;  // audio: channel code - 1
  uint16_t width;       // video
  uint16_t height;      // video
  uint64_t timeStamp;   // microseconds
  union {
    struct {
      uint8_t frameNum;
      uint8_t recordLen[3];  // 24-bit big-endian, written for local recording only
      uint8_t reserved[12];
    } video;
    struct {
      uint32_t sampleRate;
      uint32_t frameLen;
      uint8_t frameNum;
      uint8_t recordLen[3];  // 24-bit big-endian, written for local recording only
      uint8_t reserved[4];
    } audio;
  };
};
#pragma pack(pop)
static_assert(sizeof(FrameInfo) == 32, "FrameInfo is 32 bytes");

constexpr uint8_t kMediaKeyFrame = 0;
constexpr uint8_t kMediaAudio = 3;
constexpr uint8_t kMediaPicture = 4;

// Media type of a head type (0xA0..0xA5); -1 for any other value.
int MediaTypeOfHeadType(uint8_t headType);

// Fills a cleared FrameInfo from a normalised 44-byte head. Stream class 1 (Dev61) takes a
// non-zero upper half of the u32 at head offset 24 as the audio sample rate. Returns 0 (info
// cleared) for a head that does not start 00 00 01 or has a type outside 0xA0..0xA5.
int BuildFrameInfo(const uint8_t* head, int streamClass, FrameInfo* info);

// Writes the 24-bit big-endian frame length where local recording expects it.
void SetFrameInfoRecordLength(FrameInfo* info, uint32_t length);

}  // namespace devnet
