/*
 * Gives the SDK a millisecond tick from the monotonic clock, counted from the whole second read on
 * the first call, plus a sleep that only yields for zero or less and a starter for detached
 * threads. The tick's origin is a function-local static, so it is read once.
 */
#include "DEV_Net_SDK/SdkClock.h"

#include <time.h>

#include <chrono>
#include <system_error>

namespace devnet {
namespace {

struct TickOrigin {
  time_t seconds;
  TickOrigin() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    seconds = ts.tv_sec;
  }
};

}  // namespace

uint32_t SdkGetTickCount() {
  // Initialised once, on the first call, in a thread-safe way; the cast below keeps the low 32
  // bits, so ticks wrap after about 49.7 days.
  static const TickOrigin origin;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec - origin.seconds) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void SdkSleep(int ms) {
  if (ms <= 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int SdkStartThread(void (*fn)(void*), void* arg, std::thread::id* id) {
  if (fn == nullptr) return 0;
  try {
    std::thread t(fn, arg);
    if (id != nullptr) *id = t.get_id();
    // The id is read before detach, because a detached std::thread reports a default id; detaching
    // lets t be destroyed without ending the program.
    t.detach();
    return 1;
  } catch (const std::system_error&) {
    return 0;
  }
}

}  // namespace devnet
