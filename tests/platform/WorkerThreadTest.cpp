/*
 * Tests WorkerThread, a thread that runs a turn callback repeatedly with a fixed sleep between
 * turns, plus optional begin and end callbacks around each run. Start either spawns a thread
 * (true) or, when one already exists, only clears the stop request (false). Stop, StopAndWait and
 * destruction end the loop. Callbacks hold the test back with atomic flags, so Start and Stop land
 * at chosen points of the thread's life.
 */
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Tick.h"

using namespace std::chrono_literals;
using platform::WorkerThread;

namespace {

// Polls `cond` every millisecond of the monotonic clock until it holds, or returns false once `ms`
// have passed. A condition already true returns without sleeping.
bool waitFor(const std::function<bool()>& cond, int ms = 10000) {
  const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(ms);
  while (!cond()) {
    if (platform::MonotonicMs() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(WorkerThread, RunsTurnsWithItsSleepBetweenThemAndCallsBeginAndEndOnce) {
  std::atomic<int> turns{0}, begins{0}, ends{0};
  WorkerThread w("test-turns", 20ms, [&] { ++turns; }, [&] { ++begins; }, [&] { ++ends; });
  EXPECT_FALSE(w.isRunning());
  const uint64_t t0 = platform::MonotonicMs();
  EXPECT_TRUE(w.Start());
  ASSERT_TRUE(waitFor([&] { return turns.load() >= 4; }));
  // Four turns have three 20 ms sleeps between them, so at least 60 ms pass; the test allows one
  // millisecond of slack, 59.
  EXPECT_GE(platform::MonotonicMs() - t0, 3u * 20u - 1u);  // three sleeps at least
  w.StopAndWait();
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(begins.load(), 1);
  EXPECT_EQ(ends.load(), 1);
  const int after = turns.load();
  // Two sleep periods pass with no new turn, so none runs after StopAndWait.
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(turns.load(), after);
}

TEST(WorkerThread, StartWhileRunningOnlyClearsTheFlag) {
  // The turn is held, so the thread cannot leave between Stop and the second Start.
  std::atomic<int> begins{0};
  // `release` keeps the first turn running, so the thread cannot reach its stop check before the
  // second Start clears the flag.
  std::atomic<bool> inTurn{false}, release{false};
  WorkerThread w(
      "test-twice", 5ms,
      [&] {
        inTurn = true;
        waitFor([&] { return release.load(); });
      },
      [&] { ++begins; });
  EXPECT_TRUE(w.Start());
  ASSERT_TRUE(waitFor([&] { return inTurn.load(); }));
  EXPECT_FALSE(w.Start());
  w.Stop();
  EXPECT_TRUE(w.stopRequested());
  EXPECT_FALSE(w.Start());  // same thread, flag cleared
  EXPECT_FALSE(w.stopRequested());
  release = true;
  // Six sleep periods later the same thread still runs, and begin was not called again.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(w.isRunning());
  EXPECT_EQ(begins.load(), 1);
}

TEST(WorkerThread, StartWhileTheThreadIsLeavingKeepsAWorkerRunning) {
  // Start lands after the loop has ended, while `end` still runs: a worker must keep running.
  std::atomic<bool> inEnd{false}, releaseEnd{false};
  std::atomic<int> begins{0}, turns{0};
  WorkerThread w(
      "test-leaving", 2ms, [&] { ++turns; }, [&] { ++begins; },
      [&] {
        inEnd = true;
        waitFor([&] { return releaseEnd.load(); });
      });
  w.Start();
  ASSERT_TRUE(waitFor([&] { return turns.load() > 0; }));
  w.Stop();
  // Waiting for `inEnd` puts Start after the loop has ended but before the thread is gone. Begins
  // reaching 2 shows a fresh run follows.
  ASSERT_TRUE(waitFor([&] { return inEnd.load(); }));
  EXPECT_FALSE(w.Start());
  releaseEnd = true;
  ASSERT_TRUE(waitFor([&] { return begins.load() == 2; }));
  const int before = turns.load();
  ASSERT_TRUE(waitFor([&] { return turns.load() > before; }));
  EXPECT_TRUE(w.isRunning());
}

TEST(WorkerThread, StopThenStartInQuickSuccessionAlwaysLeavesItRunning) {
  std::atomic<int> turns{0};
  WorkerThread w("test-flip", 1ms, [&] { ++turns; });
  // Pausing on every seventh pass shifts the timing, so Stop and Start hit different points of the
  // thread's life.
  for (int i = 0; i < 200; ++i) {
    w.Start();
    if (i % 7 == 0) std::this_thread::sleep_for(1ms);
    w.Stop();
  }
  w.Start();
  const int before = turns.load();
  EXPECT_TRUE(waitFor([&] { return turns.load() > before + 3; }));
  EXPECT_TRUE(w.isRunning());
}

TEST(WorkerThread, StopCutsALongSleepShortAndDestructionJoins) {
  std::atomic<int> turns{0};
  const uint64_t t0 = platform::MonotonicMs();
  {
    // A 60 s sleep: leaving the scope must wake and join the thread well before 30 s, with no
    // second turn.
    WorkerThread w("test-long", 60s, [&] { ++turns; });
    w.Start();
    ASSERT_TRUE(waitFor([&] { return turns.load() == 1; }));
  }
  EXPECT_LT(platform::MonotonicMs() - t0, 30000u);
  EXPECT_EQ(turns.load(), 1);
}

TEST(WorkerThread, AWorkerMayStopItselfAndBeStartedAgain) {
  std::atomic<int> turns{0}, ends{0};
  WorkerThread* self = nullptr;
  WorkerThread w(
      "test-self", 1ms,
      [&] {
        // The worker stops itself on turns 3 and 6. Each run ends, so the second Start spawns a
        // thread (true) and end runs twice.
        if (++turns % 3 == 0) self->Stop();
      },
      {}, [&] { ++ends; });
  self = &w;
  w.Start();
  ASSERT_TRUE(waitFor([&] { return !w.isRunning(); }));
  EXPECT_EQ(turns.load(), 3);
  EXPECT_TRUE(w.Start());
  ASSERT_TRUE(waitFor([&] { return !w.isRunning(); }));
  EXPECT_EQ(turns.load(), 6);
  EXPECT_EQ(ends.load(), 2);
}
