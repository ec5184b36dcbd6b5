#include "platform/SendClock.h"

namespace platform {
namespace {

class MonotonicSendClock final : public SendClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                 const std::function<bool()>& stopped) const override {
    // A steady_clock deadline: the wait is timed with the monotonic clock, unmoved by the wall clock.
    return !cv.wait_until(lock, deadline, stopped);
  }
};

}  // namespace

const SendClock& SendClock::monotonic() {
  static const MonotonicSendClock clock;
  return clock;
}

}  // namespace platform
