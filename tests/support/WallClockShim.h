#pragma once
// A wall clock that a test moves: the shared library skyhop_wall_clock_shim, linked into a test
// binary, takes the place of libc's gettimeofday, time and clock_gettime, and adds an offset to
// every reading of the realtime clocks (CLOCK_REALTIME, _COARSE, _ALARM and CLOCK_TAI) made through
// the dynamic linker: the program's own calls, libstdc++'s system_clock, timed waits computed from
// them. The monotonic, boot-time and CPU clocks pass unchanged.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Moves the process's wall clock by `ms` more (negative: back). Safe from any thread, at any time.
void skyhop_wall_clock_step(int64_t ms);
// Puts it back on the system's clock.
void skyhop_wall_clock_reset(void);
// The offset now, in milliseconds.
int64_t skyhop_wall_clock_offset_ms(void);
// The system's wall clock in milliseconds, read past the offset.
int64_t skyhop_wall_clock_system_ms(void);

#ifdef __cplusplus
}
#endif
