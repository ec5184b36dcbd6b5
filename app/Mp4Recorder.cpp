#include "app/Mp4Recorder.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/AvMp4Sink.h"

namespace skyhop {

namespace {

constexpr uint32_t kAudioTimeScale = 8000;
constexpr uint32_t kAudioSampleDuration = 1024;
constexpr uint8_t kAudioProfileLevel = 0x0F;
constexpr uint8_t kVideoProfileLevel = 0x7F;
// Frame rates whose frame lasts between 1 and 9e8 ticks.
constexpr double kMinFps = 1e-4;
constexpr double kMaxFps = 90000;
// Bound on one gathered picture; units beyond it are dropped.
constexpr size_t kMaxSampleSize = 16u << 20;

// Position of the next 00 00 01 at or after from, or n.
size_t FindStartCode(const uint8_t* p, size_t from, size_t n) {
  for (size_t i = from; i + 3 <= n; ++i) {
    if (p[i + 2] > 1) {
      i += 2;
      continue;
    }
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) return i;
  }
  return n;
}

// Where the NAL unit that begins at from ends, given the next start code at end: at three zero
// bytes, and never with a zero byte. The zeros after it pad the stream (none of them can belong
// to a NAL unit), so a recording never holds what a recovery takes for missing data.
size_t UnitEnd(const uint8_t* p, size_t from, size_t end) {
  for (size_t i = from; i + 3 <= end; ++i) {
    if (p[i + 2] != 0) {
      i += 2;
      continue;
    }
    if (p[i] == 0 && p[i + 1] == 0) {
      end = i;
      break;
    }
  }
  while (end > from && p[end - 1] == 0) --end;
  return end;
}

// Calls fn(unit, size) for every NAL unit of an Annex B frame, each with its start code (4 bytes
// when a zero precedes 00 00 01, else 3). Bytes before the first start code are not a unit.
template <typename Fn>
void ForEachUnit(const uint8_t* p, size_t n, Fn&& fn) {
  size_t sc = FindStartCode(p, 0, n);
  while (sc < n) {
    const size_t begin = (sc > 0 && p[sc - 1] == 0) ? sc - 1 : sc;
    const size_t next = FindStartCode(p, sc + 3, n);
    const size_t end = UnitEnd(p, sc + 3, next);
    if (end > sc + 3) {
      if (!fn(p + begin, end - begin)) return;
    }
    sc = next;
  }
}

bool IsFilteredSeiPayload(uint64_t type) { return type == 3 || type == 10 || type == 11 || type == 12; }

// An SEI number (payload type or size): 0xFF bytes add 255 each, the first other byte ends it.
bool ReadSeiNumber(const uint8_t* unit, size_t size, size_t* p, uint64_t* value) {
  uint64_t v = 0;
  while (*p < size && unit[*p] == 0xFF) {
    v += 255;
    ++*p;
  }
  if (*p >= size) return false;
  v += unit[(*p)++];
  *value = v;
  return true;
}

}  // namespace

void mp4rec_aac_config(int profile, int sampleRate, int channels, uint8_t out[2]) {
  static constexpr int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
  int index = 15;
  for (int i = 0; i < int(sizeof(kRates) / sizeof(kRates[0])); ++i) {
    if (kRates[i] == sampleRate) {
      index = i;
      break;
    }
  }
  out[0] = uint8_t((((profile + 1) & 0x1F) << 3) | (index >> 1));
  out[1] = uint8_t(((index & 1) << 7) | ((channels & 0x0F) << 3));
}

size_t mp4rec_filter_sei(uint8_t* unit, size_t size) {
  const size_t h = avc_header_offset(unit, size);
  if (h == 0) return 0;
  size_t p = h + 1;
  while (p < size) {
    if (unit[p] == 0x80 || size - p < 3) break;
    const size_t start = p;
    uint64_t type = 0, payload = 0;
    if (!ReadSeiNumber(unit, size, &p, &type) || !ReadSeiNumber(unit, size, &p, &payload) || payload > size - p) {
      std::fprintf(stderr, "Error decoding sei message\n");
      return 0;
    }
    const size_t q = p + size_t(payload);
    if (IsFilteredSeiPayload(type)) {
      std::memmove(unit + start, unit + q, size - q);
      size -= q - start;
      p = start;
    } else {
      p = q;
    }
  }
  return size;
}

Mp4Recorder::Mp4Recorder(SinkFactory factory, Mp4Clock clock) : factory_(std::move(factory)), now_(std::move(clock)) {
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
  if (!factory_) factory_ = [clock = now_] { return std::make_unique<AvMp4Sink>(clock); };
}

void Mp4Recorder::clock_moved() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    clock_moves_ += 1;
  }
  flush_wake_.notify_all();
}

Mp4Recorder::~Mp4Recorder() { close(); }

int Mp4Recorder::open(const char* path, double fps, StopListener stopped) {
  std::lock_guard<std::mutex> guard(lock_);
  if (recording_.load(std::memory_order_relaxed)) return 0;
  if (path == nullptr || *path == '\0') {
    failure_ = "no file name";
    return 0;
  }
  if (!(fps >= kMinFps && fps <= kMaxFps)) {
    std::fprintf(stderr, "invalid frame rate %g\n", fps);
    failure_ = "invalid frame rate";
    return 0;
  }
  failure_.clear();
  std::unique_ptr<Mp4Sink> sink = factory_();
  if (!sink || !sink->Create(path, kTimeScale)) {
    std::printf("open file fialed.\n");
    note_failure(sink.get(), "cannot create the file");
    return 0;
  }
  uint8_t config[2];
  mp4rec_aac_config(1, int(kAudioTimeScale), 1, config);
  if (sink->AddAudioTrack(kAudioTimeScale, kAudioSampleDuration, config, sizeof config)) {
    sink->SetAudioProfileLevel(kAudioProfileLevel);
  }
  sink_ = std::move(sink);
  recording_.store(true, std::memory_order_relaxed);
  fps_ = fps;
  frame_duration_ = uint32_t(std::floor(double(kTimeScale) / fps));
  sample_len_ = 0;
  reset();
  stopped_ = std::move(stopped);
  accepting_.store(true, std::memory_order_relaxed);
  flusher_ = std::jthread([this](std::stop_token stop) { flush_loop(std::move(stop)); });
  return 1;
}

std::optional<std::chrono::steady_clock::time_point> Mp4Recorder::oldest_pending() const {
  if (!sink_ || write_failed_ || !accepting_.load(std::memory_order_relaxed)) return std::nullopt;
  std::optional<std::chrono::steady_clock::time_point> since = sink_->PendingSince();
  // A picture is written once a slice has been met (as the next picture would write it).
  if (!no_slice_yet_ && sample_len_ > 0 && (!since || sample_since_ < *since)) since = sample_since_;
  return since;
}

void Mp4Recorder::flush_loop(std::stop_token stop) {
  std::unique_lock<std::mutex> guard(lock_);
  while (!stop.stop_requested()) {
    const std::optional<std::chrono::steady_clock::time_point> since = oldest_pending();
    if (!since) {
      flush_wake_.wait(guard, stop, [&] { return oldest_pending().has_value(); });
      continue;
    }
    const auto due = *since + kMaxPending;
    const auto now = now_();
    if (now < due) {
      // Woken early only to stop or when the clock moved: what becomes pending meanwhile is younger.
      const uint64_t moves = clock_moves_;
      flush_wake_.wait_until(guard, stop, std::chrono::steady_clock::now() + (due - now),
                             [&] { return clock_moves_ != moves; });
      continue;
    }
    if ((no_slice_yet_ || write_pending()) && !sink_->FlushPending()) {
      std::fprintf(stderr, "can't write the frames of the last second\n");
      stop_taking_frames("cannot write the video");
    }
    if (stop_unreported_) {
      report_stop(guard);
      guard.lock();
    }
  }
}

int Mp4Recorder::input(const uint8_t* bytes, int32_t length, int kind) {
  return take(bytes, length, kind, std::nullopt);
}

int Mp4Recorder::input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) {
  return take(bytes, length, kind, microseconds);
}

int Mp4Recorder::take(const uint8_t* bytes, int32_t length, int kind, std::optional<uint64_t> stamp) {
  if (!accepting_.load(std::memory_order_relaxed)) return 0;
  std::unique_lock<std::mutex> guard(lock_);
  if (!accepting_.load(std::memory_order_relaxed)) return 0;
  if (bytes == nullptr || length <= 0) return 1;
  const bool idle = !oldest_pending();
  if (kind == 0) {
    frame_stamp_ = stamp;
    video_frame(bytes, size_t(length));
    note_recorded();
  } else if (kind == 1) {
    sink_->WriteAudioSample(bytes, size_t(length));
  }
  if (idle && oldest_pending()) flush_wake_.notify_one();
  if (accepting_.load(std::memory_order_relaxed)) return 1;
  report_stop(guard);
  return 0;
}

void Mp4Recorder::stop_taking_frames(const char* otherwise) {
  write_failed_ = true;
  note_failure(sink_.get(), otherwise);
  // A close has cleared the flag already and reports the failure itself.
  if (accepting_.exchange(false, std::memory_order_relaxed)) stop_unreported_ = true;
}

void Mp4Recorder::report_stop(std::unique_lock<std::mutex>& guard) {
  StopListener listener;
  if (stop_unreported_) {
    stop_unreported_ = false;
    listener = stopped_;
  }
  guard.unlock();
  if (listener) listener();
}

int Mp4Recorder::close(std::string* finalPath) {
  if (!recording_.load(std::memory_order_relaxed)) return 0;
  accepting_.store(false, std::memory_order_relaxed);
  // Destroyed (stopped and joined) after the lock is released: it wakes, sees the stop and
  // leaves without writing.
  std::jthread flusher;
  std::lock_guard<std::mutex> guard(lock_);
  if (!recording_.load(std::memory_order_relaxed)) return 0;
  flusher = std::move(flusher_);
  flusher.request_stop();
  if (!write_failed_) write_pending();
  // Offsets for every sample that reached the file, also when a later write failed.
  reorder_.flush();
  if (reorder_.max_offset() > 0) sink_->SetRenderingOffsets(reorder_.rendering_offsets(durations_));
  std::string placed;
  const bool kept = sink_->Close(&placed);
  if (failure_.empty()) failure_ = sink_->Failure();
  // A sink that got no video sample removes its file and reports no failure.
  closed_ = kept                       ? Mp4Closed::Finished
            : sink_->LeftForRecovery() ? Mp4Closed::KeptUntilRoom
            : failure_.empty()         ? Mp4Closed::NoVideo
                                       : Mp4Closed::NotFinished;
  sink_.reset();
  reset();
  stopped_ = nullptr;
  sample_ = std::vector<uint8_t>();
  sample_len_ = 0;
  recording_.store(false, std::memory_order_relaxed);
  if (kept && finalPath != nullptr) *finalPath = placed;
  return kept ? 1 : 0;
}

std::string Mp4Recorder::failure() const {
  std::lock_guard<std::mutex> guard(lock_);
  return failure_;
}

Mp4Closed Mp4Recorder::closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

void Mp4Recorder::note_failure(const Mp4Sink* sink, const char* otherwise) {
  if (!failure_.empty()) return;
  if (sink != nullptr) failure_ = sink->Failure();
  if (failure_.empty()) failure_ = otherwise;
}

void Mp4Recorder::reset() {
  track_created_ = false;
  no_slice_yet_ = true;
  write_failed_ = false;
  stop_unreported_ = false;
  pending_sync_ = false;
  pending_idr_ = false;
  pending_counted_ = false;
  pending_order_count_ = 0;
  parse_ = AvcParseState{};
  reorder_.reset();
  pictures_written_ = 0;
  clock_.reset(fps_);
  durations_ = std::vector<uint32_t>();
  frame_stamp_.reset();
  sample_stamp_.reset();
  sets_in_band_ = false;
  recorded_.store(0, std::memory_order_relaxed);
}

void Mp4Recorder::note_recorded() {
  const bool gathering = !no_slice_yet_ && sample_len_ > 0;
  // What the file plays if the recording closes now: the picture gathered lasts as close gives it.
  recorded_.store(clock_.end() + (gathering ? clock_.closing_duration(pending_picture()) : 0),
                  std::memory_order_relaxed);
}

bool Mp4Recorder::create_video_track(const uint8_t* unit, size_t size) {
  if (avc_nal_type(unit, size) != 7) return false;
  const size_t h = avc_header_offset(unit, size);
  if (avc_parse_sps(unit, size, &parse_) != 0 || size < h + 4) {
    std::fprintf(stderr, "Could not decode Sequence header\n");
    return false;
  }
  Mp4VideoTrackInfo info;
  info.timeScale = kTimeScale;
  info.sampleDuration = frame_duration_;
  info.fps = fps_;
  info.width = uint16_t(parse_.width);
  info.height = uint16_t(parse_.height);
  info.profile = unit[h + 1];
  info.compatibility = unit[h + 2];
  info.level = unit[h + 3];
  info.lengthSize = 4;
  if (!sink_->AddVideoTrack(info)) {
    std::fprintf(stderr, "can't create video track\n");
    return false;
  }
  sink_->SetVideoProfileLevel(kVideoProfileLevel);
  track_created_ = true;
  return true;
}

void Mp4Recorder::video_frame(const uint8_t* bytes, size_t length) {
  if (!track_created_) {
    // The first sequence parameter set of the frame decides, whatever comes before it
    // (delimiters, SEI).
    bool created = false;
    ForEachUnit(bytes, length, [&](const uint8_t* unit, size_t size) {
      if (avc_nal_type(unit, size) != 7) return true;
      created = create_video_track(unit, size);
      return false;
    });
    if (!created) return;
  }
  ForEachUnit(bytes, length, [&](const uint8_t* unit, size_t size) {
    nal_step(unit, size);
    return !write_failed_;
  });
}

void Mp4Recorder::nal_step(const uint8_t* unit, size_t size) {
  const int newPicture = avc_is_new_picture(unit, size, &parse_);
  if (newPicture != 0 && !no_slice_yet_) {
    // The next picture's order count is known when it begins with a slice.
    RecordingClock::Picture next{frame_stamp_, std::nullopt, false};
    if (newPicture == 1 && avc_is_slice(parse_.nal_unit_type)) {
      next.orderCount = parse_.PicOrderCnt;
      next.idr = parse_.nal_unit_type == 5;
    }
    if (!write_pending(next)) return;
  }
  const size_t h = avc_header_offset(unit, size);
  if (h == 0) return;
  const uint8_t* nal = unit + h;
  const size_t len = size - h;
  const uint8_t type = avc_nal_type(unit, size);
  if (avc_is_slice(type)) {
    no_slice_yet_ = false;
    pending_idr_ = type == 5;
    pending_counted_ = true;
    pending_order_count_ = parse_.PicOrderCnt;
    pending_sync_ = avc_is_sync_slice(parse_);
    store(nal, len);
  } else if (type == 6) {
    // Filtered in a copy: the caller's buffer stays as it was.
    sei_.assign(unit, unit + size);
    const size_t filtered = mp4rec_filter_sei(sei_.data(), sei_.size());
    if (filtered > h) store(sei_.data() + h, filtered - h);
  } else if (type == 7 || type == 8) {
    // Once the stream has left the configuration's sets, the decoder holds what the stream last
    // sent, and a seek lands on any key frame: every set from then on goes in its sample.
    if (!sets_in_band_) {
      const bool held = type == 7 ? sink_->AddSequenceParameterSet(nal, len) : sink_->AddPictureParameterSet(nal, len);
      sets_in_band_ = !held;
    }
    if (sets_in_band_) store(nal, len);
  } else if (type != 9 && type != 12) {
    // Access unit delimiters and filler data stay out of the samples.
    store(nal, len);
  }
}

void Mp4Recorder::store(const uint8_t* nal, size_t len) {
  if (sample_len_ + len + 4 > kMaxSampleSize) {
    std::fprintf(stderr, "picture too large, NAL unit dropped\n");
    return;
  }
  if (sample_len_ == 0) {
    sample_since_ = now_();
    sample_stamp_ = frame_stamp_;
  }
  if (sample_.size() < sample_len_ + len + 4) sample_.resize(sample_len_ + len + 4);
  uint8_t* out = sample_.data() + sample_len_;
  out[0] = uint8_t(len >> 24);
  out[1] = uint8_t(len >> 16);
  out[2] = uint8_t(len >> 8);
  out[3] = uint8_t(len);
  std::memcpy(out + 4, nal, len);
  sample_len_ += len + 4;
}

RecordingClock::Picture Mp4Recorder::pending_picture() const {
  return {sample_stamp_, pending_counted_ ? std::optional<int32_t>(pending_order_count_) : std::nullopt, pending_idr_};
}

bool Mp4Recorder::write_pending(const RecordingClock::Picture& next) {
  if (sample_len_ == 0) return true;
  pictures_written_ += 1;
  const uint32_t duration = clock_.next_duration(pending_picture(), next);
  if (!sink_->WriteVideoSample(sample_.data(), sample_len_, duration, pending_sync_)) {
    std::fprintf(stderr, "can't write video frame %u\n", pictures_written_);
    // What reached the file stays; the recording accepts no more frames.
    stop_taking_frames("cannot write the video");
    return false;
  }
  durations_.push_back(duration);
  reorder_.add(pending_order_count_, pending_idr_);
  pending_sync_ = false;
  pending_counted_ = false;
  sample_len_ = 0;
  return true;
}

namespace {
Mp4Recorder& ProcessRecorder() {
  // Never destroyed: frame callbacks of threads that live for the process may still arrive at exit.
  static Mp4Recorder* recorder = new Mp4Recorder();
  return *recorder;
}
}  // namespace

int mp4rec_open(const char* path, double fps, Mp4Recorder::StopListener stopped) {
  return ProcessRecorder().open(path, fps, std::move(stopped));
}
int mp4rec_input(const uint8_t* bytes, int32_t length, int kind) { return ProcessRecorder().input(bytes, length, kind); }
int mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) {
  return ProcessRecorder().input_at(bytes, length, kind, microseconds);
}
int mp4rec_close(std::string* finalPath) { return ProcessRecorder().close(finalPath); }
int mp4rec_is_recording() { return ProcessRecorder().is_recording() ? 1 : 0; }
std::string mp4rec_failure() { return ProcessRecorder().failure(); }
Mp4Closed mp4rec_closed() { return ProcessRecorder().closed(); }
int64_t mp4rec_recorded_ms() { return int64_t(ProcessRecorder().recorded_ticks() / (Mp4Recorder::kTimeScale / 1000)); }

void mp4rec_ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace skyhop
