#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace skyhop_test {

// Polls `cond` every 2 ms; false when it is still false after `ms`.
inline bool waitFor(const std::function<bool()>& cond, int ms = 15000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace skyhop_test
