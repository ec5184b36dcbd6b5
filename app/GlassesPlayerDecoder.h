#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Image.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace skyhop {

// FFmpeg owners.
struct AVFormatContextCloser {
  void operator()(AVFormatContext* c) const;
};
struct AVCodecContextFreer {
  void operator()(AVCodecContext* c) const;
};
struct AVFrameFreer {
  void operator()(AVFrame* f) const;
};
struct AVPacketFreer {
  void operator()(AVPacket* p) const;
};
struct SwsContextFreer {
  void operator()(SwsContext* c) const;
};

// The local player's side of one video file stored on the phone: opens the file (local files
// only), picks its best video stream and its decoder, decodes picture by picture, seeks, and
// converts each picture to RGB24 at the decoder's size.
//
// Thread: used by the player's decoding thread only (one object per file).
class GlassesPlayerDecoder {
 public:
  GlassesPlayerDecoder() = default;
  ~GlassesPlayerDecoder() { close(); }
  GlassesPlayerDecoder(const GlassesPlayerDecoder&) = delete;
  GlassesPlayerDecoder& operator=(const GlassesPlayerDecoder&) = delete;

  // Opens the file and the decoder of its best video stream. False when any step fails, after
  // logging that step's message at error level.
  bool open(const std::string& path);
  // Releases the converter, the picture, the packet, the decoder and the input.
  void close();

  // Decodes until one picture is complete; false at the end of the file (the decoder drained)
  // or on an error.
  bool readOneFrame();
  // Seeks the video stream to `seconds` (frame seek; the key frame before it when none follows;
  // the first byte for the start of a stream without times) and flushes the decoder.
  void seekTime(double seconds);
  // The last picture as an RGB24 image of its own pixels, at its own size (a stream may change
  // its picture size: the converter follows); null when its pixel format is not the one the file
  // opened with (the converter reads that layout), or when no converter can be made for it.
  platform::ImagePtr picture();

  // The size of the last picture converted (at open, the decoder's).
  int width() const { return outputWidth; }
  int height() const { return outputHeight; }
  // Whole seconds of the file (0 when unknown).
  int32_t durationSeconds() const { return duration_; }
  // Frames per second: the stream's average rate, else its base rate, else 1 / time base.
  double fps() const { return fps_; }
  // Presentation time of the last picture in whole seconds of the stream's time base.
  int64_t positionSeconds() const { return secondsOf(pts, timeBaseNum_, timeBaseDen_); }
  // pts × num / den, truncated toward zero, computed without overflow and held to the int64
  // range; 0 when den is not positive.
  static int64_t secondsOf(int64_t pts, int num, int den);

 private:
  std::unique_ptr<AVFormatContext, AVFormatContextCloser> pFormatCtx;
  std::unique_ptr<AVCodecContext, AVCodecContextFreer> pCodecCtx;
  std::unique_ptr<AVFrame, AVFrameFreer> pFrame;
  std::unique_ptr<AVPacket, AVPacketFreer> packet;
  std::unique_ptr<SwsContext, SwsContextFreer> img_convert_ctx;
  int videoStream = -1;
  int outputWidth = 0, outputHeight = 0;
  int outputFormat_ = -1;  // the decoder's pixel format at open, the converter's input
  bool draining_ = false;
  int timeBaseNum_ = 1, timeBaseDen_ = 25;
  double videoTimeBase = 0.04;
  int32_t duration_ = 0;
  double fps_ = 0;
  int64_t pts = 0;
};

}  // namespace skyhop
