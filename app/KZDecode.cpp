/*
 * Runs a decode thread that takes H.264 frames from the frame queue, decodes them and turns each
 * picture into an RGB24 image shown on the main view, the second view and the picture observer.
 * StartDecode and StopDecode manage that one thread under controlMutex_. The thread opens the
 * decoder when it starts and closes it before clearing decode_thread_running. Each picture is
 * handed over with a blocking MainQueue::sync, so a stop called on the main thread keeps draining
 * that queue while it waits. Pixel buffers are reused from two slots once no image holds them.
 */
#include "app/KZDecode.h"

#include <chrono>
#include <cstdio>

#include "app/H264Dec.h"
#include "platform/MainQueue.h"
#include "platform/Tick.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

// Frame items go to the decoder as they are, so their buffers must carry the padding libavcodec
// may read past the data.
static_assert(skyhop::kFrameItemPadding >= AV_INPUT_BUFFER_PADDING_SIZE, "frame items must carry decoder padding");

namespace skyhop {

uint32_t KZDecode::GetTickCount() { return platform::GetTickCount(); }

KZDecode::KZDecode(FrameQueue* queue, platform::ImageView* mainTarget, platform::ImageView* secondTarget)
    : h264_queue(queue), g_main_imgView(mainTarget), g_second_imgView(secondTarget) {}

KZDecode::~KZDecode() {
  StopDecode();  // the decode thread has released the decoder on its way out
  if (img_convert_ctx) sws_freeContext(img_convert_ctx);
}

void KZDecode::ChangeDecodeImgView(platform::ImageView* mainTarget, platform::ImageView* secondTarget) {
  g_main_imgView = mainTarget;
  g_second_imgView = secondTarget;
}

void KZDecode::setPictureObserver(std::function<void(const platform::ImagePtr&)> observer) {
  observer_ = std::move(observer);
}

void KZDecode::StartDecode() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  decode_thread_stop.store(false, std::memory_order_relaxed);
  if (decode_thread_running.load(std::memory_order_acquire)) return;
  if (decode_thread.joinable()) decode_thread.join();  // a run that has just ended
  decode_thread_running.store(true, std::memory_order_release);
  decode_thread = std::thread([this] { decodeThreadFun(); });
}

void KZDecode::StopDecode() {
  std::lock_guard<std::mutex> lock(controlMutex_);
  if (!decode_thread.joinable()) return;
  decode_thread_stop.store(true, std::memory_order_relaxed);
  // A plain join could block the main thread while showPicture's sync waits on it, so the loop
  // below polls every 1 ms instead.
  const bool onMain = platform::MainQueue::isMainThread();
  while (decode_thread_running.load(std::memory_order_acquire)) {
    if (onMain) platform::MainQueue::drain();  // the decode thread may be waiting for it
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  decode_thread.join();
}

int KZDecode::getFCodecContextWidth() const { return h264dec_width(); }

void KZDecode::initffmpeg() {
  // Dropping both buffers and the scaler makes the first picture of each run rebuild the
  // conversion.
  g_picture[0].reset();
  g_picture[1].reset();
  if (img_convert_ctx) sws_freeContext(img_convert_ctx);
  img_convert_ctx = nullptr;
  m_bScaleInit = false;
  h264dec_open(1280, 720);
}

void KZDecode::releaseFFMPEG() {
  h264dec_close();
  if (img_convert_ctx) sws_freeContext(img_convert_ctx);
  img_convert_ctx = nullptr;
  m_bScaleInit = false;
}

void KZDecode::decodeThreadFun() {
  initffmpeg();
  while (!decode_thread_stop.load(std::memory_order_relaxed)) {
    if (queue_not_empty(h264_queue)) {
      if (auto* item = static_cast<FrameItem*>(queue_pop(h264_queue))) {
        // The decoder takes an int size, so a larger item is skipped; it is freed either way.
        if (item->size <= static_cast<uint64_t>(INT32_MAX)) parseFrame(item->data, static_cast<int>(item->size));
        frame_item_free(item);
      }
    } else {
      // The stop flag is checked each turn, so an idle thread ends within about 5 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  releaseFFMPEG();
  // Cleared only after the release, so StopDecode's wait also means the decoder is closed.
  decode_thread_running.store(false, std::memory_order_release);
}

void KZDecode::parseFrame(const uint8_t* data, int size) {
  h264dec_decode(data, size, [this](const AVFrame* frame) { showPicture(frame); });
}

// A buffer of `bytes` that no image holds any more, or a new one.
std::shared_ptr<std::vector<uint8_t>> KZDecode::freeBuffer(size_t bytes) {
  // A use count of 1 means only the slot holds the buffer, so no image still reads it.
  for (auto& b : g_picture) {
    if (b && b.use_count() == 1 && b->size() == bytes) {
      // The last other owner released it on another thread; see its reads through before reuse.
      std::atomic_thread_fence(std::memory_order_acquire);
      return b;
    }
  }
  // Otherwise an empty or unheld slot takes a new buffer of the new size.
  for (auto& b : g_picture) {
    if (!b || b.use_count() == 1) {
      b = std::make_shared<std::vector<uint8_t>>(bytes);
      return b;
    }
  }
  return std::make_shared<std::vector<uint8_t>>(bytes);  // both still held by images
}

void KZDecode::showPicture(const AVFrame* frame) {
  const int w = frame->width, h = frame->height, fmt = frame->format;
  if (w <= 0 || h <= 0 || fmt < 0) return;
  // The conversion is built at the first picture of a run and again whenever the size or the
  // pixel format changes.
  if (!m_bScaleInit || w != scaleWidth_ || h != scaleHeight_ || fmt != scaleFormat_) {
    if (g_picture[0] || g_picture[1]) std::printf("free an alloced picture succeed\n");
    g_picture[0].reset();
    g_picture[1].reset();
    if (img_convert_ctx) sws_freeContext(img_convert_ctx);
    img_convert_ctx = sws_getContext(w, h, static_cast<AVPixelFormat>(fmt), w, h, AV_PIX_FMT_RGB24,
                                     SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    scaleWidth_ = w;
    scaleHeight_ = h;
    scaleFormat_ = fmt;
    m_bScaleInit = img_convert_ctx != nullptr;
    // The frame is dropped; m_bScaleInit stays false, so the next frame tries again.
    if (!m_bScaleInit) return;
  }
  // Rows are padded to a multiple of 32 bytes: a width of 100 gives 300 + 31 = 331, masked to 320.
  const int stride = (w * 3 + 31) & ~31;
  auto buffer = freeBuffer(static_cast<size_t>(stride) * h);
  uint8_t* dst[4] = {buffer->data(), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  sws_scale(img_convert_ctx, frame->data, frame->linesize, 0, h, dst, dstStride);

  platform::ImagePtr image;
  try {
    image = std::make_shared<const platform::Image>(platform::PixelFormat::RGB24, w, h, stride,
                                                   std::shared_ptr<const std::vector<uint8_t>>(buffer));
  } catch (...) {
    // A failed image construction drops the frame.
    return;
  }
  // Leaves the slot and the image as the only owners, so freeBuffer sees the slot free once the
  // views release the image.
  buffer.reset();
  // The image is taken by reference because the call waits until the main thread has run the
  // block.
  platform::MainQueue::sync([this, &image] {
    if (!g_main_imgView) return;
    g_main_imgView->setImage(image);
    // The second view shares the image the main view now holds.
    if (g_second_imgView) g_second_imgView->setImage(g_main_imgView->image());
    picturesShown_.fetch_add(1, std::memory_order_relaxed);
    if (observer_) observer_(image);
  });
}

}  // namespace skyhop
