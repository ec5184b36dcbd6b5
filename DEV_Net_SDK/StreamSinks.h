#pragma once
#include <cstdint>
#include <memory>

#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/TsMuxer.h"

namespace devnet {

// MPEG-TS muxing of one stream's frames: the TsMuxer unless a factory (a test's fake) is set.
using TsMuxerFactory = std::unique_ptr<TsMuxer> (*)();
void SetTsMuxerFactory(TsMuxerFactory factory);
std::unique_ptr<TsMuxer> CreateTsMuxer();

// A stream's local recording file (LocalRecording), written by the pre-processing thread.
class StreamRecorder {
 public:
  virtual ~StreamRecorder() = default;
  // One frame: info (with the 24-bit length written), the frame bytes, and for mode 1 its TS bytes.
  virtual void WriteFrame(const FrameInfo& info, const uint8_t* frame, uint32_t length, const uint8_t* ts,
                          uint32_t tsLength) = 0;
  // Finishes and closes the file; 0 when it could not be completed.
  virtual int Finish() = 0;
};

}  // namespace devnet
