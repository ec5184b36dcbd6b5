#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/FrameQueue.h"
#include "app/KZDecode.h"
#include "platform/MainQueue.h"
#include "tools/modsim/AnnexB.h"

namespace skyhop_test {

// Records, on the main thread, what each picture left on two image views.
class PictureLog {
 public:
  PictureLog(skyhop::KZDecode& dec, platform::ImageView* main, platform::ImageView* second)
      : main_(main), second_(second) {
    dec.setPictureObserver([this](const platform::ImagePtr& img) {
      images_.push_back(img);
      mainShown_.push_back(main_->image());
      secondShown_.push_back(second_ ? second_->image() : nullptr);
    });
  }
  size_t count() const { return images_.size(); }
  const std::vector<platform::ImagePtr>& images() const { return images_; }
  const std::vector<platform::ImagePtr>& mainShown() const { return mainShown_; }
  const std::vector<platform::ImagePtr>& secondShown() const { return secondShown_; }

 private:
  platform::ImageView* main_;
  platform::ImageView* second_;
  std::vector<platform::ImagePtr> images_, mainShown_, secondShown_;
};

// Access units of a generated clip ("320x240", "640x360").
inline std::vector<modsim::Bytes> clipUnits(const std::string& size) {
  return modsim::splitAccessUnits(modsim::readFileBytes(std::string(SKYHOP_CLIP_DIR) + "/clip-" + size + ".h264"));
}

inline void pushUnits(skyhop::FrameQueue* q, const std::vector<modsim::Bytes>& units, size_t from = 0,
                      size_t to = SIZE_MAX) {
  for (size_t i = from; i < units.size() && i < to; ++i) {
    auto* item = skyhop::frame_item_new(units[i].data(), units[i].size(), i * 40, modsim::isKeyUnit(units[i]));
    while (!skyhop::queue_push(q, item)) {
      platform::MainQueue::drain();  // the decoder may be waiting to show a picture
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Runs the main queue (on the calling thread, the test's main thread) until `cond` holds or `ms`
// passed. Not named waitFor: tests/support/WaitFor.h has that one, which only polls, and two
// inline definitions of one name in one test binary would be one function for all of them.
inline bool pumpUntil(const std::function<bool()>& cond, int ms = 10000) {
  return platform::MainQueue::pumpUntil(cond, ms);
}

// Makes the test's thread the main thread for its life; forgets the queue's state after.
struct MainThreadScope {
  MainThreadScope() {
    platform::MainQueue::resetForTests();
    platform::MainQueue::setMainThread();
  }
  ~MainThreadScope() { platform::MainQueue::resetForTests(); }
};

struct QueueDeleter {
  void operator()(skyhop::FrameQueue* q) const {
    skyhop::queue_drain_frames(q);
    skyhop::queue_destroy(q);
  }
};
using QueuePtr = std::unique_ptr<skyhop::FrameQueue, QueueDeleter>;

}  // namespace skyhop_test
