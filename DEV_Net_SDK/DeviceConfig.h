#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// Serial-port settings, configuration type 12 (16-byte caller record).
struct SerialConfig {
  int32_t iBaudRate;
  int32_t iDataBit;
  int32_t iStopBit;
  uint8_t btParity;
  uint8_t btFlowCtrl;
  uint8_t reserved[2];  // neither read nor written
};
static_assert(sizeof(SerialConfig) == 16, "SerialConfig is 16 bytes");

constexpr int kConfigSerial = 12;

// Slot 102: reads configuration type `type` into buffer (size bytes); the caller-record size in
// *returned. 2015 for a type the family does not read, 2005 for a reply of the wrong length,
// 2004 for a buffer smaller than the record (with the needed size in *returned).
int GetDevConfig(DeviceObject* device, int type, int channel, void* buffer, int size, int* returned);
// Slot 103: as GetDevConfig, with a condition sent as the request for the condition types
// (Dev62/Dev81 1004 to 1006, Dev61 56 and 57); other types ignore the condition.
int GetDevConfigEx(DeviceObject* device, int type, int channel, const uint8_t* condition, int conditionLength,
                   void* buffer, int size, int* returned);
// Slot 104: writes a caller record of exactly the type's size. Type 55 on Dev62/Dev81 is a
// command applied to the device's current state; the new state is written back into the
// caller's byte, so that record is in/out.
int SetDevConfig(DeviceObject* device, int type, int channel, void* buffer, int size);

// Checks and converts the reply of a configuration read of the family (1, 7 or 8) into the
// caller's buffer, as GetDevConfig does once the device answered.
int DecodeConfigReply(int family, int type, const uint8_t* reply, int length, void* buffer, int size, int* returned);

// The new mirror state of type 55 from the current state and a command (1, 2, 3 flip bit 0,
// bit 1 or both; any other value is the state itself).
uint8_t MirrorStateAfter(uint8_t state, uint8_t command);

}  // namespace devnet
