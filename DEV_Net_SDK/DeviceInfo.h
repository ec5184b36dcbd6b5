#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceCapacity.h"
#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkTime.h"

namespace devnet {

DEVNET_OP_SIGNATURE(kOpGetLocalTime, int (*)(DeviceObject*, uint32_t utcSeconds, SdkDateTime* out));
DEVNET_OP_SIGNATURE(kOpGetDeviceInfo, int (*)(DeviceObject*, DeviceCapacity* out));
DEVNET_OP_SIGNATURE(kOpStartDevRecord, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpStopDevRecord, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpGetDevRecordState, int (*)(DeviceObject*, int unused, int* out));
DEVNET_OP_SIGNATURE(kOpSetDevRecordFlag, int (*)(DeviceObject*, int unused, int flag));
DEVNET_OP_SIGNATURE(kOpGetDevRecordFlag, int (*)(DeviceObject*, int unused, int* out));

// Slot 23: the device description read at login.
int GetDeviceInfo(DeviceObject* d, DeviceCapacity* out);
// Slot 9: a UTC time as a date in the device's time zone (nothing is sent).
int GetLocalTime(DeviceObject* d, uint32_t utcSeconds, SdkDateTime* out);

// Slots 24 to 28: recording on the device's own storage, on the command connection (Dev61
// class 8, Dev62/Dev81 class 4). The two reads answer 1 with *out 0 or 1; a reply of another
// length than the family's (state: Dev61 4 bytes, Dev62/Dev81 1; flag: 1 byte) gives 2005.
int StartDevRecord(DeviceObject* d);
int StopDevRecord(DeviceObject* d);
int GetDevRecordState(DeviceObject* d, int unused, int* out);
int SetDevRecordFlag(DeviceObject* d, int unused, int flag);
int GetDevRecordFlag(DeviceObject* d, int unused, int* out);

}  // namespace devnet
