#pragma once
#include <cstdint>

namespace camlink {

// Waits `ms` milliseconds with a descriptor-less select (nothing for ms <= 0).
void msleep(int ms);

// The monotonic tick (platform::GetTickCount): milliseconds truncated to 32 bits, for intervals
// only (unsigned differences).
uint32_t GetTickCount();

}  // namespace camlink
