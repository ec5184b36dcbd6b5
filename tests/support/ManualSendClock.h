#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/SendClock.h"

namespace skyhop_test {

// A SendClock that stands still until the test moves it. A wait polls the clock every
// millisecond of real time (cut short by the waiter's stop), so a sender thread wakes once the
// clock reaches its deadline. The clock notes the deadline of the wait in progress, so a test can
// see what a sender waits for and move the clock to it.
class ManualSendClock : public platform::SendClock {
 public:
  time_point now() const override {
    std::lock_guard<std::mutex> g(m_);
    return now_;
  }

  void advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> g(m_);
    now_ += d;
  }

  // The deadline of the wait in progress, if a thread is waiting.
  std::optional<time_point> waiting() const {
    std::lock_guard<std::mutex> g(m_);
    if (waiters_ == 0) return std::nullopt;
    return deadline_;
  }

  // Plays a sender's time: whenever a thread waits for a deadline ahead of the clock, moves the
  // clock there, until done() holds. False when done() has not come after `ms` of real time.
  // The wait is read before done(): a sender records its tick before it waits for the next, so
  // done() sees every tick that came before the wait read, and a wait registered after the tick
  // that makes done() hold is never moved to.
  bool driveUntil(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const std::optional<time_point> d = waiting();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      if (d && *d > now()) {
        std::lock_guard<std::mutex> g(m_);
        now_ = std::max(now_, *d + late_);
        late_ = {};
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // The next move driveUntil makes goes `d` past the deadline: a thread that wakes late.
  void wakeNextLate(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> g(m_);
    late_ = d;
  }

  // From now on every wait returns at once: for a test's tear-down, so that no sender can stay
  // waiting on a clock that will not move again.
  void releaseWaits() { released_.store(true); }

  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                 const std::function<bool()>& stopped) const override {
    {
      std::lock_guard<std::mutex> g(m_);
      ++waiters_;
      deadline_ = deadline;
    }
    while (!stopped() && now() < deadline && !released_.load()) cv.wait_for(lock, std::chrono::milliseconds(1));
    {
      std::lock_guard<std::mutex> g(m_);
      --waiters_;
    }
    return !stopped();
  }

 private:
  mutable std::mutex m_;
  time_point now_ = time_point(std::chrono::hours(1));
  std::chrono::milliseconds late_{};
  std::atomic<bool> released_{false};
  mutable int waiters_ = 0;
  mutable time_point deadline_{};
};

}  // namespace skyhop_test
