/*
 * Gives the AVI tests two independent readers plus a few byte helpers. decodeAvi forces
 * libavformat's AVI demuxer, copies every packet of the first video stream, feeds those packets to
 * a libavcodec decoder and totals the audio bytes. ffprobeAvi runs the ffprobe binary over the
 * same path and keeps one line per stream. makeJpeg builds payloads whose length has a chosen
 * parity. le32, le16 and fourcc read fields from a file loaded whole by readFileBytes, and they
 * throw when an offset runs past its end.
 */
#include "tests/camlink/AviProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/Jpeg.h"

namespace skyhop_test {

namespace {

// Each FFmpeg free call takes a pointer to the pointer, so these unique_ptr deleters hand it the
// address of their own parameter copy.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Pulls frames until the decoder returns nonzero, meaning no frame is ready yet or the stream has
// ended. Only the last frame's size is kept, and the unref lets the same AVFrame be reused on the
// next call.
void drain(AVCodecContext* dec, AVFrame* frame, AviDecodeResult& r) {
  while (avcodec_receive_frame(dec, frame) == 0) {
    ++r.decodedFrames;
    r.frameWidth = frame->width;
    r.frameHeight = frame->height;
    av_frame_unref(frame);
  }
}

}  // namespace

AviDecodeResult decodeAvi(const std::string& path) {
  AviDecodeResult r;
  AVFormatContext* raw = nullptr;
  // The demuxer is forced to AVI rather than guessed, so the file must parse as AVI to open at
  // all.
  if (avformat_open_input(&raw, path.c_str(), av_find_input_format("avi"), nullptr) < 0) {
    r.error = "open failed";
    return r;
  }
  std::unique_ptr<AVFormatContext, FormatCloser> ic(raw);
  if (avformat_find_stream_info(ic.get(), nullptr) < 0) {
    r.error = "no stream info";
    return r;
  }
  // opened is set only once stream info was found; each early return leaves it false with error
  // naming the failed step.
  r.opened = true;
  r.streams = static_cast<int>(ic->nb_streams);
  int videoIndex = -1;
  std::unique_ptr<AVCodecContext, CodecFreer> dec;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVCodecParameters* par = ic->streams[i]->codecpar;
    // Only the first video stream is copied and decoded; later video streams match neither branch
    // and are ignored. If no decoder exists or it fails to open, dec stays empty, so packets are
    // still counted and copied but decodedFrames stays 0.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
      videoIndex = static_cast<int>(i);
      r.videoCodec = avcodec_get_name(par->codec_id);
      if (const AVCodec* c = avcodec_find_decoder(par->codec_id)) {
        dec.reset(avcodec_alloc_context3(c));
        avcodec_parameters_to_context(dec.get(), par);
        if (avcodec_open2(dec.get(), c, nullptr) < 0) dec.reset();
      }
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      // With several audio streams, the last one's codec and format win.
      r.audioCodec = avcodec_get_name(par->codec_id);
      r.sampleRate = par->sample_rate;
      r.channels = par->ch_layout.nb_channels;
    }
  }
  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  while (av_read_frame(ic.get(), pkt.get()) >= 0) {
    const AVCodecParameters* par = ic->streams[pkt->stream_index]->codecpar;
    if (pkt->stream_index == videoIndex) {
      ++r.videoPackets;
      // A copy of each packet's bytes, so tests can compare them with exactly what was written.
      r.videoPayloads.emplace_back(pkt->data, pkt->data + pkt->size);
      if (dec) {
        // A refused packet counts as an error, yet drain still runs to collect any frames already
        // decoded.
        if (avcodec_send_packet(dec.get(), pkt.get()) < 0) ++r.decodeErrors;
        drain(dec.get(), frame.get(), r);
      }
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      // Audio is summed in bytes over the packets of every audio stream.
      r.audioBytes += pkt->size;
    }
    av_packet_unref(pkt.get());
  }
  // MJPEG has no decoding delay: every frame is out once its packet went in.
  return r;
}

FfprobeResult ffprobeAvi(const std::string& path) {
  FfprobeResult r;
  // Standard error is folded into the pipe, so any error text shows up among the stream lines.
  const std::string cmd = std::string(SKYHOP_FFPROBE) +
                          " -v error -count_packets -show_entries stream=codec_name,nb_read_packets -of csv=p=0 '" +
                          path + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  char line[512];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    r.output += line;
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) r.streams.push_back(s);
  }
  const int status = pclose(p);
  // clean needs both a zero exit status and only comma-bearing lines; a line "mjpeg,5" passes,
  // while a bare error message fails it.
  r.clean = status == 0;
  for (const auto& s : r.streams)
    if (s.find(',') == std::string::npos) r.clean = false;  // an error line
  return r;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> makeJpeg(int width, int height, int seed, bool odd) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The casts wrap each channel value modulo 256; for example x = 70 with seed 0 gives 280,
      // stored as 24.
      p[0] = static_cast<uint8_t>(x * 4 + seed * 37);
      p[1] = static_cast<uint8_t>(y * 4 + seed * 11);
      p[2] = static_cast<uint8_t>(seed * 53);
    }
  std::vector<uint8_t> jpeg;
  // Qualities 80 to 99 are tried in turn until the length has the wanted parity; if none does, the
  // quality-99 output is returned anyway.
  for (int quality = 80; quality < 100; ++quality) {
    jpeg = platform::encodeJpegRgb24(rgb.data(), width, height, width * 3, quality);
    if (odd == (jpeg.size() % 2 == 1)) break;
  }
  return jpeg;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  // at() makes an offset past the end throw std::out_of_range, so a truncated file fails the test
  // instead of reading out of bounds.
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
std::string fourcc(const std::vector<uint8_t>& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(&b.at(at)), 4);
}

}  // namespace skyhop_test
