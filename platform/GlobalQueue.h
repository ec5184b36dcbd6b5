#pragma once
#include <functional>

namespace platform {

// The default-priority global work queue: jobs run concurrently on a small pool of worker
// threads, never on the main thread. The pool grows (to a fixed cap) when every worker is busy,
// so a job that blocks on a module or waits for the main queue does not hold up the next one.
// Threads: pool workers, each looping "take a job, run it" until the process ends; they are
// joined at exit (the main queue is shut down first, so a job waiting in MainQueue::sync ends).
// Jobs still queued at exit are dropped: work that must outlive the process records itself
// before it is queued (the album's copies do) or is waited for before the end.
class GlobalQueue {
 public:
  static void dispatch(std::function<void()> job);
  // True on one of the pool's worker threads.
  static bool isWorkerThread();
  // Jobs queued or running; for tests and diagnostics.
  static int pending();
};

// Shorthand for GlobalQueue::dispatch.
void dispatchGlobal(std::function<void()> job);

}  // namespace platform
