/*
 * A static pool built on first use: dispatch queues a job under one mutex and starts another
 * worker when queued jobs outnumber idle workers, up to 16. Workers sleep on the condition
 * variable, take one job, run it outside the lock and count it done. At exit the destructor shuts
 * the main queue, drops queued jobs and joins the workers.
 */
#include "platform/GlobalQueue.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/MainQueue.h"

namespace platform {
namespace {

constexpr size_t kMaxWorkers = 16;

thread_local bool tlsIsWorker = false;

class Pool {
 public:
  ~Pool() {
    MainQueue::beginShutdown();  // releases any job waiting for the main thread
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
      jobs_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();  // exit() called from a job: this thread cannot join itself
      else
        t.join();
    }
  }

  void dispatch(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (stop_) return;
      jobs_.push_back(std::move(job));
      ++pending_;
      // With 2 idle workers and 3 queued jobs a new thread starts; idle_ counts only workers
      // waiting for a job.
      if (idle_ < jobs_.size() && threads_.size() < kMaxWorkers) threads_.emplace_back([this] { run(); });
    }
    cv_.notify_one();
  }

  int pending() {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(pending_);
  }

 private:
  void run() {
    tlsIsWorker = true;
    std::unique_lock<std::mutex> lock(m_);
    for (;;) {
      ++idle_;
      // idle_ is raised around the wait so dispatch knows how many workers can still take a job.
      cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      --idle_;
      if (stop_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Unlocked while the job runs so others can dispatch and jobs run concurrently; exceptions
      // are logged so the worker keeps looping.
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        Log("GlobalQueue: job threw: %s", e.what());
      } catch (...) {
        Log("GlobalQueue: job threw");
      }
      // The job and its captures are destroyed before the lock is taken back and before pending_
      // drops.
      job = nullptr;
      lock.lock();
      // Lowered only after the job is gone, so pending() counts running jobs as well as queued
      // ones.
      --pending_;
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  size_t pending_ = 0;
  bool stop_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

void GlobalQueue::dispatch(std::function<void()> job) {
  if (job) pool().dispatch(std::move(job));
}

bool GlobalQueue::isWorkerThread() { return tlsIsWorker; }

int GlobalQueue::pending() { return pool().pending(); }

void dispatchGlobal(std::function<void()> job) { GlobalQueue::dispatch(std::move(job)); }

}  // namespace platform
