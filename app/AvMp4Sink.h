#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/Mp4Sink.h"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace skyhop {

// Mp4Sink over libavformat's mp4 muxer. The avcC is built from the de-duplicated parameter
// sets gathered before the first sample, when the file header is written. While recording, the
// file is fragmented and kept under a name of its own (mp4_recording_path): a fragment reaches
// the file before every key frame, once it holds a second of video, and when the recorder finds
// it has waited a second (FlushPending), so a crash loses at most the last second or so. Close
// writes the single index of a standard file after the fragments, with pts = dts + the
// rendering offsets and no edit list, and gives the file its final name (Mp4Finisher); the
// sample data is not copied.
class AvMp4Sink : public Mp4Sink {
 public:
  // Tells when a fragment began by `clock` (the steady clock when none is given).
  explicit AvMp4Sink(Mp4Clock clock = nullptr);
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
  std::optional<std::chrono::steady_clock::time_point> PendingSince() const override;
  bool FlushPending() override;
  void SetRenderingOffsets(std::vector<uint32_t> offsets) override { offsets_ = std::move(offsets); }
  bool Close(std::string* finalPath = nullptr) override;
  bool LeftForRecovery() const override { return leftForRecovery_; }
  std::string Failure() const override;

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
  static int WriteToFile(void* opaque, uint8_t* buf, int size);
  bool WriteHeader();
  bool FlushFragment();
  bool FinishFile(std::string* finalPath);
  void Discard();

  Mp4Clock clock_;
  std::string path_;       // the final name
  std::string recording_;  // the name while recording
  int fd_ = -1;            // the recording, locked while it is written
  uint64_t written_ = 0;   // bytes handed to the file
  uint64_t synced_ = 0;    // bytes whose write-back was started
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
  int writeErrno_ = 0;    // of the last write to the file that failed
  std::string failure_;   // why Create or Close failed
  bool leftForRecovery_ = false;  // Close could not finish the file for want of room
  int64_t videoDts_ = 0;
  int64_t videoSamples_ = 0;
  int64_t audioDts_ = 0;
  int64_t fragmentSamples_ = 0;
  int64_t fragmentTicks_ = 0;  // video duration gathered in the current fragment
  std::chrono::steady_clock::time_point fragmentSince_;  // when its first sample came
  std::vector<uint32_t> offsets_;
};

}  // namespace skyhop
