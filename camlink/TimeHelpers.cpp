/*
 * A select-based millisecond sleep (1500 ms: 1 s, 500000 µs) and the platform tick.
 */
#include "camlink/TimeHelpers.h"

#include <sys/select.h>

#include "platform/Tick.h"

namespace camlink {

void msleep(int ms) {
  if (ms <= 0) return;
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  select(0, nullptr, nullptr, nullptr, &tv);
}

uint32_t GetTickCount() { return platform::GetTickCount(); }

}  // namespace camlink
