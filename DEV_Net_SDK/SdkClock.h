#pragma once
#include <cstdint>
#include <thread>

namespace devnet {

// Milliseconds as a 32-bit value counted from the whole second of the first call. Taken from the
// monotonic clock, so a step of the wall clock neither stalls nor hurries the SDK's intervals;
// compare ticks only by unsigned differences.
uint32_t SdkGetTickCount();

// Sleeps ms milliseconds; 0 only gives up the processor.
void SdkSleep(int ms);

// Starts a detached thread running fn(arg), for the SDK's threads that live for the process.
// 1 when it started (its id in *id when id is given), 0 otherwise.
int SdkStartThread(void (*fn)(void*), void* arg, std::thread::id* id);

// True once `interval` ms have passed from `since` to `now` (wrap-safe).
inline bool SdkTickElapsed(uint32_t now, uint32_t since, uint32_t interval) {
  return static_cast<uint32_t>(now - since) >= interval;
}

}  // namespace devnet
