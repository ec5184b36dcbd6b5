#include "app/AvMp4Sink.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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

struct DictDeleter {
  void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct InputDeleter {
  void operator()(AVFormatContext* ic) const { avformat_close_input(&ic); }
};

// A local file URL: the path never selects another protocol.
std::string FileUrl(const std::string& path) { return "file:" + path; }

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

// Muxer options shared by the recording and the re-mux.
AVDictionary* MuxerOptions(uint32_t movieTimeScale, int audioProfile, int videoProfile) {
  AVDictionary* d = nullptr;
  av_dict_set_int(&d, "movie_timescale", movieTimeScale, 0);
  av_dict_set_int(&d, "video_track_timescale", 90000, 0);
  av_dict_set(&d, "use_editlist", "0", 0);
  if (audioProfile >= 0 || videoProfile >= 0) {
    av_dict_set(&d, "skip_iods", "0", 0);
    if (audioProfile >= 0) av_dict_set_int(&d, "iods_audio_profile", audioProfile, 0);
    if (videoProfile >= 0) av_dict_set_int(&d, "iods_video_profile", videoProfile, 0);
  }
  return d;
}

void RemoveIfRegularFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
}

}  // namespace

void AvMp4Sink::OutputDeleter::operator()(AVFormatContext* oc) const {
  if (oc->pb != nullptr) avio_closep(&oc->pb);
  avformat_free_context(oc);
}

AvMp4Sink::AvMp4Sink() = default;

AvMp4Sink::~AvMp4Sink() {
  if (oc_) Close();
}

bool AvMp4Sink::Create(const std::string& path, uint32_t movieTimeScale) {
  if (oc_) return false;
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mp4", path.c_str()) < 0 || raw == nullptr) return false;
  Output oc(raw);
  if (avio_open(&oc->pb, FileUrl(path).c_str(), AVIO_FLAG_WRITE) < 0) return false;
  oc_ = std::move(oc);
  path_ = path;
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
  return true;
}

bool AvMp4Sink::WriteVideoSample(const uint8_t* data, size_t len, uint32_t duration, bool sync) {
  if (!oc_ || video_ == nullptr || failed_ || len == 0 || len > INT_MAX) return false;
  if (!headerWritten_ && !WriteHeader()) {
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
  return true;
}

void AvMp4Sink::Discard() {
  oc_.reset();
  video_ = nullptr;
  audio_ = nullptr;
}

bool AvMp4Sink::Close() {
  if (!oc_) return false;
  if (!headerWritten_ || videoSamples_ == 0) {
    Discard();
    RemoveIfRegularFile(path_);
    return false;
  }
  int ret = av_write_trailer(oc_.get());
  if (oc_->pb != nullptr && oc_->pb->error < 0) ret = oc_->pb->error;
  Discard();
  if (ret < 0) {
    std::fprintf(stderr, "can't finish video file\n");
    return false;
  }
  bool reorder = false;
  for (uint32_t o : offsets_) reorder = reorder || o != 0;
  if (reorder && !Remux()) std::fprintf(stderr, "can't write rendering offsets\n");
  return true;
}

// Copies the finished file into a sibling with pts = dts + offset for each video sample, then
// puts it in place of the original. On any failure the original stays as it is.
bool AvMp4Sink::Remux() {
  const std::string tmp = path_ + ".remux";
  bool ok = false;
  {
    AVFormatContext* rawIn = nullptr;
    if (avformat_open_input(&rawIn, FileUrl(path_).c_str(), av_find_input_format("mov"), nullptr) < 0) return false;
    std::unique_ptr<AVFormatContext, InputDeleter> ic(rawIn);
    AVFormatContext* rawOut = nullptr;
    if (avformat_alloc_output_context2(&rawOut, nullptr, "mp4", tmp.c_str()) < 0 || rawOut == nullptr) return false;
    Output oc(rawOut);
    int videoIndex = -1;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
      AVStream* in = ic->streams[i];
      AVStream* out = avformat_new_stream(oc.get(), nullptr);
      if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) return false;
      out->codecpar->codec_tag = 0;
      out->time_base = in->time_base;
      out->avg_frame_rate = in->avg_frame_rate;
      if (in->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) videoIndex = int(i);
    }
    if (videoIndex < 0 || avio_open(&oc->pb, FileUrl(tmp).c_str(), AVIO_FLAG_WRITE) < 0) return false;
    std::unique_ptr<AVDictionary, DictDeleter> opts(MuxerOptions(movieTimeScale_, audioProfileLevel_, videoProfileLevel_));
    AVDictionary* rawOpts = opts.release();
    int ret = avformat_write_header(oc.get(), &rawOpts);
    opts.reset(rawOpts);
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    const AVRational ticks{1, int(videoInfo_.timeScale)};
    size_t sample = 0;
    while (ret >= 0 && pkt) {
      int r = av_read_frame(ic.get(), pkt.get());
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        ret = r;
        break;
      }
      AVStream* in = ic->streams[pkt->stream_index];
      AVStream* out = oc->streams[pkt->stream_index];
      av_packet_rescale_ts(pkt.get(), in->time_base, out->time_base);
      if (pkt->stream_index == videoIndex) {
        int64_t offset = sample < offsets_.size() ? offsets_[sample] : 0;
        pkt->pts = pkt->dts + av_rescale_q(offset, ticks, out->time_base);
        ++sample;
      }
      pkt->pos = -1;
      ret = av_write_frame(oc.get(), pkt.get());
      av_packet_unref(pkt.get());
    }
    if (ret >= 0 && pkt) ret = av_write_trailer(oc.get());
    if (ret >= 0 && oc->pb != nullptr && oc->pb->error < 0) ret = oc->pb->error;
    ok = ret >= 0 && pkt != nullptr && sample > 0;
  }
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path_, ec);
  if (!ok || ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace skyhop
