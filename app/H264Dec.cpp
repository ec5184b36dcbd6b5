/*
 * A single process-wide libavcodec H.264 decoder behind four free functions. h264dec_open
 * allocates the codec context, one reusable frame and one reusable packet into g_dec.
 * h264dec_decode feeds one caller buffer per call and drains every picture it yields to the
 * callback. The context's width is mirrored into the atomic g_width so other threads can read it.
 * h264dec_close frees everything and clears the state, and it must come before another open can
 * succeed.
 */
#include "app/H264Dec.h"

#include <atomic>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace skyhop {

namespace {

// libav's free functions take a pointer to the pointer, so each deleter frees through its own
// parameter copy.
struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// context, picture and packet are moved in together, only after all three were made; opened is set
// before any of them.
struct DecoderState {
  std::unique_ptr<AVCodecContext, CodecContextFree> context;
  std::unique_ptr<AVFrame, FrameFree> picture;
  std::unique_ptr<AVPacket, PacketFree> packet;
  int openWidth = 0;
  int openHeight = 0;
  bool opened = false;  // open was tried and not closed yet
};

DecoderState g_dec;
std::atomic<int> g_width{0};

}  // namespace

int h264dec_open(int width, int height) {
  // opened is set before allocation, so an open that fails part way also makes later opens return
  // 0 until h264dec_close; the partly built objects are freed by their unique_ptrs on each early
  // return.
  if (g_dec.opened) return 0;
  g_dec.opened = true;
  g_dec.openWidth = width;
  g_dec.openHeight = height;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return 0;
  std::unique_ptr<AVCodecContext, CodecContextFree> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) return 0;
  std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!picture || !packet) return 0;
  g_dec.context = std::move(ctx);
  g_dec.picture = std::move(picture);
  g_dec.packet = std::move(packet);
  g_width.store(g_dec.context->width, std::memory_order_relaxed);
  return 1;
}

int h264dec_decode(const uint8_t* data, int size, const std::function<void(const AVFrame*)>& onPicture) {
  if (!g_dec.context || !data || size <= 0) return AVERROR(EINVAL);
  AVPacket* pkt = g_dec.packet.get();
  // Clears whatever the reused packet still held before it is pointed at the caller's bytes.
  av_packet_unref(pkt);
  // Not reference-counted: the decoder takes its own padded copy, so the item may be freed at once.
  pkt->data = const_cast<uint8_t*>(data);
  pkt->size = size;
  pkt->flags = AV_PKT_FLAG_KEY;
  int ret = avcodec_send_packet(g_dec.context.get(), pkt);
  // The packet never keeps the caller's pointer after the send.
  pkt->data = nullptr;
  pkt->size = 0;
  // On EAGAIN the loop below still drains the waiting pictures, but the call then returns EAGAIN
  // (negative), meaning this unit was not taken.
  if (ret < 0 && ret != AVERROR(EAGAIN)) return ret;
  for (;;) {
    int r = avcodec_receive_frame(g_dec.context.get(), g_dec.picture.get());
    // Ends at EAGAIN (more input needed), at end of stream or on any error; none of these change
    // the return value.
    if (r < 0) break;
    g_width.store(g_dec.context->width, std::memory_order_relaxed);
    if (onPicture && g_dec.picture->data[0]) onPicture(g_dec.picture.get());
    // The frame is unreferenced right after the callback, so the callback must copy any pixels it
    // keeps.
    av_frame_unref(g_dec.picture.get());
  }
  g_width.store(g_dec.context->width, std::memory_order_relaxed);
  return ret < 0 ? ret : size;
}

int h264dec_width() { return g_width.load(std::memory_order_relaxed); }

int h264dec_close() {
  // Width drops to 0 first, so readers on other threads stop seeing a closed decoder's size.
  g_width.store(0, std::memory_order_relaxed);
  g_dec.packet.reset();
  g_dec.picture.reset();
  g_dec.context.reset();
  g_dec.opened = false;
  g_dec.openWidth = 0;
  g_dec.openHeight = 0;
  return 1;
}

}  // namespace skyhop
