/*
 * Tests MainQueue, which runs closures from any thread on the thread marked by setMainThread.
 * async queues work, drain runs what was queued before it started and returns the count, and sync
 * blocks the caller until its work has run, or runs it inline on main. beginShutdown releases
 * waiters and turns later sync and async into no-ops. The fixture resets the queue and marks the
 * test thread as main before each test, then resets again after, so no shutdown or leftover work
 * carries into another test.
 */
#include "platform/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/Tick.h"

using platform::MainQueue;

namespace {

class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::resetForTests();
    MainQueue::setMainThread();
  }
  void TearDown() override { MainQueue::resetForTests(); }
};

}  // namespace

TEST_F(MainQueueTest, RunsWorkInOrderOnTheMainThreadKeepingEachSendersOrder) {
  constexpr int kSenders = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kSenders);
  std::atomic<int> offMain{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i)
        MainQueue::async([&, s, i] {
          if (!MainQueue::isMainThread()) ++offMain;
          seen[s].push_back(i);
        });
    });
  for (auto& t : senders) t.join();
  // All 800 items are queued once the senders have joined, so a single drain runs them all.
  EXPECT_EQ(MainQueue::drain(), kSenders * kEach);
  EXPECT_EQ(offMain.load(), 0);
  for (int s = 0; s < kSenders; ++s) {
    ASSERT_EQ(seen[s].size(), static_cast<size_t>(kEach));
    // Each sender's own order must hold; how the senders interleave is not checked.
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[s][i], i);
  }
}

TEST_F(MainQueueTest, DrainRunsOnlyWhatWasQueuedBeforeItStartedAndSurvivesThrowingWork) {
  std::vector<int> order;
  MainQueue::async([&] {
    order.push_back(1);
    // Work queued during a drain waits for the next drain.
    MainQueue::async([&] { order.push_back(3); });
  });
  MainQueue::async([] { throw std::runtime_error("boom"); });
  MainQueue::async([&] { order.push_back(2); });
  // The throwing item is counted as run and does not stop the item after it.
  EXPECT_EQ(MainQueue::drain(), 3);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(MainQueue::drain(), 1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(MainQueue::drain(), 0);
}

TEST_F(MainQueueTest, SyncFromAWorkerRunsOnMainAndReturnsAfterTheWork) {
  std::atomic<bool> ranOnMain{false}, workerDone{false}, sawValue{false};
  int value = 0;  // written on main, read by the worker after sync returns
  std::thread worker([&] {
    const bool ran = MainQueue::sync([&] {
      ranOnMain = MainQueue::isMainThread();
      value = 42;
    });
    sawValue = ran && value == 42;
    workerDone = true;
  });
  // The worker's sync only returns if main runs its work, so main must pump until the worker
  // finishes.
  EXPECT_TRUE(MainQueue::pumpUntil([&] { return workerDone.load(); }, 10000));
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(sawValue);
}

TEST_F(MainQueueTest, SyncOnTheMainThreadRunsInline) {
  bool ran = false;
  // On main, sync runs the work at once and queues nothing.
  EXPECT_TRUE(MainQueue::sync([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(MainQueue::drain(), 0);
}

TEST_F(MainQueueTest, ShutdownReleasesAWaitingWorkerAndLaterSyncReturnsWithoutRunning) {
  std::atomic<bool> ran{false}, released{false}, result{true};
  std::thread worker([&] {
    result = MainQueue::sync([&] { ran = true; });
    released = true;
  });
  // The main thread never drains: once its work is queued, the worker waits until shutdown.
  const uint64_t deadline = platform::MonotonicMs() + 10000;
  // Returns true once the worker's item is queued; main never drains it.
  const bool queued = MainQueue::waitForWork(10000);
  EXPECT_FALSE(released);
  MainQueue::beginShutdown();
  while (!released && platform::MonotonicMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(released) << "worker still blocked in sync after shutdown";
  worker.join();
  ASSERT_TRUE(queued) << "the worker's work never reached the queue";
  // sync returns false when shutdown released it before its work ran.
  EXPECT_FALSE(result);
  EXPECT_EQ(MainQueue::drain(), 0);
  EXPECT_FALSE(ran);

  // After shutdown: sync returns at once without running, from a worker and on main; async drops.
  bool later = false;
  // After shutdown, sync from a worker is refused as well.
  std::thread([&] { EXPECT_FALSE(MainQueue::sync([&] { later = true; })); }).join();
  EXPECT_FALSE(MainQueue::sync([&] { later = true; }));
  MainQueue::async([&] { later = true; });
  EXPECT_EQ(MainQueue::drain(), 0);
  EXPECT_FALSE(later);
  EXPECT_TRUE(MainQueue::shuttingDown());
}

TEST_F(MainQueueTest, ShutdownDuringRunningSyncWorkWaitsForThatWork) {
  // The worker's work is captured by reference; the worker must not return while it still runs.
  std::atomic<bool> finished{false}, workerDone{false}, result{false};
  std::thread worker([&] {
    result = MainQueue::sync([&] {
      // Shutdown begins while the work is running; sync must still wait for the work to finish and
      // return true because it ran.
      MainQueue::beginShutdown();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      finished = true;
    });
    EXPECT_TRUE(finished.load());
    workerDone = true;
  });
  const uint64_t deadline = platform::MonotonicMs() + 10000;
  // Main keeps draining with short waits until the work has finished.
  while (!finished && platform::MonotonicMs() < deadline) {
    MainQueue::drain();
    MainQueue::waitForWork(5);
  }
  worker.join();
  EXPECT_TRUE(workerDone);
  EXPECT_TRUE(result);
}

TEST_F(MainQueueTest, WorkFromAnotherThreadWakesTheWaiterAndTheHook) {
  std::atomic<int> hooks{0};
  MainQueue::setWakeHook([&] { ++hooks; });
  const uint64_t t0 = platform::MonotonicMs();
  // With nothing queued, the wait times out and returns false; 29 rather than 30 allows for
  // millisecond rounding.
  EXPECT_FALSE(MainQueue::waitForWork(30));
  EXPECT_GE(platform::MonotonicMs() - t0, 29u);

  std::thread sender([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    MainQueue::async([] {});
  });
  EXPECT_TRUE(MainQueue::waitForWork(10000));
  sender.join();
  // The single item posted from the other thread calls the hook once.
  EXPECT_EQ(hooks.load(), 1);
  EXPECT_EQ(MainQueue::drain(), 1);
}

TEST_F(MainQueueTest, PumpUntilGivesUpAtTheDeadline) {
  const uint64_t t0 = platform::MonotonicMs();
  // A condition that never holds makes pumpUntil return false only after the full 50 ms.
  EXPECT_FALSE(MainQueue::pumpUntil([] { return false; }, 50));
  EXPECT_GE(platform::MonotonicMs() - t0, 49u);
}
