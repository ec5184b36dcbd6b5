/*
 * Tests platform::dispatchGlobal and GlobalQueue. SetUp resets MainQueue and marks the test thread
 * as its main thread. Each test dispatches jobs, then pumps the main queue with
 * MainQueue::pumpUntil until its condition holds or the limit passes. TearDown pumps until
 * GlobalQueue::pending() is zero before resetting, so a later test does not start while jobs of
 * this one are still pending.
 */
#include "platform/GlobalQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/MainQueue.h"

using platform::MainQueue;

namespace {

class GlobalQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MainQueue::resetForTests();
    MainQueue::setMainThread();
  }
  void TearDown() override {
    MainQueue::pumpUntil([] { return platform::GlobalQueue::pending() == 0; }, 10000);
    MainQueue::resetForTests();
  }
};

}  // namespace

TEST_F(GlobalQueueTest, RunsEveryJobOffTheMainThread) {
  constexpr int kJobs = 64;
  // Atomic, because the jobs update these counters from worker threads at once.
  std::atomic<int> done{0}, onMain{0}, notWorker{0};
  for (int i = 0; i < kJobs; ++i)
    platform::dispatchGlobal([&] {
      if (MainQueue::isMainThread()) ++onMain;
      if (!platform::GlobalQueue::isWorkerThread()) ++notWorker;
      ++done;
    });
  // pumpUntil returns false when the limit passes before every job has run.
  EXPECT_TRUE(MainQueue::pumpUntil([&] { return done.load() == kJobs; }, 10000));
  EXPECT_EQ(onMain.load(), 0);
  EXPECT_EQ(notWorker.load(), 0);
  // The test thread itself is not a worker.
  EXPECT_FALSE(platform::GlobalQueue::isWorkerThread());
}

TEST_F(GlobalQueueTest, JobsRunConcurrentlySoABlockedJobHoldsNothingUp) {
  // Three jobs that each wait for all three to have started: a serial queue would deadlock.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> met{0};
  for (int i = 0; i < 3; ++i)
    platform::dispatchGlobal([&] {
      std::unique_lock<std::mutex> lock(m);
      ++started;
      cv.notify_all();
      // A job counts in met only if all three jobs started within its 10 s wait.
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 3; })) ++met;
    });
  // A longer limit than each job's own wait, so every job's wait can end first.
  EXPECT_TRUE(MainQueue::pumpUntil([&] { return met.load() == 3; }, 15000));
}

TEST_F(GlobalQueueTest, AJobCanWaitForTheMainQueue) {
  std::atomic<bool> done{false}, ranOnMain{false};
  platform::dispatchGlobal([&] {
    // done is set only after sync returns. The pump below therefore has to run this block on the
    // main thread for the job to finish.
    MainQueue::sync([&] { ranOnMain = MainQueue::isMainThread(); });
    done = true;
  });
  EXPECT_TRUE(MainQueue::pumpUntil([&] { return done.load(); }, 10000));
  EXPECT_TRUE(ranOnMain);
}
