#include "app/AvMp4Sink.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/Mp4Finisher.h"
#include "platform/NoReplaceRename.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace skyhop {

namespace {

// The avcC counts parameter sets in 5 bits (sequence) and 8 bits (picture), each 16 bits long.
constexpr size_t kMaxSps = 31;
constexpr size_t kMaxPps = 255;
constexpr size_t kMaxParameterSetSize = 65535;
// A fragment ends before a key frame and once it holds this much video (track ticks).
constexpr int64_t kFragmentTicks = 90000;
constexpr int kIoBufferSize = 256 * 1024;

struct DictDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

bool CopyExtradata(AVCodecParameters* par, const uint8_t* data, size_t len) {
  av_freep(&par->extradata);
  par->extradata_size = 0;
  if (len == 0) return true;
  par->extradata = static_cast<uint8_t*>(av_mallocz(len + AV_INPUT_BUFFER_PADDING_SIZE));
  if (par->extradata == nullptr) return false;
  std::memcpy(par->extradata, data, len);
  par->extradata_size = int(len);
  return true;
}

// Fragments written as they are cut (the empty moov first, each moof before its mdat, with
// offsets from the moof), no trailer: the finisher writes the index.
AVDictionary* MuxerOptions(uint32_t movieTimeScale, int audioProfile, int videoProfile) {
  AVDictionary* d = nullptr;
  av_dict_set_int(&d, "movie_timescale", movieTimeScale, 0);
  av_dict_set_int(&d, "video_track_timescale", 90000, 0);
  av_dict_set(&d, "use_editlist", "0", 0);
  av_dict_set(&d, "movflags", "empty_moov+default_base_moof+frag_custom+skip_trailer", 0);
  if (audioProfile >= 0 || videoProfile >= 0) {
    av_dict_set(&d, "skip_iods", "0", 0);
    if (audioProfile >= 0) av_dict_set_int(&d, "iods_audio_profile", audioProfile, 0);
    if (videoProfile >= 0) av_dict_set_int(&d, "iods_video_profile", videoProfile, 0);
  }
  return d;
}

// Creates the file locked from its first moment, so that a recovery never takes it for one left
// by a crash. A new name only: a recording of the same name from an earlier run waits for its
// recovery. The descriptor, or -1 with errno set (EEXIST when the name is taken).
int CreateLocked(const std::string& path) {
  int fd = ::open(platform::directory_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::flock(fd, LOCK_EX) == 0 && ::fchmod(fd, 0644) == 0 &&
        ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return fd;
    }
    const int e = errno;
    ::close(fd);
    errno = e;
    if (e != ENOENT && e != EXDEV && e != EPERM) return -1;
  }
  // Without unnamed files: created and locked under a name no recovery looks at, then linked.
  std::string tmpl = path + ".XXXXXX";
  fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  const bool ok = ::flock(fd, LOCK_EX) == 0 && ::fchmod(fd, 0644) == 0 && ::link(tmpl.c_str(), path.c_str()) == 0;
  const int e = errno;
  ::unlink(tmpl.c_str());
  if (ok) return fd;
  ::close(fd);
  errno = e;
  return -1;
}

}  // namespace

void AvMp4Sink::OutputDeleter::operator()(AVFormatContext* oc) const {
  if (oc->pb != nullptr) {
    av_freep(&oc->pb->buffer);
    avio_context_free(&oc->pb);
  }
  avformat_free_context(oc);
}

AvMp4Sink::AvMp4Sink(Mp4Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

AvMp4Sink::~AvMp4Sink() {
  if (oc_) Close();
}

int AvMp4Sink::WriteToFile(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<AvMp4Sink*>(opaque);
  int left = size;
  while (left > 0) {
    const ssize_t n = ::write(self->fd_, buf, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A full disk (ENOSPC) or the process's file-size limit (EFBIG, SIGXFSZ being ignored).
      self->writeErrno_ = n < 0 ? errno : EIO;
      return AVERROR(self->writeErrno_);
    }
    buf += n;
    left -= int(n);
    self->written_ += uint64_t(n);
  }
  return size;
}

bool AvMp4Sink::Create(const std::string& path, uint32_t movieTimeScale) {
  if (oc_) return false;
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || raw == nullptr) return false;
  Output oc(raw);
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) return false;
  oc->pb = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &AvMp4Sink::WriteToFile, nullptr);
  if (oc->pb == nullptr) {
    av_free(buffer);
    return false;
  }
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  // A name whose recording is in progress (another instance given it at the same moment, or a
  // leftover waiting for its recovery) or whose file is there already gives way to the next one.
  std::string name, recording;
  int fd = -1;
  for (int n = 0; n <= platform::kMaxNameSuffix && fd < 0; ++n) {
    name = platform::free_name_candidate(path, n);
    recording = mp4_recording_path(name);
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
      errno = EEXIST;
      continue;
    }
    fd = CreateLocked(recording);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    failure_ = std::strerror(errno);
    std::fprintf(stderr, "cannot create %s: %s\n", recording.c_str(), failure_.c_str());
    return false;
  }
  if (name != path) std::fprintf(stderr, "%s is taken; the recording goes to %s\n", path.c_str(), name.c_str());
  fd_ = fd;
  oc_ = std::move(oc);
  path_ = name;
  recording_ = recording;
  movieTimeScale_ = movieTimeScale;
  return true;
}

bool AvMp4Sink::AddAudioTrack(uint32_t timeScale, uint32_t sampleDuration, const uint8_t* config, size_t configLen) {
  if (!oc_ || headerWritten_ || audio_ != nullptr || timeScale == 0 || timeScale > INT_MAX) return false;
  AVStream* st = avformat_new_stream(oc_.get(), nullptr);
  if (st == nullptr) return false;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = AV_CODEC_ID_AAC;
  par->sample_rate = int(timeScale);
  av_channel_layout_default(&par->ch_layout, 1);
  par->frame_size = int(sampleDuration);
  if (!CopyExtradata(par, config, configLen)) return false;
  st->time_base = AVRational{1, int(timeScale)};
  audio_ = st;
  audioSampleDuration_ = sampleDuration;
  return true;
}

bool AvMp4Sink::AddVideoTrack(const Mp4VideoTrackInfo& info) {
  if (!oc_ || headerWritten_ || video_ != nullptr || info.timeScale == 0 || info.timeScale > INT_MAX) return false;
  AVStream* st = avformat_new_stream(oc_.get(), nullptr);
  if (st == nullptr) return false;
  AVCodecParameters* par = st->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->width = info.width;
  par->height = info.height;
  st->time_base = AVRational{1, int(info.timeScale)};
  if (info.fps > 0) st->avg_frame_rate = av_d2q(info.fps, 1000000);
  video_ = st;
  videoInfo_ = info;
  return true;
}

bool AvMp4Sink::AddParameterSet(std::vector<std::vector<uint8_t>>& list, size_t maxCount, bool frozen,
                                const uint8_t* nal, size_t len) {
  for (const auto& p : list) {
    if (p.size() == len && std::memcmp(p.data(), nal, len) == 0) return true;
  }
  if (frozen || list.size() >= maxCount || len == 0 || len > kMaxParameterSetSize) return false;
  list.emplace_back(nal, nal + len);
  return true;
}

bool AvMp4Sink::AddSequenceParameterSet(const uint8_t* nal, size_t len) {
  return video_ != nullptr && AddParameterSet(sps_, kMaxSps, headerWritten_, nal, len);
}

bool AvMp4Sink::AddPictureParameterSet(const uint8_t* nal, size_t len) {
  return video_ != nullptr && AddParameterSet(pps_, kMaxPps, headerWritten_, nal, len);
}

std::vector<uint8_t> AvMp4Sink::BuildAvcC(uint8_t profile, uint8_t compatibility, uint8_t level,
                                          const std::vector<std::vector<uint8_t>>& sps,
                                          const std::vector<std::vector<uint8_t>>& pps) {
  std::vector<uint8_t> out = {1, profile, compatibility, level, 0xFF};
  out.push_back(uint8_t(0xE0 | (sps.size() & 0x1F)));
  for (const auto& p : sps) {
    out.push_back(uint8_t(p.size() >> 8));
    out.push_back(uint8_t(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  out.push_back(uint8_t(pps.size()));
  for (const auto& p : pps) {
    out.push_back(uint8_t(p.size() >> 8));
    out.push_back(uint8_t(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

bool AvMp4Sink::WriteHeader() {
  std::vector<uint8_t> avcc = BuildAvcC(videoInfo_.profile, videoInfo_.compatibility, videoInfo_.level, sps_, pps_);
  if (!CopyExtradata(video_->codecpar, avcc.data(), avcc.size())) return false;
  std::unique_ptr<AVDictionary, DictDeleter> opts(MuxerOptions(movieTimeScale_, audioProfileLevel_, videoProfileLevel_));
  AVDictionary* raw = opts.release();
  int ret = avformat_write_header(oc_.get(), &raw);
  opts.reset(raw);
  if (ret < 0) return false;
  headerWritten_ = true;
  return FlushFragment();
}

// Hands the fragment gathered so far (or the header) to the file and starts its write-back.
bool AvMp4Sink::FlushFragment() {
  if (fragmentSamples_ > 0 && av_write_frame(oc_.get(), nullptr) < 0) return false;
  avio_flush(oc_->pb);
  if (oc_->pb->error < 0) return false;
  fragmentSamples_ = 0;
  fragmentTicks_ = 0;
  ::sync_file_range(fd_, off_t(synced_), off_t(written_ - synced_), SYNC_FILE_RANGE_WRITE);
  synced_ = written_;
  return true;
}

bool AvMp4Sink::WriteVideoSample(const uint8_t* data, size_t len, uint32_t duration, bool sync) {
  if (!oc_ || video_ == nullptr || failed_ || len == 0 || len > INT_MAX) return false;
  if (!headerWritten_ && !WriteHeader()) {
    failed_ = true;
    return false;
  }
  if (fragmentSamples_ > 0 && (sync || fragmentTicks_ >= kFragmentTicks) && !FlushFragment()) {
    failed_ = true;
    return false;
  }
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  if (!pkt) return false;
  const AVRational ticks{1, int(videoInfo_.timeScale)};
  pkt->data = const_cast<uint8_t*>(data);
  pkt->size = int(len);
  pkt->stream_index = video_->index;
  pkt->dts = av_rescale_q(videoDts_, ticks, video_->time_base);
  pkt->pts = pkt->dts;
  pkt->duration = av_rescale_q(duration, ticks, video_->time_base);
  pkt->flags = sync ? AV_PKT_FLAG_KEY : 0;
  if (av_write_frame(oc_.get(), pkt.get()) < 0) {
    failed_ = true;
    return false;
  }
  videoDts_ += duration;
  videoSamples_ += 1;
  if (fragmentSamples_++ == 0) fragmentSince_ = clock_();
  fragmentTicks_ += duration;
  return true;
}

bool AvMp4Sink::WriteAudioSample(const uint8_t* data, size_t len) {
  // Audio samples follow the file header, which the first video sample writes.
  if (!oc_ || audio_ == nullptr || !headerWritten_ || failed_ || len == 0 || len > INT_MAX) return false;
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  if (!pkt) return false;
  const AVRational ticks{1, audio_->codecpar->sample_rate};
  pkt->data = const_cast<uint8_t*>(data);
  pkt->size = int(len);
  pkt->stream_index = audio_->index;
  pkt->dts = pkt->pts = av_rescale_q(audioDts_, ticks, audio_->time_base);
  pkt->duration = av_rescale_q(audioSampleDuration_, ticks, audio_->time_base);
  if (av_write_frame(oc_.get(), pkt.get()) < 0) return false;
  audioDts_ += audioSampleDuration_;
  if (fragmentSamples_++ == 0) fragmentSince_ = clock_();
  return true;
}

std::optional<std::chrono::steady_clock::time_point> AvMp4Sink::PendingSince() const {
  if (!oc_ || failed_ || fragmentSamples_ == 0) return std::nullopt;
  return fragmentSince_;
}

bool AvMp4Sink::FlushPending() {
  if (!oc_ || failed_) return false;
  if (fragmentSamples_ == 0) return true;
  if (!FlushFragment()) {
    failed_ = true;
    return false;
  }
  return true;
}

void AvMp4Sink::Discard() {
  oc_.reset();
  video_ = nullptr;
  audio_ = nullptr;
  if (fd_ >= 0) ::close(fd_);  // and with it the lock
  fd_ = -1;
}

std::string AvMp4Sink::Failure() const {
  if (!failure_.empty()) return failure_;
  if (!failed_) return std::string();
  return writeErrno_ != 0 ? std::strerror(writeErrno_) : "cannot write the video";
}

bool AvMp4Sink::Close(std::string* finalPath) {
  if (!oc_) return false;
  if (!headerWritten_ || videoSamples_ == 0) {
    ::unlink(recording_.c_str());
    Discard();
    return false;
  }
  // The last fragment; what a failed write left in the file is finished all the same.
  if (!failed_) {
    int ret = av_write_trailer(oc_.get());
    avio_flush(oc_->pb);
    if (ret < 0 || oc_->pb->error < 0) {
      std::fprintf(stderr, "can't write the last fragment\n");
      failed_ = true;
    }
  }
  oc_.reset();
  const bool kept = FinishFile(finalPath);
  Discard();
  return kept;
}

// Gives the fragments their single index and the file its final name, under the lock held since
// Create. A file that cannot be finished now stays under its recording name for the next start.
bool AvMp4Sink::FinishFile(std::string* finalPath) {
  Mp4Finisher finisher(fd_);
  std::string why, placed;
  Mp4Finisher::Status status = finisher.Scan(&why, Mp4Finisher::Source::OwnRecording);
  if (status == Mp4Finisher::Status::Ready) {
    finisher.SetRenderingOffsets(offsets_);
    status = finisher.Finish(recording_, path_, &placed, &why);
  }
  if (status == Mp4Finisher::Status::Finished) {
    if (placed != path_) std::fprintf(stderr, "%s was taken; the recording is %s\n", path_.c_str(), placed.c_str());
    if (finalPath != nullptr) *finalPath = placed;
    // Kept, but its name may not outlast a power cut: said unless an earlier failure is.
    if (!why.empty() && Failure().empty()) failure_ = why;
    return true;
  }
  if (status == Mp4Finisher::Status::Empty) {
    ::unlink(recording_.c_str());
    return false;
  }
  std::fprintf(stderr, "can't finish video file %s: %s\n", recording_.c_str(), why.c_str());
  if (failure_.empty()) failure_ = why;
  // A finish that failed for want of room leaves the file as a crash would, every complete sample
  // in it: the recovery finishes it once there is room, as it finishes any leftover with a key
  // frame.
  const int error = finisher.error();
  const std::vector<Mp4SampleRef>& samples = finisher.videoSamples();
  leftForRecovery_ = status == Mp4Finisher::Status::Failed && (error == ENOSPC || error == EDQUOT || error == EFBIG) &&
                     std::any_of(samples.begin(), samples.end(), [](const Mp4SampleRef& s) { return s.sync; });
  return false;
}

}  // namespace skyhop
