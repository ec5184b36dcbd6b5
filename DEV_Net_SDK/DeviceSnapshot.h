#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// Slot 31 of every family: one still picture from the device, read on a connection of its own.
// The shot mode byte is bit 0 (buffer given with capacity > 0) | bit 1 (flag non-zero). *length
// holds the capacity on entry and the announced picture length once a head was read. 1 on
// success; 0 with the last error (2004 when the picture exceeds the capacity).
int DevShot(DeviceObject* device, uint32_t channel, int flag, uint8_t* buffer, uint32_t* length);
// The same exchange on a connection already open to the device (left open).
int DevShotOn(DeviceObject* device, int fd, int flag, uint8_t* buffer, uint32_t* length);

// The shot mode byte for a request.
uint8_t ShotMode(const uint8_t* buffer, const uint32_t* length, int flag);

}  // namespace devnet
