#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/SendClock.h"

namespace platform {

// A restartable worker thread: `turn` runs every pass, followed by a fixed sleep, until the
// stop flag is raised. Thread: one std::thread per run; it calls `begin` once, then loops
// "turn, sleep" while the flag is clear, then calls `end` and clears its own reference
// (isRunning() turns false). Start while a thread runs, even one that has seen the flag but not
// yet cleared its reference, only clears the flag: that thread then keeps running (after `end`,
// it starts again with `begin`), so a Start after a Stop always ends with a running worker.
// Stop only raises the flag (and cuts the current sleep short). The owner's destructor joins.
// An owner whose callbacks use its members should declare the WorkerThread after them, so that
// the thread is joined before they go.
class WorkerThread {
 public:
  using Fn = std::function<void()>;

  WorkerThread(std::string name, std::chrono::milliseconds sleepPerTurn, Fn turn, Fn begin = {}, Fn end = {});
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Clears the stop flag; creates the thread when none runs. Returns true when it created one.
  bool Start();
  // Raises the stop flag; the loop ends after its current turn.
  void Stop();
  // Stop, then wait until the thread has cleared its reference. Returns at once when none runs,
  // and without waiting when called from the worker itself.
  void StopAndWait();

  // A thread exists and has not yet cleared its reference.
  bool isRunning() const;
  bool stopRequested() const;
  bool isCurrentThread() const;

  // For turns with sleeps of their own: sleeps up to `d`, cut short by Stop. Returns false when
  // the stop flag is raised.
  bool sleepFor(std::chrono::milliseconds d);
  // The same up to `deadline` on `clock`.
  bool sleepUntil(const SendClock& clock, SendClock::time_point deadline);

 private:
  void run();

  const std::string name_;
  const std::chrono::milliseconds sleep_;
  const Fn turn_, begin_, end_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = true;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace platform
