/*
 * Runs storage-medium operations over the command connection. Each request is one waited
 * transaction with no payload, sent on the family's storage class, and its sub-code selects a
 * state read, a start, a stop or one of two plain commands. The 24-byte state reply is decoded
 * little-endian and then mapped either to storage info or to a progress state. A start puts a
 * StorageOpHandle in the kind-11 list, which holds at most one per device. Stop and progress first
 * check that the handle is in that list, and the teardown helpers also stop kind-12 upgrades and
 * release both lists.
 */
#include "DEV_Net_SDK/DeviceStorage.h"

#include <new>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FirmwareUpgrade.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

constexpr uint8_t kSubState = 1;
constexpr uint8_t kSubCmdA = 3;
constexpr uint8_t kSubCmdB = 5;
constexpr uint8_t kSubStart = 7;
constexpr uint8_t kSubStop = 9;

uint8_t StorageClass(const DeviceObject* d) { return IsDev61(d) ? 11 : 13; }

int Request(DeviceObject* d, uint8_t sub, uint8_t* reply = nullptr, int* length = nullptr) {
  return DeviceRequest(d, d->commandSocket, StorageClass(d), sub, nullptr, 0, true, reply, length);
}

bool ReadState(DeviceObject* d, StorageState* s) {
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  return Request(d, kSubState, reply, &n) && DecodeStorageState(reply, n, s);
}

bool ListedHandle(DeviceObject* d, StorageOpHandle* h) { return IsHandleValid(d, kHandleStorageOp, h) != 0; }

}  // namespace

bool DecodeStorageState(const uint8_t* reply, int length, StorageState* out) {
  if (reply == nullptr || length != kStorageStateLength) {
    SetLastError(kErrPacketSize);
    return false;
  }
  out->flags = static_cast<int32_t>(ReadLe32(reply));
  out->firstSize = ReadLe64(reply + 4);
  out->secondSize = ReadLe64(reply + 12);
  out->progress = static_cast<int32_t>(ReadLe32(reply + 20));
  return true;
}

StorageInfo StorageInfoFromState(const StorageState& s) {
  const uint32_t f = static_cast<uint32_t>(s.flags);
  StorageInfo info{};
  // For flags 0x15 the state is 5 with bit 2 cleared, giving 1, and the sizes stay 0 because bit 4
  // is set. For flags 0x05 the state is 5 and both sizes are copied.
  info.state = static_cast<uint8_t>(f & 0x0F);
  if (f & 0x10) info.state = static_cast<uint8_t>(info.state & ~0x04);
  if ((f & 0x01) && !(f & 0x10)) {
    info.firstSize = s.firstSize;
    info.secondSize = s.secondSize;
  }
  return info;
}

int StorageOpStateFromFlags(int32_t flags) {
  const uint32_t f = static_cast<uint32_t>(flags);
  // The order of the tests decides the result: 0x0C gives 2, 0x14 gives 4, 0x04 gives 1, and flags
  // with none of these bits give 4.
  if (f & 0x08) return 2;
  if (f & 0x10) return 4;
  if (f & 0x04) return 1;
  return 4;
}

int GetStorageInfo(DeviceObject* device, StorageInfo* info) {
  if (info == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  StorageState s;
  if (!ReadState(device, &s)) return 0;
  *info = StorageInfoFromState(s);
  return 1;
}

StorageOpHandle* StartStorageOp(DeviceObject* device, int callerValue) {
  // The check is made before any allocation or request, so a second start sends nothing.
  if (GetHandleCount(device, kHandleStorageOp) > 0) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  // Allocated before the request, so a started operation always has its handle.
  StorageOpHandle* h = new (std::nothrow) StorageOpHandle();
  if (h == nullptr) {
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  h->device = device;
  h->callerValue = callerValue;
  // When the start request fails, the handle is freed and the last error set by DeviceRequest is
  // kept.
  if (!Request(device, kSubStart)) {
    delete h;
    return nullptr;
  }
  if (!AddHandle(device, kHandleStorageOp, h)) {
    delete h;
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return h;
}

int StopStorageOp(DeviceObject* device, StorageOpHandle* handle, int sendStop) {
  if (!ListedHandle(device, handle)) return 0;
  // When the device refuses the stop, the handle stays listed and is not freed.
  if (sendStop && !Request(device, kSubStop)) return 0;
  RemoveHandle(device, kHandleStorageOp, handle);
  delete handle;
  return 1;
}

int GetStorageOpProgress(DeviceObject* device, StorageOpHandle* handle, int* progress, int* state) {
  if (!ListedHandle(device, handle)) return 0;
  if (progress == nullptr || state == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  StorageState s;
  if (!ReadState(device, &s)) return 0;
  *state = StorageOpStateFromFlags(s.flags);
  // In any state other than 2, *progress keeps whatever value the caller gave it.
  if (*state == 2) *progress = s.progress;
  return 1;
}

int StorageCmdA(DeviceObject* device) { return Request(device, kSubCmdA); }
int StorageCmdB(DeviceObject* device) { return Request(device, kSubCmdB); }

void StopStorageHandles(DeviceObject* device, int kind, int sendStop) {
  LockedList* list = device->handleLists[static_cast<size_t>(kind)];
  // Kinds other than 11 and 12 are ignored, even when a list exists for them.
  if (list == nullptr || (kind != kHandleStorageOp && kind != kHandleUpgrade)) return;
  // A snapshot is walked because each stop removes its handle from the live list during the walk.
  for (void* h : list->Snapshot()) {
    if (kind == kHandleStorageOp) {
      // A refused stop request still ends the handle here: the device goes away.
      if (!StopStorageOp(device, static_cast<StorageOpHandle*>(h), sendStop) && RemoveHandle(device, kind, h))
        delete static_cast<StorageOpHandle*>(h);
    } else {
      StopUpgrade(device, static_cast<UpgradeHandle*>(h), sendStop);
    }
  }
}

void StopStorageAndUpgrades(DeviceObject* device, int sendStop) {
  // Storage operations are stopped before upgrades.
  for (int kind : {kHandleStorageOp, kHandleUpgrade}) {
    LockedList*& list = device->handleLists[static_cast<size_t>(kind)];
    if (list == nullptr) continue;
    StopStorageHandles(device, kind, sendStop);
    // Each list is released without its entries and nulled, so GetHandleCount afterwards reports 0
    // for that kind.
    LockedList::Destroy(list, false);
    list = nullptr;
  }
}

}  // namespace devnet
