/*
 * Builds timers with a whole-millisecond interval of at least one and hands them to the main
 * queue, which fires them; invalidating a timer withdraws it from that queue.
 */
#include "platform/Timer.h"

#include <cmath>

#include "platform/MainQueue.h"

namespace platform {

Timer::Timer(uint64_t intervalMs, bool repeats, Callback callback)
    : intervalMs_(intervalMs < 1 ? 1 : intervalMs), repeats_(repeats), callback_(std::move(callback)) {}

std::shared_ptr<Timer> Timer::scheduled(double intervalSeconds, bool repeats, Callback callback) {
  // A NaN or infinite interval becomes one millisecond, and 0.0004 s rounds to 0 and is raised to
  // 1.
  double ms = std::isfinite(intervalSeconds) ? std::round(intervalSeconds * 1000.0) : 1.0;
  if (ms < 1.0) ms = 1.0;
  if (ms > 1e12) ms = 1e12;  // about 31 years: "never" without overflowing the clock
  auto timer = std::make_shared<Timer>(static_cast<uint64_t>(ms), repeats, std::move(callback));
  MainQueue::addTimer(timer);
  return timer;
}

void Timer::invalidate() {
  const bool wasValid = valid_.exchange(false, std::memory_order_acq_rel);
  if (wasValid) MainQueue::removeTimer(this);
  if (MainQueue::isMainThread() && !firing_) callback_ = nullptr;
}

}  // namespace platform
