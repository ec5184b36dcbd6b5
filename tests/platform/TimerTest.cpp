/*
 * Tests Timer against MainQueue with a timer clock the fixture sets by hand. advanceTo stores a
 * new time and drains the queue, which is when due timers fire; msUntilNextTimer reports the wait
 * to the next due time, or -1 when there is none. Cases cover one-shot and repeating timers,
 * invalidation from inside a callback, from another thread and twice, shutdown, and a last test on
 * the real clock through pumpUntil.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"

using platform::MainQueue;
using platform::Timer;

namespace {

// Timers on a clock the test moves by hand.
class TimerTest : public ::testing::Test {
 protected:
  // Resetting before and after each test keeps timers of one test out of the next; the clock reads
  // the atomic now_, which starts at 1000 ms.
  void SetUp() override {
    MainQueue::resetForTests();
    MainQueue::setMainThread();
    MainQueue::setTimerClock([this] { return now_.load(); });
  }
  void TearDown() override { MainQueue::resetForTests(); }
  void advanceTo(uint64_t ms) {
    now_ = ms;
    MainQueue::drain();
  }
  std::atomic<uint64_t> now_{1000};
};

}  // namespace

TEST_F(TimerTest, OneShotFiresOnceAtItsTimeAndIsThenInvalid) {
  int fired = 0;
  auto t = Timer::scheduled(0.25, false, [&](Timer&) { ++fired; });
  // 0.25 s from 1000 ms is due at 1250 ms, 250 ms away.
  EXPECT_EQ(MainQueue::msUntilNextTimer(), 250);
  advanceTo(1249);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(t->isValid());
  advanceTo(1250);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(t->isValid());
  advanceTo(5000);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(MainQueue::msUntilNextTimer(), -1);
}

// A 0.1 s period from 1000 ms lays a grid at 1100, 1200, 1300 and on.
TEST_F(TimerTest, RepeatingTimerKeepsItsGridSkipsMissedTicksAndStopsOnInvalidate) {
  std::vector<uint64_t> at;
  auto t = Timer::scheduled(0.1, true, [&](Timer&) { at.push_back(now_.load()); });
  advanceTo(1100);
  advanceTo(1150);
  advanceTo(1230);  // late: fires once, next tick stays on the grid at 1300
  advanceTo(1300);
  advanceTo(1750);  // four ticks missed: fires once, not four times
  EXPECT_EQ(at, (std::vector<uint64_t>{1100, 1230, 1300, 1750}));
  // After the firing at 1750 the next grid point is 1800, 50 ms away.
  EXPECT_EQ(MainQueue::msUntilNextTimer(), 50);
  t->invalidate();
  // A second invalidate changes nothing.
  t->invalidate();
  advanceTo(3000);
  EXPECT_EQ(at.size(), 4u);
}

TEST_F(TimerTest, InvalidateInsideTheCallbackOrFromAnotherThreadStopsIt) {
  int a = 0, b = 0;
  Timer::scheduled(0.01, true, [&](Timer& self) {
    if (++a == 3) self.invalidate();
  });
  auto other = Timer::scheduled(0.01, true, [&](Timer&) { ++b; });
  // Ten steps of 10 ms, 1010 to 1100: the first timer stops itself on its third firing while the
  // other fires at every step.
  for (uint64_t ms = 1010; ms <= 1100; ms += 10) advanceTo(ms);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(b, 10);
  // Invalidated from a thread other than the main one, the timer fires no more at the next drain.
  std::thread([&] { other->invalidate(); }).join();
  advanceTo(2000);
  EXPECT_EQ(b, 10);
}

TEST_F(TimerTest, InvalidateReleasesWhatTheCallbackHolds) {
  auto owner = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owner;
  // Only the callback's captured copy keeps the int alive after owner.reset.
  auto t = Timer::scheduled(1.0, true, [owner](Timer&) {});
  owner.reset();
  EXPECT_FALSE(watch.expired());
  t->invalidate();
  EXPECT_TRUE(watch.expired());
}

// beginShutdown invalidates running timers, and a timer scheduled afterwards is invalid from the
// start.
TEST_F(TimerTest, ShutdownInvalidatesTimers) {
  int fired = 0;
  auto t = Timer::scheduled(0.01, true, [&](Timer&) { ++fired; });
  MainQueue::beginShutdown();
  EXPECT_FALSE(t->isValid());
  advanceTo(5000);
  EXPECT_EQ(fired, 0);
  auto late = Timer::scheduled(0.01, false, [&](Timer&) { ++fired; });
  EXPECT_FALSE(late->isValid());
}

TEST(TimerRealClock, RepeatingTimerFiresThroughPumpUntilInvalidated) {
  MainQueue::resetForTests();
  MainQueue::setMainThread();
  int fired = 0;
  auto t = Timer::scheduled(0.01, true, [&](Timer& self) {
    if (++fired == 3) self.invalidate();
  });
  // Runs the main queue on the real clock until the timer has stopped itself, with 10000 as the
  // bound passed to pumpUntil, which must return true.
  EXPECT_TRUE(MainQueue::pumpUntil([&] { return !t->isValid(); }, 10000));
  EXPECT_EQ(fired, 3);
  // A timer scheduled from a worker fires on the main thread.
  std::atomic<bool> onMain{false};
  std::shared_ptr<Timer> fromWorker;
  // Scheduled on a worker thread, yet its callback reports running on the main thread.
  std::thread([&] { fromWorker = Timer::scheduled(0.005, false, [&](Timer&) { onMain = MainQueue::isMainThread(); }); })
      .join();
  EXPECT_TRUE(MainQueue::pumpUntil([&] { return !fromWorker->isValid(); }, 10000));
  EXPECT_TRUE(onMain);
  MainQueue::resetForTests();
}
