#pragma once
#include <cstdint>

namespace platform {

// Wall-clock milliseconds truncated to 32 bits; 0 when the clock cannot be read.
// Intervals are unsigned 32-bit differences.
uint32_t GetTickCount();

// Monotonic milliseconds, for durations that must not jump with the wall clock.
uint64_t MonotonicMs();

}  // namespace platform
