#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace skyhop {

// The clock a recording reads to tell how long what it holds has waited: the steady clock unless
// a test gives one of its own.
using Mp4Clock = std::function<std::chrono::steady_clock::time_point()>;

// The H.264 track as the recorder creates it.
struct Mp4VideoTrackInfo {
  uint32_t timeScale = 90000;
  uint32_t sampleDuration = 0;  // fixed duration of one frame, in track ticks
  double fps = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t profile = 0;        // profile_idc
  uint8_t compatibility = 0;  // constraint flags
  uint8_t level = 0;          // level_idc
  uint8_t lengthSize = 4;     // bytes of each NAL length field in a sample
};

// The MP4 writer behind the recorder: one file with one H.264 video track and one AAC audio
// track. Called under the recorder's lock only, so it needs no locking of its own.
class Mp4Sink {
 public:
  virtual ~Mp4Sink() = default;
  // Starts the file that Close leaves at path, or at the next free name "<stem>_NN.mp4" when a
  // file or a recording in progress has that name; false when it cannot be created.
  virtual bool Create(const std::string& path, uint32_t movieTimeScale) = 0;
  virtual bool AddAudioTrack(uint32_t timeScale, uint32_t sampleDuration, const uint8_t* config, size_t configLen) = 0;
  virtual void SetAudioProfileLevel(uint8_t level) = 0;
  virtual bool AddVideoTrack(const Mp4VideoTrackInfo& info) = 0;
  virtual void SetVideoProfileLevel(uint8_t level) = 0;
  // Adds a parameter set (NAL unit without start code) to the video track's configuration.
  // True when the configuration holds it (just added or already there); false when it cannot
  // enter it and has to travel in-band in its sample.
  virtual bool AddSequenceParameterSet(const uint8_t* nal, size_t len) = 0;
  virtual bool AddPictureParameterSet(const uint8_t* nal, size_t len) = 0;
  // One video sample (4-byte length-prefixed NAL units), following the previous one.
  virtual bool WriteVideoSample(const uint8_t* data, size_t len, uint32_t duration, bool sync) = 0;
  virtual bool WriteAudioSample(const uint8_t* data, size_t len) = 0;
  // A sink that gathers samples before they reach the file: when the oldest of those it holds
  // was written, or nothing when it holds none.
  virtual std::optional<std::chrono::steady_clock::time_point> PendingSince() const { return std::nullopt; }
  // Hands the samples it holds to the file now. False when that write fails.
  virtual bool FlushPending() { return true; }
  // Rendering offsets, in track ticks, of the video samples written so far (one per sample),
  // applied when the file is finished.
  virtual void SetRenderingOffsets(std::vector<uint32_t> offsets) = 0;
  // Finishes and closes the file. True when a file with at least one video sample is left at
  // the path, or at the next free name when the path is taken (the name used goes to
  // *finalPath); a file that never received a video sample is removed.
  virtual bool Close(std::string* finalPath = nullptr) = 0;
  // After a Close that left no finished file: the recording was kept under its hidden name for
  // want of room (a full disk, or the file-size limit), whole enough for the recovery at a later
  // start with room to finish it: a key frame among its samples, and none of them cut away.
  virtual bool LeftForRecovery() const { return false; }
  // Why Create, a write or Close failed (the system's error text where there is one), or why a
  // file Close kept may lose its name at a power cut (folder_not_synced); empty while nothing has
  // failed.
  virtual std::string Failure() const = 0;
};

}  // namespace skyhop
