#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace platform {

// The time a periodic sender's rhythm is read from and waited by: the monotonic clock in the
// program; a test hands its senders a clock of its own that moves only when told. Thread use: one
// clock serves any number of threads at once; each waits with its own mutex and condition.
class SendClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~SendClock() = default;
  virtual time_point now() const = 0;
  // Waits on `cv` (its mutex held in `lock`) until `deadline` has come or `stopped()` holds; a
  // stopper changes what stopped() reads under that mutex, then notifies `cv`. True when the
  // deadline came, false when stopped (also when both hold).
  virtual bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point deadline,
                         const std::function<bool()>& stopped) const = 0;

  // The process's monotonic clock.
  static const SendClock& monotonic();
};

}  // namespace platform
