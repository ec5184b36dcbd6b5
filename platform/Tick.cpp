/*
 * Reads the steady clock in milliseconds; the 32-bit tick keeps only its low bits, so it wraps.
 */
#include "platform/Tick.h"

#include <chrono>

namespace platform {

uint32_t GetTickCount() { return static_cast<uint32_t>(MonotonicMs()); }

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform
