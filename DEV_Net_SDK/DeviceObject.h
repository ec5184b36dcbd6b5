#pragma once
#include <array>
#include <cstdint>

#include "DEV_Net_SDK/DeviceCapacity.h"
#include "DEV_Net_SDK/LockedList.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkTypes.h"

namespace devnet {

// Kinds of the sub-handles a device keeps, one list each.
enum HandleKind : int {
  kHandleLiveView = 1,
  kHandleShotStream = 2,
  kHandlePlayback = 3,
  kHandleTalk = 4,
  kHandleRecordSearch = 5,
  kHandleRecordDownload = 6,
  kHandlePictureSearch = 7,
  kHandlePictureDownload = 8,
  kHandleUnused9 = 9,
  kHandleLogSearch = 10,
  kHandleStorageOp = 11,
  kHandleUpgrade = 12,
  kHandleSerial = 13,
};
constexpr int kHandleKindFirst = 1;
constexpr int kHandleKindLast = 13;

// One logged-in device: its address and credentials, control connections, device information,
// sub-handle lists and operation slots. Built cleared by a family constructor; the manager owns
// it while it is listed and deletes it after logout or a failed login.
//
// Sockets: 0 when constructed, -1 after a cut. Whoever closes one of them sets the field to -1
// (SocketRelease); the destructor closes any that is still above 0.
struct DeviceObject {
  int32_t familyCode = 0;
  int32_t commandSocket = 0;
  int32_t notifySocket = 0;
  int32_t heartbeatSocket = 0;
  char address[16] = {};
  uint16_t port = 0;
  char user[32] = {};
  char password[32] = {};
  char localAddress[16] = {};
  uint16_t localPort = 0;
  DeviceCapacity capacity = {};
  int32_t liveViewOption = 0;
  int32_t timeZoneIndex = 0;
  uint8_t lastSubmittedRecord[180] = {};
  // Owned by the manager, touched only with the device list locked.
  int32_t cutFlag = 0;
  uint32_t cutTime = 0;
  uint32_t heartbeatFailures = 0;
  // Set by NotifyThread when the peer closed the notify connection: the socket is not polled
  // again until a cut or a reconnect replaces it.
  int32_t notifyPeerClosed = 0;
  // Lists of handle kinds 1..13 (index 0 unused), each null until its first handle.
  std::array<LockedList*, kHandleKindLast + 1> handleLists = {};
  NotifyCallBack notifyCallback = nullptr;
  void* notifyUser = nullptr;
  OpTable ops;

  DeviceObject() = default;
  DeviceObject(const DeviceObject&) = delete;
  DeviceObject& operator=(const DeviceObject&) = delete;
  // Releases the lists (not the handles in them), closes open sockets, wipes the password.
  ~DeviceObject();
};

// A cleared object of a family: the code stored, no slot filled. Null when memory runs out.
DeviceObject* NewDeviceObject(int familyCode);

// Handle-list helpers shared by every family.
// Slot 2: 1 when kind is 1..13 and the handle is in that list; otherwise 2003 and 0.
int IsHandleValid(DeviceObject* device, int kind, const void* handle);
// Slot 3: handles in the list of that kind; 0 for no list or a kind outside 1..13.
int GetHandleCount(DeviceObject* device, int kind);
// Creates the kind's list on first use and appends; 0 for a bad kind or when memory runs out.
int AddHandle(DeviceObject* device, int kind, void* handle);
// Removes the handle from its list without releasing it; 1 when it was listed.
int RemoveHandle(DeviceObject* device, int kind, void* handle);

// Slot 118: the first playback (kind 3) or record download (kind 6) whose stream id is id; null
// for any other kind or when none matches. Sets no error.
void* FindHandle(DeviceObject* device, int kind, uint32_t id);

// Copies text into a fixed field, cut to fit with its NUL and zero-filled; false when it had to
// be cut. The text may overlap the field.
bool CopyTextField(char* field, int size, const char* text);

}  // namespace devnet
