#pragma once
#include <chrono>

#include "platform/SendClock.h"

namespace platform {

// The rhythm of a sender with a fixed period, on absolute deadlines: each turn is due one period
// after the previous turn's deadline, so a late wake-up or a slow turn does not lengthen the period
// that follows. A turn that starts a whole period or more after its deadline (the thread did not
// get the processor, or the turn before took that long) is the one turn of that stall: the rhythm
// goes on from it, and the turns missed are not made up.
//
// Thread use: owned by one sender thread (the first family's command thread, 50 ms; the second
// family's UDP-to-UART sender, 40 ms), which calls start() when it begins and turn() as each turn
// begins, and waits for due() between turns on its SendClock. Not shared between threads.
class SendSchedule {
 public:
  using time_point = SendClock::time_point;
  using duration = std::chrono::steady_clock::duration;

  explicit SendSchedule(duration period) : period_(period) {}

  // The first turn is due at `now`.
  void start(time_point now) { due_ = now; }
  // The turn due runs at `now`: sets and returns the deadline of the next turn.
  time_point turn(time_point now);
  time_point due() const { return due_; }
  duration period() const { return period_; }

 private:
  const duration period_;
  time_point due_{};
};

}  // namespace platform
