#pragma once
#include <cstdint>

namespace camlink {

// Waits `ms` milliseconds with a descriptor-less select (nothing for ms <= 0).
void msleep(int ms);

// Wall-clock milliseconds truncated to 32 bits; 0 when the clock cannot be read.
uint32_t GetTickCount();

}  // namespace camlink
