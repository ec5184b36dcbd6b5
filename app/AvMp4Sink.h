#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/Mp4Sink.h"

struct AVFormatContext;
struct AVStream;

namespace skyhop {

// Mp4Sink over libavformat's mp4 muxer. The avcC is built from the de-duplicated parameter
// sets gathered before the first sample, when the file header is written. Samples carry
// pts = dts while recording; when rendering offsets are set, Close re-muxes the file once with
// pts = dts + offset (no edit list).
class AvMp4Sink : public Mp4Sink {
 public:
  AvMp4Sink();
  ~AvMp4Sink() override;
  AvMp4Sink(const AvMp4Sink&) = delete;
  AvMp4Sink& operator=(const AvMp4Sink&) = delete;

  bool Create(const std::string& path, uint32_t movieTimeScale) override;
  bool AddAudioTrack(uint32_t timeScale, uint32_t sampleDuration, const uint8_t* config, size_t configLen) override;
  void SetAudioProfileLevel(uint8_t level) override { audioProfileLevel_ = level; }
  bool AddVideoTrack(const Mp4VideoTrackInfo& info) override;
  void SetVideoProfileLevel(uint8_t level) override { videoProfileLevel_ = level; }
  bool AddSequenceParameterSet(const uint8_t* nal, size_t len) override;
  bool AddPictureParameterSet(const uint8_t* nal, size_t len) override;
  bool WriteVideoSample(const uint8_t* data, size_t len, uint32_t duration, bool sync) override;
  bool WriteAudioSample(const uint8_t* data, size_t len) override;
  void SetRenderingOffsets(std::vector<uint32_t> offsets) override { offsets_ = std::move(offsets); }
  bool Close() override;

  // AVCDecoderConfigurationRecord with 4-byte NAL lengths.
  static std::vector<uint8_t> BuildAvcC(uint8_t profile, uint8_t compatibility, uint8_t level,
                                        const std::vector<std::vector<uint8_t>>& sps,
                                        const std::vector<std::vector<uint8_t>>& pps);

 private:
  struct OutputDeleter {
    void operator()(AVFormatContext* oc) const;
  };
  using Output = std::unique_ptr<AVFormatContext, OutputDeleter>;

  static bool AddParameterSet(std::vector<std::vector<uint8_t>>& list, size_t maxCount, bool frozen,
                              const uint8_t* nal, size_t len);
  bool WriteHeader();
  bool Remux();
  void Discard();

  std::string path_;
  uint32_t movieTimeScale_ = 90000;
  Output oc_;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  Mp4VideoTrackInfo videoInfo_;
  uint32_t audioSampleDuration_ = 0;
  int audioProfileLevel_ = -1;
  int videoProfileLevel_ = -1;
  std::vector<std::vector<uint8_t>> sps_;
  std::vector<std::vector<uint8_t>> pps_;
  bool headerWritten_ = false;
  bool failed_ = false;
  int64_t videoDts_ = 0;
  int64_t videoSamples_ = 0;
  int64_t audioDts_ = 0;
  std::vector<uint32_t> offsets_;
};

}  // namespace skyhop
