/*
 * Drives FFmpeg for one file. open builds the demuxer, the decoder and the RGB24 converter, and
 * records size, pixel format, duration, time base and frame rate. readOneFrame feeds packets until
 * a picture comes out, picture converts that frame, and seekTime moves the input and flushes the
 * decoder. The deleters defined first release each FFmpeg object with its own free call, so close
 * only resets the owners. Between calls the state that matters is draining_, set at end of file
 * and cleared by seekTime and close, and the pts of the last picture.
 */
#include "app/GlassesPlayerDecoder.h"

#include <limits>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace skyhop {

void AVFormatContextCloser::operator()(AVFormatContext* c) const { avformat_close_input(&c); }
void AVCodecContextFreer::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void AVFrameFreer::operator()(AVFrame* f) const { av_frame_free(&f); }
void AVPacketFreer::operator()(AVPacket* p) const { av_packet_free(&p); }
void SwsContextFreer::operator()(SwsContext* c) const { sws_freeContext(c); }

bool GlassesPlayerDecoder::open(const std::string& path) {
  // Whatever an earlier open left is released before the new chain is built.
  close();
  AVDictionary* opts = nullptr;
  // Local files only: no protocol other than "file" may be reached through the path.
  av_dict_set(&opts, "protocol_whitelist", "file", 0);
  AVFormatContext* fmt = nullptr;
  const int rc = avformat_open_input(&fmt, path.c_str(), nullptr, &opts);
  av_dict_free(&opts);
  if (rc != 0) {
    av_log(nullptr, AV_LOG_ERROR, "Couldn't open file\n");
    return false;
  }
  // The input is owned from here, so each later early return leaves it to close or the destructor.
  pFormatCtx.reset(fmt);
  if (avformat_find_stream_info(pFormatCtx.get(), nullptr) < 0) {
    av_log(nullptr, AV_LOG_ERROR, "Couldn't find stream information\n");
    return false;
  }
  const AVCodec* dec = nullptr;
  videoStream = av_find_best_stream(pFormatCtx.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &dec, 0);
  if (videoStream < 0) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot find a video stream in the input file\n");
    return false;
  }
  AVStream* st = pFormatCtx->streams[videoStream];
  dec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!dec) {
    av_log(nullptr, AV_LOG_ERROR, "Unsupported codec!\n");
    return false;
  }
  pCodecCtx.reset(avcodec_alloc_context3(dec));
  // The comma expression sets the packet time base only after the parameters were copied and just
  // before the decoder opens; a failed allocation, copy or open ends open here.
  if (!pCodecCtx || avcodec_parameters_to_context(pCodecCtx.get(), st->codecpar) < 0 ||
      (pCodecCtx->pkt_timebase = st->time_base, avcodec_open2(pCodecCtx.get(), dec, nullptr) < 0)) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot open video decoder\n");
    return false;
  }
  pFrame.reset(av_frame_alloc());
  packet.reset(av_packet_alloc());
  outputWidth = pCodecCtx->width;
  outputHeight = pCodecCtx->height;
  // This format is kept as the converter's input and is checked by picture() against every frame.
  outputFormat_ = pCodecCtx->pix_fmt;
  // A stream whose pixel format is unknown (no parameter sets were found) or that the converter
  // cannot read is refused here: the converter aborts on such a format instead of failing.
  if (!pFrame || !packet || outputWidth <= 0 || outputHeight <= 0 || sws_isSupportedInput(pCodecCtx->pix_fmt) <= 0) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot open video decoder\n");
    return false;
  }
  img_convert_ctx.reset(sws_getContext(outputWidth, outputHeight, pCodecCtx->pix_fmt, outputWidth, outputHeight,
                                       AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
  if (!img_convert_ctx) {
    av_log(nullptr, AV_LOG_ERROR, "Cannot open video decoder\n");
    return false;
  }

  const int64_t d = pFormatCtx->duration;
  // Duration is in AV_TIME_BASE units: 125 500 000 gives 125 s; an unknown or negative duration
  // gives 0.
  duration_ = d == AV_NOPTS_VALUE || d < 0 ? 0 : static_cast<int32_t>(d / AV_TIME_BASE);
  // The stream's time base, else the decoder's, else 1/25 s; num and den feed positionSeconds and
  // seekTime, and the double is the last fallback for fps.
  if (st->time_base.num && st->time_base.den) {
    videoTimeBase = av_q2d(st->time_base);
    timeBaseNum_ = st->time_base.num;
    timeBaseDen_ = st->time_base.den;
  } else if (pCodecCtx->time_base.num && pCodecCtx->time_base.den) {
    videoTimeBase = av_q2d(pCodecCtx->time_base);
    timeBaseNum_ = pCodecCtx->time_base.num;
    timeBaseDen_ = pCodecCtx->time_base.den;
  } else {
    videoTimeBase = 0.04;
    timeBaseNum_ = 1;
    timeBaseDen_ = 25;
  }
  // An average rate of 30000/1001 gives about 29.97; with neither rate and the 1/25 fallback, fps
  // is 25.
  if (st->avg_frame_rate.num && st->avg_frame_rate.den)
    fps_ = av_q2d(st->avg_frame_rate);
  else if (st->r_frame_rate.num && st->r_frame_rate.den)
    fps_ = av_q2d(st->r_frame_rate);
  else
    fps_ = 1.0 / videoTimeBase;
  return true;
}

// Pts 90000 at a time base of 1/90000 gives 1, and -45000 truncates toward zero to 0.
int64_t GlassesPlayerDecoder::secondsOf(int64_t pts, int num, int den) {
  if (den <= 0) return 0;
  // |pts × num| < 2^94: exact in 128 bits.
  const __int128 s = static_cast<__int128>(pts) * num / den;
  if (s > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (s < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(s);
}

void GlassesPlayerDecoder::close() {
  img_convert_ctx.reset();
  packet.reset();
  pFrame.reset();
  pCodecCtx.reset();
  pFormatCtx.reset();
  videoStream = -1;
  draining_ = false;
}

bool GlassesPlayerDecoder::readOneFrame() {
  if (!pCodecCtx || !pFrame || !packet) return false;
  // Receives first, since the decoder may already hold a picture; on EAGAIN one packet is read and
  // sent, packets of other streams are dropped, and the loop tries again.
  for (;;) {
    const int r = avcodec_receive_frame(pCodecCtx.get(), pFrame.get());
    if (r == 0) {
      const int64_t t = pFrame->best_effort_timestamp;
      // A picture without a time keeps the previous pts, so the position does not jump.
      if (t != AV_NOPTS_VALUE) pts = t;
      return true;
    }
    if (r != AVERROR(EAGAIN)) return false;  // end of the drained decoder, or an error
    if (draining_) return false;
    if (av_read_frame(pFormatCtx.get(), packet.get()) < 0) {
      // End of the file: take the pictures the decoder still holds.
      draining_ = true;
      avcodec_send_packet(pCodecCtx.get(), nullptr);
      continue;
    }
    if (packet->stream_index == videoStream) {
      const int s = avcodec_send_packet(pCodecCtx.get(), packet.get());
      // The packet is unreferenced in both branches so that the one packet object serves every
      // read.
      av_packet_unref(packet.get());
      if (s < 0 && s != AVERROR(EAGAIN)) return false;
    } else {
      av_packet_unref(packet.get());
    }
  }
}

void GlassesPlayerDecoder::seekTime(double seconds) {
  if (!pCodecCtx) return;
  // Seconds to stream ticks: 10 s at a time base of 1/90000 gives 900000.
  const auto ts = static_cast<int64_t>(seconds * timeBaseDen_ / timeBaseNum_);
  if (avformat_seek_file(pFormatCtx.get(), videoStream, ts, ts, ts, AVSEEK_FLAG_FRAME) < 0) {
    // No key frame at or after the target: take the one before it. A stream without times (a
    // raw H.264 card recording) has nothing to seek by: back to its first byte, so that the
    // rewind at the end plays it again rather than meeting the end at once.
    if (av_seek_frame(pFormatCtx.get(), videoStream, ts, AVSEEK_FLAG_BACKWARD) < 0 && seconds <= 0)
      av_seek_frame(pFormatCtx.get(), videoStream, 0, AVSEEK_FLAG_BYTE);
  }
  // The flush drops pictures decoded before the seek, and clearing draining_ lets readOneFrame
  // read packets again after the end was reached.
  avcodec_flush_buffers(pCodecCtx.get());
  draining_ = false;
}

platform::ImagePtr GlassesPlayerDecoder::picture() {
  if (!pFrame || pFrame->format != outputFormat_ || pFrame->width <= 0 || pFrame->height <= 0) return nullptr;
  // A size change rebuilds the converter and makes the new size the output size that width() and
  // height() report; when no converter can be made, the old one and the old size stay and null is
  // returned.
  if (pFrame->width != outputWidth || pFrame->height != outputHeight) {
    SwsContext* c = sws_getContext(pFrame->width, pFrame->height, static_cast<AVPixelFormat>(outputFormat_),
                                   pFrame->width, pFrame->height, AV_PIX_FMT_RGB24, SWS_FAST_BILINEAR, nullptr,
                                   nullptr, nullptr);
    if (c == nullptr) return nullptr;
    img_convert_ctx.reset(c);
    outputWidth = pFrame->width;
    outputHeight = pFrame->height;
  }
  // Packed RGB24 at 3 bytes a pixel: 1280 × 720 gives a stride of 3840 and 2 764 800 bytes, moved
  // into the image.
  const int stride = outputWidth * 3;
  std::vector<uint8_t> rgb(static_cast<size_t>(stride) * static_cast<size_t>(outputHeight));
  uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  sws_scale(img_convert_ctx.get(), pFrame->data, pFrame->linesize, 0, outputHeight, dst, dstStride);
  return platform::Image::adopt(platform::PixelFormat::RGB24, outputWidth, outputHeight, std::move(rgb), stride);
}

}  // namespace skyhop
