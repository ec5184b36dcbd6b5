#pragma once
#include <cstdint>
#include <memory>
#include <vector>

namespace devnet {

// MPEG-2 transport stream muxer of one stream handle: each frame (stream 0 H.264 video, stream 1
// ADTS AAC audio) becomes 188-byte packets: a PCR packet before every fifth video frame, PAT and
// PMT with every tenth, and the frame as one PES packet whose header carries PTS, DTS and the
// frame's 44-byte head (multi-byte fields big-endian) as private extension data.
// Used only by the stream pre-processing thread; not thread-safe. Mux is virtual so that tests
// of the pipeline can put a fake in its place.
class TsMuxer {
 public:
  static constexpr uint16_t kVideoPid = 0x151;
  static constexpr uint16_t kAudioPid = 0x152;
  static constexpr uint16_t kPmtPid = 0x150;
  static constexpr uint16_t kPcrPid = kVideoPid;
  static constexpr uint32_t kPacketSize = 188;
  static constexpr uint32_t kPrivateSize = 44;
  // The largest frame muxed; anything longer is refused.
  static constexpr uint32_t kMaxFrame = 64u * 1024 * 1024;

  // Null when memory runs out.
  static std::unique_ptr<TsMuxer> Create();
  TsMuxer();
  virtual ~TsMuxer() = default;
  TsMuxer(const TsMuxer&) = delete;
  TsMuxer& operator=(const TsMuxer&) = delete;

  // The packets for one frame in *out (owned by the muxer, valid until the next call) and their
  // length in *outLen; 0 (length 0) when the frame was not muxed. head is the frame's 44-byte
  // head (null: a PES header without private data); length replaces the head's frame length.
  virtual int Mux(int stream, const uint8_t* head, const uint8_t* data, uint32_t length, const uint8_t** out,
                  uint32_t* outLen);

 private:
  struct Stream {
    uint16_t pid;
    uint8_t streamId;
    uint64_t pts = 0;
    uint64_t dts = 0;
    uint8_t counter = 0;
  };

  uint8_t* AppendPacket();
  void AppendPat();
  void AppendPmt();
  void AppendPcr(uint32_t clock);
  void AppendPes(Stream& s, const uint8_t* header, uint32_t headerLength, const uint8_t* data, uint32_t length);

  uint8_t patCounter_ = 0;
  uint8_t pmtCounter_ = 0;
  int64_t timeMs_ = 0;
  Stream streams_[3];
  int frameCounts_[3] = {};
  std::vector<uint8_t> output_;
  uint32_t outLength_ = 0;
};

// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial value 0xFFFFFFFF, no reflection, no final XOR).
uint32_t Crc32Mpeg2(const uint8_t* data, uint32_t length);

// The 90 kHz clock value V of a frame time stamp (microseconds): 90 x (ms / 2) less the value of
// the first computation in the process (the origin, shared by every muxer, set once).
int64_t TsClockValue(uint64_t timeStampUs);

}  // namespace devnet
