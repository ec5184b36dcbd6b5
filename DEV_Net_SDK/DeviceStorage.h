#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"

namespace devnet {

// The device's storage medium as GetStorageInfo reports it.
struct StorageInfo {
  uint8_t state;        // low four bits of the state flags; bit 2 cleared when flag bit 4 is set
  uint64_t firstSize;   // 0 unless flag bit 0 is set and flag bit 4 clear
  uint64_t secondSize;  // likewise
};

// The one long-running storage operation of a device (kind-11 list).
struct StorageOpHandle {
  DeviceObject* device = nullptr;
  int callerValue = 0;  // stored only
};

// The 24-byte storage state reply.
constexpr int kStorageStateLength = 24;
struct StorageState {
  int32_t flags = 0;
  uint64_t firstSize = 0;
  uint64_t secondSize = 0;
  int32_t progress = 0;
};
// false (2005) when the reply is not exactly 24 bytes.
bool DecodeStorageState(const uint8_t* reply, int length, StorageState* out);
StorageInfo StorageInfoFromState(const StorageState& s);
// The progress state of a running operation: 2 (progress valid), 4 or 1.
int StorageOpStateFromFlags(int32_t flags);

DEVNET_OP_SIGNATURE(kOpGetStorageInfo, int (*)(DeviceObject*, StorageInfo* info));
DEVNET_OP_SIGNATURE(kOpStartStorageOp, StorageOpHandle* (*)(DeviceObject*, int callerValue));
DEVNET_OP_SIGNATURE(kOpStopStorageOp, int (*)(DeviceObject*, StorageOpHandle* handle, int sendStop));
DEVNET_OP_SIGNATURE(kOpGetStorageOpProgress, int (*)(DeviceObject*, StorageOpHandle* handle, int* progress, int* state));
DEVNET_OP_SIGNATURE(kOpStorageCmdA, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpStorageCmdB, int (*)(DeviceObject*));

// Slots 69 to 74, on the command connection (Dev61 class 11, Dev62/Dev81 class 13). Results 1
// or 0 (null) with the last error; a handle not in the device's kind-11 list gives 2003.
int GetStorageInfo(DeviceObject* device, StorageInfo* info);
// One operation per device (2019 for a second, nothing sent).
StorageOpHandle* StartStorageOp(DeviceObject* device, int callerValue);
// With sendStop the device is told first; a refusal keeps the handle so it can be stopped again.
int StopStorageOp(DeviceObject* device, StorageOpHandle* handle, int sendStop);
// *progress is written only in state 2.
int GetStorageOpProgress(DeviceObject* device, StorageOpHandle* handle, int* progress, int* state);
int StorageCmdA(DeviceObject* device);
int StorageCmdB(DeviceObject* device);

// For logout (with the stop request) and the cut (without): stops every handle of one kind,
// storage operations (11) or upgrades (12), leaving the list; and both kinds, releasing the lists.
void StopStorageHandles(DeviceObject* device, int kind, int sendStop);
void StopStorageAndUpgrades(DeviceObject* device, int sendStop);

}  // namespace devnet
