/*
 * Runs work and timers on one designated main thread: any thread queues closures with async or
 * blocks in sync, and the main thread executes them through drain, which also fires due Timers, or
 * through pumpUntil and waitForWork, which sleep on a condition variable until work, a timer
 * deadline or shutdown. All shared data lives in one State guarded by its mutex, and closures,
 * timer callbacks and the wake hook run with that mutex released, so they may queue more work or
 * add timers. beginShutdown empties the queue and timer list and releases blocked sync callers;
 * resetForTests returns everything to the start. isMainThread is true only after setMainThread.
 */
#include "platform/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/Tick.h"
#include "platform/Timer.h"

namespace platform {
namespace {

// Progress of one sync() request, shared by the waiting worker and the queued work.
struct SyncSlot {
  // Pending until the main thread picks the work up, Running while it executes, Done after;
  // Cancelled is set by the waiter when shutdown comes first, and makes the queued closure return
  // without touching the caller's work.
  enum Status { Pending, Running, Done, Cancelled };
  Status status = Pending;
};

struct State {
  std::mutex m;
  std::condition_variable workCv;  // the main thread waits here for work
  std::condition_variable syncCv;  // workers waiting in sync() wait here
  std::deque<std::function<void()>> work;
  std::vector<std::shared_ptr<Timer>> timers;
  // Called by wake, outside the lock and after notifying workCv, each time work or a timer is
  // added.
  std::function<void()> wakeHook;
  // Set by setTimerClock; when empty, timer deadlines use MonotonicMs.
  std::function<uint64_t()> clock;
  std::atomic<std::thread::id> mainThread{std::thread::id()};
  std::atomic<bool> shutdown{false};
};

// Never destroyed: workers may still reach the queue while static objects are torn down at exit.
State& state() {
  static State* s = new State;
  return *s;
}

uint64_t clockNow(State& s) {
  // Caller holds s.m.
  return s.clock ? s.clock() : MonotonicMs();
}

// Exceptions from queued work, timers and the wake hook are logged and swallowed, so one failing
// closure does not end the main thread's loop.
void runGuarded(const std::function<void()>& fn, const char* what) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log("MainQueue: %s threw: %s", what, e.what());
  } catch (...) {
    Log("MainQueue: %s threw", what);
  }
}

// The hook is copied under the lock and called outside it, so a hook that calls back into
// MainQueue does not deadlock on s.m.
void wake(State& s) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(s.m);
    hook = s.wakeHook;
  }
  s.workCv.notify_all();
  if (hook) runGuarded(hook, "wake hook");
}

}  // namespace

void MainQueue::async(std::function<void()> work) {
  if (!work) return;
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (s.shutdown.load()) return;
    s.work.push_back(std::move(work));
  }
  wake(s);
}

bool MainQueue::sync(const std::function<void()>& work) {
  State& s = state();
  // Returns false only on shutdown; on the main thread the work runs inline, because queuing it
  // and waiting would block the thread that has to run it.
  if (s.shutdown.load()) return false;
  if (isMainThread()) {
    if (work) runGuarded(work, "sync work");
    return true;
  }
  auto slot = std::make_shared<SyncSlot>();
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (s.shutdown.load()) return false;
    // `work` is captured by reference: the waiter below does not return while it runs, and it
    // is never touched once the slot is cancelled.
    s.work.push_back([slot, &work, &s] {
      {
        std::lock_guard<std::mutex> lock(s.m);
        if (slot->status != SyncSlot::Pending) return;
        slot->status = SyncSlot::Running;
      }
      if (work) runGuarded(work, "sync work");
      {
        std::lock_guard<std::mutex> lock(s.m);
        slot->status = SyncSlot::Done;
      }
      s.syncCv.notify_all();
    });
  }
  wake(s);
  std::unique_lock<std::mutex> lock(s.m);
  // The waiter stops on completion, or on shutdown while the work has not started; once Running it
  // waits for Done even during shutdown, since the closure still refers to `work`.
  s.syncCv.wait(lock, [&] {
    return slot->status == SyncSlot::Done || (s.shutdown.load() && slot->status == SyncSlot::Pending);
  });
  // Marking the slot Cancelled under the lock makes the closure, should it still run, return
  // without touching `work`.
  if (slot->status == SyncSlot::Pending) {
    slot->status = SyncSlot::Cancelled;
    return false;
  }
  return true;
}

void MainQueue::setMainThread() { state().mainThread.store(std::this_thread::get_id()); }

bool MainQueue::isMainThread() {
  const std::thread::id main = state().mainThread.load();
  return main != std::thread::id() && main == std::this_thread::get_id();
}

int MainQueue::drain() {
  State& s = state();
  size_t queued;
  {
    std::lock_guard<std::mutex> lock(s.m);
    // Only the work queued at entry is run; anything those closures queue waits for the next
    // drain, so a closure that re-queues itself cannot keep drain from returning.
    queued = s.work.size();
  }
  int ran = 0;
  for (size_t i = 0; i < queued; ++i) {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> lock(s.m);
      if (s.shutdown.load() || s.work.empty()) break;
      next = std::move(s.work.front());
      s.work.pop_front();
    }
    runGuarded(next, "queued work");
    ++ran;
  }
  // The count is closures run plus timers fired.
  return ran + fireDueTimers();
}

int MainQueue::fireDueTimers() {
  State& s = state();
  std::vector<std::shared_ptr<Timer>> due;
  uint64_t now;
  {
    std::lock_guard<std::mutex> lock(s.m);
    if (s.shutdown.load()) return 0;
    now = clockNow(s);
    // Due timers are collected and sorted by deadline, stably so equal deadlines keep the order
    // they were added; repeating ones are rescheduled here, before any callback runs.
    for (const auto& t : s.timers)
      if (t->fireAtMs_ <= now) due.push_back(t);
    std::stable_sort(due.begin(), due.end(),
                     [](const std::shared_ptr<Timer>& a, const std::shared_ptr<Timer>& b) {
                       return a->fireAtMs_ < b->fireAtMs_;
                     });
    for (const auto& t : due) {
      if (t->repeats_) {
        // Next tick on the timer's own grid, skipping the ones already missed.
        const uint64_t missed = (now - t->fireAtMs_) / t->intervalMs_;
        t->fireAtMs_ += (missed + 1) * t->intervalMs_;
      }
    }
  }
  int fired = 0;
  for (const auto& t : due) {
    // A timer invalidated by an earlier callback in this same batch is skipped.
    if (!t->isValid()) continue;
    t->firing_ = true;
    if (!t->repeats_) t->invalidate();  // a one-shot timer is spent once it fires
    if (t->callback_) runGuarded([&] { t->callback_(*t); }, "timer");
    t->firing_ = false;
    // Clearing the callback only after it returns means a callback that invalidates its own timer
    // is not destroyed while it runs, and what it captured is released afterwards.
    if (!t->isValid()) t->callback_ = nullptr;
    ++fired;
  }
  return fired;
}

bool MainQueue::pumpUntil(const std::function<bool()>& cond, int timeoutMs) {
  // A negative timeout counts as zero, so cond is still checked after one drain.
  const uint64_t deadline = MonotonicMs() + static_cast<uint64_t>(std::max(timeoutMs, 0));
  for (;;) {
    drain();
    if (cond()) return true;
    const uint64_t now = MonotonicMs();
    if (now >= deadline || shuttingDown()) return cond();
    // Each sleep lasts at most 10 ms, so cond is rechecked at least that often even when nothing
    // wakes the queue.
    waitForWork(static_cast<int>(std::min<uint64_t>(deadline - now, 10)));
  }
}

bool MainQueue::waitForWork(int maxMs) {
  State& s = state();
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(std::max(maxMs, 0));
  std::unique_lock<std::mutex> lock(s.m);
  for (;;) {
    if (s.shutdown.load()) return false;
    if (!s.work.empty()) return true;
    auto wakeAt = until;
    // Timer deadlines are in the timer clock, which may be replaced, so the distance to the
    // earliest one, capped at 24 hours, is turned into a steady_clock time point.
    if (!s.timers.empty()) {
      uint64_t earliest = UINT64_MAX;
      for (const auto& t : s.timers) earliest = std::min(earliest, t->fireAtMs_);
      const uint64_t now = clockNow(s);
      if (earliest <= now) return true;
      const uint64_t inMs = std::min<uint64_t>(earliest - now, 24ull * 3600 * 1000);
      wakeAt = std::min(wakeAt, Clock::now() + std::chrono::milliseconds(inMs));
    }
    // Returns true on work or a due timer and false on timeout or shutdown; the loop re-checks
    // everything after each wake-up, spurious ones included.
    if (Clock::now() >= until) return false;
    s.workCv.wait_until(lock, wakeAt);
  }
}

int64_t MainQueue::msUntilNextTimer() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  // -1 means no timers; 0 means one is already due.
  if (s.timers.empty()) return -1;
  uint64_t earliest = UINT64_MAX;
  for (const auto& t : s.timers) earliest = std::min(earliest, t->fireAtMs_);
  const uint64_t now = clockNow(s);
  return earliest <= now ? 0 : static_cast<int64_t>(earliest - now);
}

void MainQueue::setWakeHook(std::function<void()> hook) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  s.wakeHook = std::move(hook);
}

void MainQueue::beginShutdown() {
  State& s = state();
  std::deque<std::function<void()>> dropped;
  std::vector<std::shared_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.shutdown.store(true);
    dropped.swap(s.work);
    timers.swap(s.timers);
  }
  // Every timer dropped here reads as invalid from now on.
  for (const auto& t : timers) t->valid_.store(false, std::memory_order_release);
  s.syncCv.notify_all();
  s.workCv.notify_all();
  // `dropped` and `timers` release what they hold here, outside the lock.
}

bool MainQueue::shuttingDown() { return state().shutdown.load(); }

void MainQueue::setTimerClock(std::function<uint64_t()> clock) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.m);
    s.clock = std::move(clock);
  }
  // Waiters wake so they recompute timer deadlines under the new clock.
  s.workCv.notify_all();
}

uint64_t MainQueue::timerNow() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.m);
  return clockNow(s);
}

void MainQueue::resetForTests() {
  State& s = state();
  std::deque<std::function<void()>> dropped;
  std::vector<std::shared_ptr<Timer>> timers;
  std::function<void()> hook;
  std::function<uint64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(s.m);
    dropped.swap(s.work);
    timers.swap(s.timers);
    hook.swap(s.wakeHook);
    clock.swap(s.clock);
    s.shutdown.store(false);
    // Clearing the main thread id makes isMainThread false everywhere until setMainThread is
    // called again.
    s.mainThread.store(std::thread::id());
  }
  for (const auto& t : timers) t->valid_.store(false, std::memory_order_release);
}

void MainQueue::addTimer(const std::shared_ptr<Timer>& timer) {
  State& s = state();
  {
    std::lock_guard<std::mutex> lock(s.m);
    // After shutdown a timer is marked invalid instead of being added.
    if (s.shutdown.load()) {
      timer->valid_.store(false, std::memory_order_release);
      return;
    }
    // The first deadline is one interval after adding, in the timer clock.
    timer->fireAtMs_ = clockNow(s) + timer->intervalMs_;
    s.timers.push_back(timer);
  }
  wake(s);
}

void MainQueue::removeTimer(const Timer* timer) {
  State& s = state();
  // Declared before the lock_guard, so if this held the last reference the Timer is destroyed only
  // after the lock is released.
  std::shared_ptr<Timer> keep;  // released outside the lock
  std::lock_guard<std::mutex> lock(s.m);
  auto it = std::find_if(s.timers.begin(), s.timers.end(),
                         [timer](const std::shared_ptr<Timer>& t) { return t.get() == timer; });
  if (it == s.timers.end()) return;
  keep = std::move(*it);
  s.timers.erase(it);
}

}  // namespace platform
