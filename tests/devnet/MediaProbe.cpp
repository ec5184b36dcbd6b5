/*
 * Opens a file with libavformat, records each stream's codec parameters, then reads every packet.
 * For each packet it counts packets, key packets and pts per stream, and feeds it to the decoder
 * opened for that stream, when libavcodec has one. After the last packet each decoder is flushed
 * so its buffered frames are counted too. The FFmpeg objects are held in unique_ptrs with small
 * deleters, so every early return releases them. A file that cannot be opened or probed returns
 * with `opened` still false.
 */
#include "tests/devnet/MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fstream>
#include <iterator>
#include <memory>

namespace devnet_test {
namespace {

// The FFmpeg release functions take the address of a pointer, so each deleter passes the address
// of its own copy.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Takes every frame the decoder has ready; any nonzero result ends the loop.
void Drain(AVCodecContext* c, AVFrame* f, ProbedStream* s) {
  while (avcodec_receive_frame(c, f) == 0) {
    ++s->decodedFrames;
    s->decodedSamples += f->nb_samples;
  }
}

}  // namespace

ProbedFile ProbeMedia(const std::string& path) {
  ProbedFile out;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) != 0) return out;
  std::unique_ptr<AVFormatContext, InputCloser> fmt(raw);
  if (avformat_find_stream_info(fmt.get(), nullptr) < 0) return out;
  out.opened = true;
  out.format = fmt->iformat->name;
  // Kept index-aligned with out.streams. A null entry means no decoder was found or opened, so
  // that stream is counted but not decoded.
  std::vector<std::unique_ptr<AVCodecContext, CodecCloser>> decoders;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVCodecParameters* par = fmt->streams[i]->codecpar;
    ProbedStream s;
    s.video = par->codec_type == AVMEDIA_TYPE_VIDEO;
    s.audio = par->codec_type == AVMEDIA_TYPE_AUDIO;
    s.codec = avcodec_get_name(par->codec_id);
    s.width = par->width;
    s.height = par->height;
    s.sampleRate = par->sample_rate;
    s.channels = par->ch_layout.nb_channels;
    out.streams.push_back(s);
    std::unique_ptr<AVCodecContext, CodecCloser> dec;
    if (const AVCodec* codec = avcodec_find_decoder(par->codec_id)) {
      dec.reset(avcodec_alloc_context3(codec));
      // A context that cannot take the stream parameters or cannot open is dropped, leaving the
      // stream undecoded.
      if (dec && (avcodec_parameters_to_context(dec.get(), par) < 0 || avcodec_open2(dec.get(), codec, nullptr) < 0))
        dec.reset();
    }
    decoders.push_back(std::move(dec));
  }
  std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  while (av_read_frame(fmt.get(), pkt.get()) == 0) {
    const auto i = static_cast<size_t>(pkt->stream_index);
    // Packets of a stream index beyond the probed list are skipped but still unreferenced below.
    if (i < out.streams.size()) {
      ProbedStream& s = out.streams[i];
      ++s.packets;
      if (pkt->flags & AV_PKT_FLAG_KEY) ++s.keyPackets;
      s.pts.push_back(pkt->pts);
      if (AVCodecContext* c = decoders[i].get()) {
        // A refused packet counts as an error, yet Drain still runs for frames already decoded.
        if (avcodec_send_packet(c, pkt.get()) < 0) ++out.decodeErrors;
        Drain(c, frame.get(), &s);
      }
    }
    // Unreferencing lets the next av_read_frame refill the same packet.
    av_packet_unref(pkt.get());
  }
  for (size_t i = 0; i < decoders.size(); ++i) {
    if (AVCodecContext* c = decoders[i].get()) {
      // A null packet puts the decoder into draining, so frames it still holds come out.
      avcodec_send_packet(c, nullptr);
      Drain(c, frame.get(), &out.streams[i]);
    }
  }
  return out;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace devnet_test
