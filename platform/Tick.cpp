#include "platform/Tick.h"

#include <sys/time.h>

#include <chrono>

namespace platform {

uint32_t GetTickCount() {
  timeval tv{};
  if (gettimeofday(&tv, nullptr) != 0) return 0;
  const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
  return static_cast<uint32_t>(ms);
}

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace platform
