#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>

#include "DEV_Net_SDK/FrameInfo.h"

namespace devnet {

// What the AVI header says about the streams: defaults until the first video and the first audio
// frame are seen. The two files belong to the recording, not to the writer.
struct AviParams {
  std::FILE* dataFile = nullptr;
  std::FILE* indexFile = nullptr;
  uint32_t width = 720;
  uint32_t height = 576;
  uint32_t frameRate100 = 2500;  // frames per second x 100
  uint32_t audioSampleRate = 16000;
  uint32_t bitsPerSample = 16;
  uint32_t videoBitRate = 2400000;
  uint32_t audioBitRate = 256000;
  uint8_t channels = 1;
  uint8_t audioTaken = 0;
  uint8_t videoTaken = 0;
};

// Takes the picture size from the first video frame and the sample format from the first audio
// frame. A sample rate of 0 (an unknown rate code) keeps the rate as it was.
void LearnAviParams(AviParams* params, const FrameInfo& info);

// Writes an AVI file of H.264 video ("00dc") and PCM audio ("01wb"): a provisional 326-byte
// header, then the chunks of the movi list, with the index entries kept in a temporary file that
// Finish appends as "idx1" before it writes the final header. Messages go to standard output.
// Used by one thread at a time.
class SdkAviWriter {
 public:
  static constexpr uint32_t kHeaderSize = 326;  // the first chunk's offset
  static constexpr uint32_t kMoviLimit = 0x70000000;

  // Writes the header and the index file's start; null when either file is missing or memory
  // runs out. moviLimit bounds the movi list (tests use a small one).
  static std::unique_ptr<SdkAviWriter> Open(const AviParams& params, uint32_t moviLimit = kMoviLimit);
  SdkAviWriter(const SdkAviWriter&) = delete;
  SdkAviWriter& operator=(const SdkAviWriter&) = delete;

  // Appends one chunk and its index entry; 1, or 0 (nothing written) when the chunk would take
  // the movi list past its limit.
  int WriteChunk(const uint8_t* bytes, uint32_t length, bool audio, bool keyFrame);
  // Appends the index and writes the header with the parameters and counts now; 1 when the file
  // was completed.
  int Finish(const AviParams& params);

  uint32_t VideoChunks() const { return videoChunks_; }
  uint32_t AudioChunks() const { return audioChunks_; }

 private:
  SdkAviWriter() = default;

  std::FILE* data_ = nullptr;
  std::FILE* index_ = nullptr;
  uint32_t moviLimit_ = kMoviLimit;
  uint32_t moviSize_ = 4;  // the "movi" fourcc
  uint32_t indexBytes_ = 0;
  uint32_t videoChunks_ = 0;
  uint32_t audioChunks_ = 0;
  bool fullReported_ = false;
  bool writeFailed_ = false;
  AviParams params_;
};

// The 326 header bytes for these parameters and counts.
void BuildAviHeader(const AviParams& params, uint32_t videoChunks, uint32_t audioChunks, uint32_t moviSize,
                    uint32_t riffSize, uint8_t* out);

}  // namespace devnet
