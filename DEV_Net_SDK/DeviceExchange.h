#pragma once
#include <cstdint>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// One framed request/reply on the device's command connection with its stored credentials and
// the reply time-out (reported as 2012). payload holds 4096 bytes: the request on entry (length
// *length), the reply on return (its length in *length). 1 on success, 0 with the last error.
int DeviceExchange(DeviceObject* device, uint8_t cls, uint8_t sub, uint8_t* payload, int* length);

// true for the Dev61 family, whose command numbers differ from Dev62 and Dev81.
inline bool IsDev61(const DeviceObject* device) { return device->familyCode == kFamilyDev61; }

}  // namespace devnet
