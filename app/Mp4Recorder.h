#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/AvcParser.h"
#include "app/Mp4Sink.h"
#include "app/RecordingClock.h"
#include "app/ReorderBuffer.h"

namespace skyhop {

// How the close of a recording left it.
enum class Mp4Closed {
  Finished,       // a file with video under its name (close returned 1)
  NoVideo,        // no picture reached the file and nothing failed: no file is left
  KeptUntilRoom,  // not finished for want of room: what reached the file stays under its hidden
                  // name, and the recovery at a later start with room finishes it
  NotFinished,    // a failure: no file, or one that the recovery cannot be counted on to finish
};

// Records live H.264 access units (Annex B) into an MP4 file: splits each frame into NAL units,
// makes the track from the first sequence parameter set met (wherever it stands in its frame),
// keeps the parameter sets for the track configuration, drops access unit delimiters, filler
// data and filler and sub-sequence SEI messages, gathers each picture into one sample and, when
// the recording ends, gives the samples rendering offsets from the pictures' order counts.
// Parameter sets repeated in the stream stay out of the samples while they are those of the
// configuration; from the first one that is not (a new picture size, say) on, every parameter
// set travels in its sample too, so that each picture after the change, and a seek to any key
// frame, finds the sets it was coded with. The samples follow the frames' time stamps when they
// come with usable ones, whether those are decoding or presentation times (RecordingClock), else
// the frame clock; a picture written before the stamp that ends it came (by the flush thread, or
// at close) lasts the clock's estimate, and the samples after it take up what it missed.
//
// input runs on the module families' network threads; open and close on work-queue blocks. One
// lock makes open, input and close exclusive, so close never finishes a file while a frame is
// being written, and no frame is written once close has begun. While a recording is open, its
// flush thread (started by open, joined by close) takes the same lock to write what has waited
// kMaxPending without reaching the file (the picture being gathered and the sink's fragment),
// so a stalled stream leaves its last frames on disk. A write that fails on either thread stops
// the recording and calls the recording's stop listener on that thread, with the lock released.
class Mp4Recorder {
 public:
  using SinkFactory = std::function<std::unique_ptr<Mp4Sink>()>;
  // Called once when a write fails and the recording stops taking frames: on the network thread
  // whose frame failed or on the flush thread. It must not block, nor close the recorder itself
  // (close joins the flush thread): it hands the stop on, to the main queue for one.
  using StopListener = std::function<void()>;
  static constexpr uint32_t kTimeScale = 90000;
  static constexpr std::chrono::seconds kMaxPending{1};

  // Writes through libavformat unless another sink is given. What has waited is timed by `clock`
  // (the steady clock when none is given), which the default sink reads too.
  explicit Mp4Recorder(SinkFactory factory = nullptr, Mp4Clock clock = nullptr);
  ~Mp4Recorder();
  Mp4Recorder(const Mp4Recorder&) = delete;
  Mp4Recorder& operator=(const Mp4Recorder&) = delete;

  // 1 when a recording to path has started; 0 while one is open, for an fps outside 0.0001 to
  // 90000 (NaN included), or when the file cannot be created. `stopped` (may be empty) is the
  // recording's stop listener; it is dropped at close.
  int open(const char* path, double fps, StopListener stopped = nullptr);
  // kind 0 video, 1 audio. 0 when no recording accepts frames (none open, closing, or stopped
  // by a failed write), else 1.
  int input(const uint8_t* bytes, int32_t length, int kind);
  // The same for a frame that comes with the module's time stamp, in microseconds.
  int input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds);
  // Finishes the file. 1 when a file with video was left at the path, or at the next free name
  // when the path was taken (the name used goes to *finalPath); 0 when none was open or the file
  // was not finished (a file without video samples is removed, one that cannot be finished is
  // left for the recovery at the next start).
  int close(std::string* finalPath = nullptr);
  // Why the last open failed, or why the recording it opened stopped taking frames or could not
  // be finished (the first failure); empty when nothing failed.
  std::string failure() const;
  // How the last close that closed a recording left it (Finished before any did).
  Mp4Closed closed() const;
  // A recording is open and still accepts frames.
  bool is_recording() const { return accepting_.load(std::memory_order_relaxed); }
  // How long the open recording plays so far, in 90 kHz ticks: its samples and the picture being
  // gathered (0 when none is open). Read without the lock: any thread, never waiting.
  uint64_t recorded_ticks() const { return recorded_.load(std::memory_order_relaxed); }
  // The clock given moved on (a test's manual clock): the flush thread looks again at what has
  // waited. Any thread.
  void clock_moved();

 private:
  int take(const uint8_t* bytes, int32_t length, int kind, std::optional<uint64_t> stamp);
  bool create_video_track(const uint8_t* unit, size_t size);
  void video_frame(const uint8_t* bytes, size_t length);
  void nal_step(const uint8_t* unit, size_t size);
  // Writes the picture gathered; `next` is the picture that follows it, as far as it is known.
  bool write_pending(const RecordingClock::Picture& next);
  bool write_pending() { return write_pending(RecordingClock::Picture{}); }
  // The picture gathered, for the recording's clock.
  RecordingClock::Picture pending_picture() const;
  void note_recorded();
  // A write failed: no frame is taken from now on. Under lock_.
  void stop_taking_frames(const char* otherwise);
  // Releases lock_ and then calls the stop listener when the recording stopped since the last
  // call (once per recording).
  void report_stop(std::unique_lock<std::mutex>& guard);
  void store(const uint8_t* nal, size_t len);
  void reset();
  // When the oldest frame not yet handed to the file came; nothing when there is none. Under lock_.
  std::optional<std::chrono::steady_clock::time_point> oldest_pending() const;
  void flush_loop(std::stop_token stop);

  SinkFactory factory_;
  Mp4Clock now_;
  // Keeps the first failure: the sink's reason (none without a sink), else `otherwise`. Under lock_.
  void note_failure(const Mp4Sink* sink, const char* otherwise);

  mutable std::mutex lock_;
  std::atomic<bool> recording_{false};
  std::atomic<bool> accepting_{false};
  std::unique_ptr<Mp4Sink> sink_;
  double fps_ = 0;
  uint32_t frame_duration_ = 0;
  bool track_created_ = false;
  bool no_slice_yet_ = true;
  bool write_failed_ = false;
  bool stop_unreported_ = false;  // stopped by a failed write; the listener not called yet
  StopListener stopped_;
  std::string failure_;
  Mp4Closed closed_ = Mp4Closed::Finished;
  std::vector<uint8_t> sample_;  // the picture being gathered; only grows
  size_t sample_len_ = 0;
  std::chrono::steady_clock::time_point sample_since_;  // when its first unit came
  std::vector<uint8_t> sei_;     // filtered copy of an SEI unit
  std::optional<uint64_t> frame_stamp_;   // of the frame being taken
  std::optional<uint64_t> sample_stamp_;  // of the frame that began the picture being gathered
  bool sets_in_band_ = false;  // a parameter set not in the configuration was met
  bool pending_sync_ = false;
  bool pending_idr_ = false;
  bool pending_counted_ = false;  // a slice of the picture gathered gave its order count
  int32_t pending_order_count_ = 0;
  uint32_t pictures_written_ = 0;
  RecordingClock clock_;
  std::vector<uint32_t> durations_;  // of the samples written, in decoding order
  std::atomic<uint64_t> recorded_{0};
  AvcParseState parse_{};
  ReorderBuffer reorder_;
  std::condition_variable_any flush_wake_;  // with lock_: something became pending, or the clock moved
  uint64_t clock_moves_ = 0;                 // clock_moved calls; under lock_
  std::jthread flusher_;                    // last: it uses the members above
};

// The two AudioSpecificConfig bytes for AAC profile (object type - 1), sampling rate and
// channel count; the rate index is 15 for a rate outside the standard table.
void mp4rec_aac_config(int profile, int sampleRate, int channels, uint8_t out[2]);

// The SEI filter: removes filler (3) and sub-sequence (10, 11, 12) messages from an SEI unit
// (with start code) in place. Returns the new size, or 0 when a message runs past the unit.
size_t mp4rec_filter_sei(uint8_t* unit, size_t size);

// The process-wide recorder the screens use. The frame callbacks call mp4rec_input while their
// recording flag is set; a write that fails, in a frame's call or on the flush thread (when no
// frame may come again), calls the stop listener given to mp4rec_open, which ends the recording.
// mp4rec_close returns 1 when a file was left for the album, under the name it gives to
// *finalPath.
int mp4rec_open(const char* path, double fps, Mp4Recorder::StopListener stopped = nullptr);
int mp4rec_input(const uint8_t* bytes, int32_t length, int kind);
// A frame with the module's time stamp (microseconds): the recording's samples follow the stamps.
int mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds);
int mp4rec_close(std::string* finalPath = nullptr);
int mp4rec_is_recording();
std::string mp4rec_failure();
Mp4Closed mp4rec_closed();
// Milliseconds the open recording plays so far (Mp4Recorder::recorded_ticks); never waits.
int64_t mp4rec_recorded_ms();

// Makes a write past the process's file-size limit (RLIMIT_FSIZE) fail with EFBIG, which ends a
// recording as any failed write does, instead of raising SIGXFSZ, whose default action kills the
// process. Process-wide; main calls it before any other thread starts.
void mp4rec_ignore_file_size_signal();

}  // namespace skyhop
