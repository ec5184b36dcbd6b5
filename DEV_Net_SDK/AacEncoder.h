#pragma once
#include <cstdint>
#include <memory>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace devnet {

// AAC-LC encoder for the PCM audio of MPEG-TS delivery and recording: 16-bit interleaved PCM in,
// one ADTS frame (7-byte header + raw AAC) out per block. libavcodec's native encoder; the
// s16 samples are converted to its float planar input here.
class AacEncoder {
 public:
  // Null when the encoder cannot be opened for that rate and channel count.
  static std::unique_ptr<AacEncoder> Open(uint32_t sampleRate, int channels);
  ~AacEncoder();
  AacEncoder(const AacEncoder&) = delete;
  AacEncoder& operator=(const AacEncoder&) = delete;

  // Samples (all channels) one Encode call takes.
  uint32_t InputSamples() const { return inputSamples_; }
  // Largest ADTS frame Encode can write.
  uint32_t MaxOutputBytes() const { return maxOutputBytes_; }
  // Encodes InputSamples() samples; the ADTS frame's length (0 while the encoder fills its
  // delay), or -1 on failure. out holds MaxOutputBytes().
  int Encode(const int16_t* pcm, uint8_t* out);

 private:
  AacEncoder() = default;
  struct CodecDeleter {
    void operator()(AVCodecContext* c) const;
  };
  struct FrameDeleter {
    void operator()(AVFrame* f) const;
  };
  struct PacketDeleter {
    void operator()(AVPacket* p) const;
  };
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_;
  std::unique_ptr<AVPacket, PacketDeleter> packet_;
  int channels_ = 0;
  int rateIndex_ = 0;
  uint32_t inputSamples_ = 0;
  uint32_t maxOutputBytes_ = 0;
  int64_t pts_ = 0;
};

// The 7-byte ADTS header of an AAC-LC frame of payloadLength raw bytes.
void WriteAdtsHeader(uint8_t* out, int rateIndex, int channels, int payloadLength);
// MPEG-4 sampling-frequency index of a rate, -1 for a rate without one.
int AdtsRateIndex(uint32_t sampleRate);

}  // namespace devnet
