#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// A run-loop timer on the main thread. The main queue keeps a scheduled timer alive until it is
// invalidated (a one-shot timer invalidates itself after firing), so the returned pointer may be
// dropped. Fired by MainQueue's drain, pumpUntil and the event loop built on them.
class Timer {
 public:
  using Callback = std::function<void(Timer&)>;

  // Schedules a timer that first fires intervalSeconds from now; a repeating one then fires
  // every intervalSeconds (ticks missed while the main thread was busy are skipped, not queued).
  // Intervals below one millisecond count as one millisecond. Safe from any thread.
  static std::shared_ptr<Timer> scheduled(double intervalSeconds, bool repeats, Callback callback);

  // Stops the timer for good; it never fires again. Safe from any thread and more than once.
  // The callback (and what it holds) is released at once when called on the main thread outside
  // the timer's own callback, after the callback returns when called inside it, else with the
  // timer.
  void invalidate();
  bool isValid() const { return valid_.load(std::memory_order_acquire); }

  double intervalSeconds() const { return static_cast<double>(intervalMs_) / 1000.0; }
  bool repeats() const { return repeats_; }

  Timer(uint64_t intervalMs, bool repeats, Callback callback);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  friend class MainQueue;
  uint64_t intervalMs_;
  bool repeats_;
  Callback callback_;  // touched on the main thread only, once scheduled
  std::atomic<bool> valid_{true};
  uint64_t fireAtMs_ = 0;  // guarded by the main queue's lock
  bool firing_ = false;    // main thread only
};

}  // namespace platform
