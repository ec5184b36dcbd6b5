/*
 * Runs a restartable loop on its own std::thread, with one mutex and condition variable guarding
 * the stop flag and the running flag. Start and Stop change the flags under the lock; run() reads
 * them between callbacks and wakes waiters when it clears running_. A worker that finds the flag
 * cleared again after `end` loops back to `begin` instead of exiting.
 */
#include "platform/WorkerThread.h"

#include <pthread.h>

#include <exception>

#include "platform/Log.h"

namespace platform {
namespace {

// Exceptions from a callback are logged and dropped, so a throwing turn neither ends the loop nor
// escapes the thread, where it would call std::terminate.
void callGuarded(const std::function<void()>& fn, const std::string& name, const char* what) {
  if (!fn) return;
  try {
    fn();
  } catch (const std::exception& e) {
    Log("WorkerThread %s: %s threw: %s", name.c_str(), what, e.what());
  } catch (...) {
    Log("WorkerThread %s: %s threw", name.c_str(), what);
  }
}

}  // namespace

WorkerThread::WorkerThread(std::string name, std::chrono::milliseconds sleepPerTurn, Fn turn, Fn begin, Fn end)
    : name_(std::move(name)), sleep_(sleepPerTurn), turn_(std::move(turn)), begin_(std::move(begin)), end_(std::move(end)) {}

WorkerThread::~WorkerThread() {
  Stop();
  if (!thread_.joinable()) return;
  // A thread cannot join itself (std::thread throws), so a destructor run on the worker detaches
  // instead.
  if (thread_.get_id() == std::this_thread::get_id()) {
    Log("WorkerThread %s: destroyed from its own thread; not joined", name_.c_str());
    thread_.detach();
    return;
  }
  thread_.join();
}

bool WorkerThread::Start() {
  std::lock_guard<std::mutex> lock(m_);
  stop_ = false;
  if (running_) return false;
  // Assigning a new std::thread over a joinable one calls std::terminate, so a finished but
  // unjoined worker is disposed of first.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // cannot happen while running_; kept for safety
    } else {
      thread_.join();  // it has cleared its reference and is only returning
    }
  }
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return true;
}

void WorkerThread::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
}

void WorkerThread::StopAndWait() {
  std::unique_lock<std::mutex> lock(m_);
  stop_ = true;
  cv_.notify_all();
  // On the worker, waiting for running_ to fall would never end, because only the worker clears
  // it.
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;
  cv_.wait(lock, [this] { return !running_; });
}

bool WorkerThread::isRunning() const {
  std::lock_guard<std::mutex> lock(m_);
  return running_;
}

bool WorkerThread::stopRequested() const {
  std::lock_guard<std::mutex> lock(m_);
  return stop_;
}

bool WorkerThread::isCurrentThread() const {
  std::lock_guard<std::mutex> lock(m_);
  return running_ && thread_.get_id() == std::this_thread::get_id();
}

bool WorkerThread::sleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(m_);
  if (d.count() > 0) cv_.wait_for(lock, d, [this] { return stop_; });
  return !stop_;
}

bool WorkerThread::sleepUntil(const SendClock& clock, SendClock::time_point deadline) {
  std::unique_lock<std::mutex> lock(m_);
  return clock.waitUntil(lock, cv_, deadline, [this] { return stop_; });
}

void WorkerThread::run() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  for (;;) {
    callGuarded(begin_, name_, "begin");
    while (!stopRequested()) {
      callGuarded(turn_, name_, "turn");
      sleepFor(sleep_);
    }
    callGuarded(end_, name_, "end");
    std::lock_guard<std::mutex> lock(m_);
    if (!stop_) continue;  // started again while leaving: keep this thread
    running_ = false;
    cv_.notify_all();
    return;
  }
}

}  // namespace platform
