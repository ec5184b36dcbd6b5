#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "platform/Tick.h"

namespace skyhop_test {

// Polls `cond` every 2 ms; false when it is still false after `ms`.
inline bool waitFor(const std::function<bool()>& cond, int ms) {
  const uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(ms);
  while (!cond()) {
    if (platform::MonotonicMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace skyhop_test
