// The test clock that plays the senders' time: driveUntil stops at the tick that makes its
// condition hold, whenever that tick runs.
#include "tests/support/ManualSendClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/WaitFor.h"

using namespace std::chrono_literals;
using skyhop_test::ManualSendClock;

// A sender as the program's (a tick, then the wait for the deadline one period on) whose third
// tick is held until the driver's condition has read two ticks; the tick then runs and its sender
// waits for the next deadline before the condition answers. The driver stops there: the clock is
// not moved to the fourth tick's deadline.
TEST(ManualSendClock, DriveUntilStopsAtTheTickThatEndsItWhenThatTickRunsInsideTheCheck) {
  constexpr int kTicks = 3;
  ManualSendClock clock;
  const ManualSendClock::time_point start = clock.now();
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  std::atomic<int> ticks{0};
  std::atomic<bool> held{false}, letGo{false};
  std::thread sender([&] {
    std::unique_lock<std::mutex> g(m);
    ManualSendClock::time_point due = start;
    while (clock.waitUntil(g, cv, due, [&] { return stop; })) {
      if (ticks.load() == kTicks - 1) {
        held = true;
        g.unlock();
        skyhop_test::waitFor([&] { return letGo.load(); }, 10000);
        g.lock();
      }
      ++ticks;
      due += 50ms;
    }
  });
  bool ranInside = false;
  const bool done = clock.driveUntil([&] {
    const int seen = ticks.load();
    if (!ranInside && held.load()) {
      ranInside = true;
      letGo = true;
      skyhop_test::waitFor([&] { return ticks.load() == kTicks && clock.waiting().has_value(); }, 10000);
    }
    return seen >= kTicks;
  });
  const ManualSendClock::time_point reached = clock.now();
  clock.releaseWaits();
  {
    std::lock_guard<std::mutex> g(m);
    stop = true;
  }
  cv.notify_all();
  sender.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(ranInside);
  EXPECT_EQ(reached - start, (kTicks - 1) * 50ms) << "the clock was moved past the tick that ended the drive";
}
