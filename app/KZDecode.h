#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/ControllerInterfaces.h"
#include "app/FrameQueue.h"
#include "platform/Image.h"
#include "platform/ImageView.h"

struct AVFrame;
struct SwsContext;

namespace skyhop {

// Live decoder: pops access units from the frame queue, decodes them to RGB24 and shows each
// picture on one or two targets through the main queue.
//
// Threads: the decode thread (decodeThreadFun) is started by StartDecode and ended by StopDecode
// or the destructor; it polls the queue every 5 ms when empty and waits for the main queue once per
// picture. StartDecode/StopDecode are for the manage thread (never the main thread); the targets
// are switched on the main thread.
class KZDecode : public DecodeControl {
 public:
  KZDecode(FrameQueue* queue, platform::ImageView* mainTarget, platform::ImageView* secondTarget);
  ~KZDecode() override;
  KZDecode(const KZDecode&) = delete;
  KZDecode& operator=(const KZDecode&) = delete;

  // Main thread: the targets of the next picture; the second may be null.
  void ChangeDecodeImgView(platform::ImageView* mainTarget, platform::ImageView* secondTarget);
  void StartDecode() override;
  // Returns once the decode thread has ended; at once when none runs. Meant for the manage
  // thread; on the main thread it keeps the main queue running while it waits.
  void StopDecode() override;
  // Width of the open codec context, 0 when none is open. Any thread.
  int getFCodecContextWidth() const;

  static uint32_t GetTickCount();

  // Main thread, after each picture is set on the targets (tests and measurements).
  void setPictureObserver(std::function<void(const platform::ImagePtr&)> observer);
  uint64_t picturesShown() const { return picturesShown_.load(std::memory_order_relaxed); }

 private:
  void decodeThreadFun();
  void initffmpeg();
  void releaseFFMPEG();
  void parseFrame(const uint8_t* data, int size);
  void showPicture(const AVFrame* frame);
  std::shared_ptr<std::vector<uint8_t>> freeBuffer(size_t bytes);

  // RGB24 buffers; one is on screen while the next picture is converted into the other.
  std::shared_ptr<std::vector<uint8_t>> g_picture[2];
  SwsContext* img_convert_ctx = nullptr;
  bool m_bScaleInit = false;
  int scaleWidth_ = 0, scaleHeight_ = 0, scaleFormat_ = -1;

  std::atomic<bool> decode_thread_stop{false};
  std::atomic<bool> decode_thread_running{false};
  std::thread decode_thread;
  std::mutex controlMutex_;  // serialises Start/Stop; never taken by the decode thread

  FrameQueue* h264_queue;
  platform::ImageView* g_main_imgView;
  platform::ImageView* g_second_imgView;
  std::function<void(const platform::ImagePtr&)> observer_;  // main thread
  std::atomic<uint64_t> picturesShown_{0};
};

}  // namespace skyhop
