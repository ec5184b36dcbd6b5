// The first family's command thread on a clock the test moves: its ticks fall on deadlines one
// period apart, a late or held tick does not shift the rhythm, and a stop ends its wait.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/FrameQueue.h"
#include "app/KZ47Control.h"
#include "tests/support/ManualSendClock.h"
#include "tests/support/WaitFor.h"

using namespace std::chrono_literals;
using skyhop::KZ47Control;
using skyhop_test::ManualSendClock;

namespace {

// Notes the clock at each tick; `during(n)` runs inside tick n (from 1), on the command thread.
struct TickLog : skyhop::Func47Delegate {
  explicit TickLog(ManualSendClock& c) : clock(c) {}
  void DidUdpToUartTimer47() override {
    size_t n;
    {
      std::lock_guard<std::mutex> g(m);
      at.push_back(clock.now());
      n = at.size();
    }
    if (during) during(n);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return at.size();
  }
  // Tick times in ms after the first.
  std::vector<long> offsets() {
    std::lock_guard<std::mutex> g(m);
    std::vector<long> v;
    for (const auto& t : at) v.push_back(static_cast<long>((t - at.front()) / 1ms));
    return v;
  }
  ManualSendClock& clock;
  std::function<void(size_t)> during;
  std::mutex m;
  std::vector<ManualSendClock::time_point> at;
};

class CommandThreadRhythm : public testing::Test {
 protected:
  void SetUp() override {
    queue = skyhop::queue_init(4);
    control = std::make_unique<KZ47Control>(queue, &log, skyhop::KZ47Accounts(), skyhop::KZ47SdkCalls(), clock);
  }
  void TearDown() override {
    clock.releaseWaits();
    control.reset();
    skyhop::queue_destroy(queue);
  }

  ManualSendClock clock;
  TickLog log{clock};
  skyhop::FrameQueue* queue = nullptr;
  std::unique_ptr<KZ47Control> control;
};

}  // namespace

TEST_F(CommandThreadRhythm, TicksKeepTheirDeadlinesAndAHeldTickIsFollowedByOneAtOnce) {
  log.during = [this](size_t n) {
    if (n == 3) {
      clock.advance(10ms);       // a tick 10 ms long,
      clock.wakeNextLate(10ms);  // then a wake-up 10 ms late
    }
    if (n == 5) clock.advance(250ms);  // held five periods
    if (n == 8) clock.advance(75ms);   // held a period and a half
  };
  control->StartCmdThread();
  ASSERT_TRUE(clock.driveUntil([&] { return log.count() >= 11; }));
  ASSERT_TRUE(skyhop_test::waitFor([&] { return clock.waiting().has_value(); }, 10000));
  // The first tick at once; neither a long tick nor a late wake-up shifts the ticks after it;
  // after the tick held five periods one tick at once (450), then the rhythm from it; after the
  // one held 1.5 periods one tick late (625) and the rhythm it had.
  EXPECT_EQ(log.offsets(), (std::vector<long>{0, 50, 100, 160, 200, 450, 500, 550, 625, 650, 700}));
  EXPECT_EQ(*clock.waiting() - clock.now(), 50ms);
  EXPECT_EQ(log.count(), 11u);  // nothing more while the clock stands
}

TEST_F(CommandThreadRhythm, AStopEndsTheWaitAndAStartBeforeTheThreadSawItKeepsTheThread) {
  // Inside tick 2 a stop and at once a start: the same thread goes on, on its rhythm.
  log.during = [this](size_t n) {
    if (n == 2) {
      control->StopCmdThread();
      control->StartCmdThread();
    }
  };
  control->StartCmdThread();
  ASSERT_TRUE(clock.driveUntil([&] { return log.count() >= 4; }));
  EXPECT_EQ(log.offsets(), (std::vector<long>{0, 50, 100, 150}));
  EXPECT_TRUE(control->cmdThreadRunning());

  // A stop while the thread waits for a deadline the clock never reaches ends the thread.
  ASSERT_TRUE(skyhop_test::waitFor([&] { return clock.waiting().has_value(); }, 10000));
  control->StopCmdThread();
  ASSERT_TRUE(skyhop_test::waitFor([&] { return !control->cmdThreadRunning(); }, 10000));
  EXPECT_EQ(log.count(), 4u);

  // A start after the thread ended makes a new one, whose first tick comes at once.
  control->StartCmdThread();
  ASSERT_TRUE(skyhop_test::waitFor([&] { return log.count() >= 5; }, 10000));
  EXPECT_EQ(log.offsets().back(), 150);
}
