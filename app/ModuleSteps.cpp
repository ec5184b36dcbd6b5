#include "app/ModuleSteps.h"

#include <cstdio>
#include <exception>

#include "platform/Log.h"

namespace skyhop {

ModuleSteps::ModuleSteps() : thread_([this] { run(); }) {}

ModuleSteps::~ModuleSteps() { finish(); }

bool ModuleSteps::post(std::string what, std::function<void()> step) {
  {
    std::lock_guard<std::mutex> lock(m_);
    if (finishing_) {
      std::fprintf(stderr, "module step refused, the screens are ending: %s\n", what.c_str());
      return false;
    }
    queue_.emplace_back(std::move(what), std::move(step));
  }
  cv_.notify_all();
  return true;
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
  {
    std::lock_guard<std::mutex> lock(m_);
    finishing_ = true;
    for (const auto& step : queue_) dropped(step.first, "the screens are ending");
    queue_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ModuleSteps::dropped(const std::string& what, const std::string& why) {
  platform::Log("module step dropped: %s (%s)", what.c_str(), why.c_str());
}

void ModuleSteps::run() {
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
    if (queue_.empty()) return;  // finishing, nothing left
    auto step = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    try {
      step.second();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "module step %s threw: %s\n", step.first.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "module step %s threw\n", step.first.c_str());
    }
    step.second = nullptr;  // what it holds goes before the next step
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

}  // namespace skyhop
