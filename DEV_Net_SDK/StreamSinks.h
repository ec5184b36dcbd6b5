#pragma once
#include <cstdint>
#include <memory>

#include "DEV_Net_SDK/FrameInfo.h"

namespace devnet {

// MPEG-TS muxing of one stream's frames (stream 0 video, stream 1 AAC audio). The muxer itself
// is a separate module; until one is installed, data type 1 delivers nothing.
class TsMuxer {
 public:
  virtual ~TsMuxer() = default;
  // TS packets for one frame in *out (valid until the next call), their length in *outLen;
  // 0 on failure.
  virtual int Mux(int stream, const FrameInfo& info, const uint8_t* data, uint32_t length, const uint8_t** out,
                  uint32_t* outLen) = 0;
};
using TsMuxerFactory = std::unique_ptr<TsMuxer> (*)();
void SetTsMuxerFactory(TsMuxerFactory factory);
std::unique_ptr<TsMuxer> CreateTsMuxer();

// A stream's local recording file, written by the pre-processing thread. The writer of each
// record mode (0 frame records, 1 MPEG-TS, 2 AVI, 3 raw frames) is a separate module.
class StreamRecorder {
 public:
  virtual ~StreamRecorder() = default;
  // One frame: info (with the 24-bit length written), the frame bytes, and for mode 1 its TS bytes.
  virtual void WriteFrame(const FrameInfo& info, const uint8_t* frame, uint32_t length, const uint8_t* ts,
                          uint32_t tsLength) = 0;
};

}  // namespace devnet
