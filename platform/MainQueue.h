#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class Timer;

// The main (UI) thread's work queue and run loop. Work is queued from any thread and run, in
// order, on the thread that called setMainThread(), whenever that thread drains or pumps the
// queue; due run-loop timers (Timer) fire in the same passes. Every member is static and safe
// from any thread unless it says "main thread".
class MainQueue {
 public:
  // Queues `work` to run on the main thread. Dropped once shutdown has begun.
  static void async(std::function<void()> work);

  // Runs `work` on the main thread and waits for it. On the main thread it runs inline. Returns
  // false without running it once shutdown has begun; a worker already waiting is released at
  // shutdown unless its work has started, in which case it waits for that work to finish.
  static bool sync(const std::function<void()>& work);

  // The calling thread becomes the main thread.
  static void setMainThread();
  static bool isMainThread();

  // Main thread: runs what is queued now and the timers that are due; returns how many ran.
  static int drain();

  // Main thread: runs queued work and due timers until cond() is true or timeoutMs (real time)
  // passed; returns cond().
  static bool pumpUntil(const std::function<bool()>& cond, int timeoutMs);

  // Main thread: blocks until work is queued, a timer is due, shutdown begins, or maxMs passed.
  // Returns true when there is something to run.
  static bool waitForWork(int maxMs);

  // Milliseconds until the earliest timer is due (0 when due now), or -1 when none is scheduled.
  static int64_t msUntilNextTimer();

  // Called from whichever thread queues work or schedules a timer, so that an event loop
  // sleeping elsewhere can wake. Must not block; it may be called while other work is queued.
  static void setWakeHook(std::function<void()> hook);

  // Stops the queue for good: pending work and timers are dropped, waiting workers released.
  static void beginShutdown();
  static bool shuttingDown();

  // The clock that timers run on, in milliseconds (MonotonicMs unless replaced). A headless test
  // driver may install its own to fire timers deterministically; an empty function restores it.
  static void setTimerClock(std::function<uint64_t()> clock);
  static uint64_t timerNow();

  // Test only: forgets all work, timers, the hook, the clock, the main thread and the shutdown.
  static void resetForTests();

 private:
  friend class Timer;
  static void addTimer(const std::shared_ptr<Timer>& timer);
  static void removeTimer(const Timer* timer);
  static int fireDueTimers();
};

}  // namespace platform
