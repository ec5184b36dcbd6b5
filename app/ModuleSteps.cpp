/*
 * Runs queued closures one at a time, in the order they were posted, on a single worker thread
 * started by the constructor. post appends under m_ and wakes run, which takes the front step,
 * marks busy_, and runs it without the lock. pending and waitIdle read the queue and busy_ under
 * the same lock. finish sets finishing_, takes every step not yet begun and reports it through
 * dropped, then joins once the running step ends.
 */
#include "app/ModuleSteps.h"

#include <cstdio>
#include <exception>

#include "platform/LocalizedString.h"
#include "platform/Log.h"

namespace skyhop {

// thread_ is the last member declared, so the worker starts only after the mutex, the condition
// variable, the queue and the flags exist.
ModuleSteps::ModuleSteps() : thread_([this] { run(); }) {}

ModuleSteps::~ModuleSteps() { finish(); }

bool ModuleSteps::post(std::string what, std::function<void()> step, const char* titleKey) {
  {
    std::unique_lock<std::mutex> lock(m_);
    if (finishing_) {
      lock.unlock();
      // Reported after unlocking, so neither the log nor the reporter ever runs while m_ is held.
      dropped("refused, the screens are ending: " + what, titleKey, kStepDroppedAtQuit);
      return false;
    }
    queue_.push_back(Step{std::move(what), std::move(step), titleKey});
  }
  cv_.notify_all();
  return true;
}

void ModuleSteps::dropped(const std::string& what, const char* titleKey, const std::string& why) const {
  platform::Log("module step dropped: %s (%s)", what.c_str(), why.c_str());
  if (titleKey == nullptr) return;
  if (DropReporter report = reporter_.load())
    report(titleKey, why);
  else
    platform::LogShown(platform::LocalizedString(titleKey), why);
}

int ModuleSteps::pending() const {
  std::lock_guard<std::mutex> lock(m_);
  return static_cast<int>(queue_.size()) + (busy_ ? 1 : 0);
}

bool ModuleSteps::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, limit, [this] { return queue_.empty() && !busy_; });
}

bool ModuleSteps::finishing() const {
  std::lock_guard<std::mutex> lock(m_);
  return finishing_;
}

void ModuleSteps::finish() {
  std::deque<Step> dropping;
  {
    std::lock_guard<std::mutex> lock(m_);
    finishing_ = true;
    dropping.swap(queue_);
  }
  cv_.notify_all();
  // Reported outside the lock. The worker has already been woken and exits once the queue is
  // empty.
  for (const Step& step : dropping) dropped(step.what, step.titleKey, kStepDroppedAtQuit);
  if (thread_.joinable()) thread_.join();
}

void ModuleSteps::run() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
    // The wait ends on an empty queue only when finishing_ is set, because finish has emptied it.
    if (queue_.empty()) return;  // finishing, nothing left
    Step step = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      step.run();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "module step %s threw: %s\n", step.what.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "module step %s threw\n", step.what.c_str());
    }
    step.run = nullptr;  // what it holds goes before the next step
    lock.lock();
    busy_ = false;
    // Wakes waitIdle as well as the worker's own wait.
    cv_.notify_all();
  }
}

}  // namespace skyhop
