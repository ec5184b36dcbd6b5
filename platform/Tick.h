#pragma once
#include <cstdint>

namespace platform {

// The tick: milliseconds of the monotonic clock truncated to 32 bits. Every interval, timeout and
// period is an unsigned 32-bit difference of two ticks (wrap-safe), so a step of the wall clock
// neither ends nor stretches one. Never a date: dates are read from the wall clock where they are
// shown or stored.
uint32_t GetTickCount();

// Monotonic milliseconds, for durations that must not jump with the wall clock.
uint64_t MonotonicMs();

}  // namespace platform
