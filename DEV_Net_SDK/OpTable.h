/*
 * Numbers the device operations as slots 0 to 129 and gives each declared slot a compile-time
 * function type through OpSignature specializations. OpTable stores every slot as an untyped
 * function pointer. Set and Get cast to and from the slot's declared type, so callers store and
 * fetch typed pointers, and a function with the wrong signature fails to compile. SetStub fills a
 * slot with a NotSupportStub that sets 2015 and returns a zero value. A slot left empty reads as
 * null. Other headers, such as PictureSearch.h, add the signatures of the operations they
 * implement.
 */
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "DEV_Net_SDK/SdkTypes.h"

namespace devnet {

// The 130 operation slots of a device. Slot n is called with the DeviceObject first and the
// operation's own arguments after it; an empty slot makes the manager answer 2015 "Not support".
enum OpSlot : int {
  // Each explicit value is the index into OpTable::slots. Changing a value moves that operation to
  // another slot in every table.
  kOpConnectCut = 0,
  kOpConnectCut2 = 1,
  kOpIsHandleValid = 2,
  kOpGetHandleCount = 3,
  kOpHeartbeat = 4,
  kOpHeartbeatSend = 5,
  kOpHeartbeatWait = 6,
  kOpCompleteLogin = 7,
  kOpLogout = 8,
  kOpGetLocalTime = 9,
  kOpStartRealPlay = 10,
  kOpStopRealPlay = 11,
  kOpSetRealDataCallBack = 12,
  kOpSetRealPlayOption = 13,
  // This slot has a declared signature only so that a stub can be set in it.
  kOpNoOperation14 = 14,
  kOpGetRealPlayOption = 15,
  kOpStartPlayback = 16,
  kOpStopPlayback = 17,
  kOpSetPlaybackDataCallBack = 18,
  kOpPlaybackCtrl = 19,
  kOpPausePlayback = 20,
  kOpSetPlaybackPos = 21,
  kOpMakeKeyFrame = 22,
  kOpGetDeviceInfo = 23,
  kOpStartDevRecord = 24,
  kOpStopDevRecord = 25,
  kOpGetDevRecordState = 26,
  kOpSetDevRecordFlag = 27,
  kOpGetDevRecordFlag = 28,
  kOpStartShotStream = 29,
  kOpStopShotStream = 30,
  kOpDevShot = 31,
  kOpStartTalk = 32,
  kOpStartTalkEx = 33,
  kOpStopTalk = 34,
  kOpSendTalkData = 35,
  kOpTalkCtrl = 36,
  kOpGetRecordStatus = 37,
  kOpQueryRecord = 38,
  kOpFindRecord = 39,
  kOpFindNextRecord = 40,
  kOpFindRecordClose = 41,
  kOpRecordBatchA = 42,
  kOpRecordBatchB = 43,
  kOpRecordBatchC = 44,
  kOpStartRecDownload = 45,
  kOpStopRecDownload = 46,
  // The numbering jumps from 46 to 49 and from 56 to 63. The unnamed numbers still count in
  // kOpSlotCount, and Filled accepts them.
  kOpFindPicture = 49,
  kOpFindNextPicture = 50,
  kOpFindPictureClose = 51,
  kOpPictureBatchA = 52,
  kOpPictureBatchB = 53,
  kOpPictureBatchC = 54,
  kOpStartPicDownload = 55,
  kOpStopPicDownload = 56,
  kOpGetUserLevel = 63,
  kOpGetUserList = 64,
  kOpUserRecordCmdA = 65,
  kOpUserRecordCmdB = 66,
  kOpUserTextCmdA = 67,
  kOpUserTextCmdB = 68,
  kOpGetStorageInfo = 69,
  kOpStartStorageOp = 70,
  kOpStopStorageOp = 71,
  kOpGetStorageOpProgress = 72,
  kOpStorageCmdA = 73,
  kOpStorageCmdB = 74,
  kOpStartUpgrade = 75,
  // The stub slots 76 and 105 sit between real operations, so the numbers around them stay fixed.
  kOpStub76 = 76,
  kOpStopUpgrade = 77,
  kOpGetUpgradeProgress = 78,
  kOpExportConfig = 79,
  kOpImportConfig = 80,
  kOpExportConfigFile = 81,
  kOpImportConfigFile = 82,
  kOpSystemCtrl = 83,
  kOpSystemCmdA = 84,
  kOpSystemCmdANewLink = 85,
  kOpSystemCmdB = 86,
  kOpFindLog = 87,
  kOpFindNextLog = 88,
  kOpFindLogClose = 89,
  kOpLogBatch = 90,
  kOpLogCmd = 91,
  kOpSetSwitchA = 92,
  kOpGetSwitchA = 93,
  kOpSetSwitchB = 94,
  kOpGetSwitchB = 95,
  kOpSwitchCmdC = 96,
  kOpStartSerialEx = 97,
  kOpStartSerial = 98,
  kOpSendSerial = 99,
  kOpStopSerial = 100,
  kOpSendSerialCommand = 101,
  kOpGetDevConfig = 102,
  kOpGetDevConfigEx = 103,
  kOpSetDevConfig = 104,
  kOpStub105 = 105,
  kOpGetGroupRecord = 106,
  kOpSetGroupRecord = 107,
  kOpGetTextRecord = 108,
  kOpSetTextRecord = 109,
  kOpGetParamBlock = 110,
  kOpSetParamBlock = 111,
  kOpRawRequest = 112,
  kOpRawCommand = 113,
  kOpSubmitRecord = 114,
  kOpGetSubmitStatus = 115,
  kOpGetDevBlock = 116,
  kOpGetDevPair = 117,
  kOpFindHandle = 118,
  kOpGetTalkParam = 119,
  kOpSaveConfig = 120,
  kOpStartLocalRecord = 121,
  kOpStopLocalRecord = 122,
  kOpMirrorCtrl = 123,
  kOpGetGroupList = 124,
  kOpSetGroupList = 125,
  kOpGetShortGroupList = 126,
  kOpSetShortGroupList = 127,
  kOpGetSelectedValue = 128,
  // This is the highest slot, 129, and kOpSlotCount must stay one above it.
  kOpSetSelectedValue = 129,
};

// It sizes OpTable::slots and bounds the static_asserts in Set and Get and the runtime check in
// Filled.
constexpr int kOpSlotCount = 130;

// The function type of each slot, declared with the operation that fills it. A slot whose
// signature is not declared here cannot be set or called through OpTable::Set / Get.
template <int Slot>
struct OpSignature;

// The type is taken through __VA_ARGS__ because a function pointer type with several parameters
// contains commas, which would otherwise split the macro argument. It expands to an explicit
// specialization, so it must be used in namespace devnet, and each slot may be given only once.
#define DEVNET_OP_SIGNATURE(slot, ...)         \
  template <>                                  \
  struct OpSignature<slot> {                   \
    using Fn = __VA_ARGS__;                    \
  }

// Every signature takes DeviceObject* as its first parameter. NotSupportStub matches only that
// form, so SetStub would not compile for any other form.
DEVNET_OP_SIGNATURE(kOpConnectCut, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpConnectCut2, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpIsHandleValid, int (*)(DeviceObject*, int kind, const void* handle));
DEVNET_OP_SIGNATURE(kOpGetHandleCount, int (*)(DeviceObject*, int kind));
DEVNET_OP_SIGNATURE(kOpHeartbeat, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpHeartbeatSend, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpHeartbeatWait, int (*)(DeviceObject*));
// Its stub returns a null DeviceObject*, because R{} value-initializes a pointer to null.
DEVNET_OP_SIGNATURE(kOpCompleteLogin, DeviceObject* (*)(DeviceObject*, const char* ip, uint16_t port,
                                                        const char* user, const char* password, const char* localIp,
                                                        uint16_t localPort, DeviceCapacity* capacity));
DEVNET_OP_SIGNATURE(kOpLogout, int (*)(DeviceObject*, int sendRequest));
DEVNET_OP_SIGNATURE(kOpStartRealPlay, StreamHandle* (*)(DeviceObject*, PreviewInfo* info, int dataType,
                                                        RealDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpStopRealPlay, int (*)(DeviceObject*, StreamHandle* handle, int tellDevice));
DEVNET_OP_SIGNATURE(kOpSetRealDataCallBack, int (*)(DeviceObject*, StreamHandle* handle, int dataType,
                                                    RealDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpMakeKeyFrame, int (*)(DeviceObject*, uint8_t channel, uint8_t stream));
DEVNET_OP_SIGNATURE(kOpDevShot, int (*)(DeviceObject*, uint32_t channel, int flag, uint8_t* buffer, uint32_t* length));
DEVNET_OP_SIGNATURE(kOpStartRecDownload, StreamHandle* (*)(DeviceObject*, DownloadRequest* request, int dataType,
                                                           RealDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpStopRecDownload, int (*)(DeviceObject*, StreamHandle* handle, int sendStop));
DEVNET_OP_SIGNATURE(kOpGetUserLevel, int (*)(DeviceObject*, int* level));
DEVNET_OP_SIGNATURE(kOpGetUserList, int (*)(DeviceObject*, UserRecord* records));
DEVNET_OP_SIGNATURE(kOpUserRecordCmdA, int (*)(DeviceObject*, UserRecord* record));
DEVNET_OP_SIGNATURE(kOpUserRecordCmdB, int (*)(DeviceObject*, UserRecord* record));
DEVNET_OP_SIGNATURE(kOpUserTextCmdA, int (*)(DeviceObject*, const char* text));
DEVNET_OP_SIGNATURE(kOpUserTextCmdB, int (*)(DeviceObject*, const char* text));
DEVNET_OP_SIGNATURE(kOpStartSerialEx, SerialHandle* (*)(DeviceObject*, int portSelect, int channel, int mode,
                                                        int keepAcrossCut, SerialDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpStartSerial, SerialHandle* (*)(DeviceObject*, int portSelect, int channel,
                                                      SerialDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpSendSerial, int (*)(DeviceObject*, SerialHandle* handle, const uint8_t* data, int length));
DEVNET_OP_SIGNATURE(kOpStopSerial, int (*)(DeviceObject*, SerialHandle* handle, int tellDevice));
DEVNET_OP_SIGNATURE(kOpGetDevConfig, int (*)(DeviceObject*, int type, int channel, void* buffer, int size,
                                             int* returned));
DEVNET_OP_SIGNATURE(kOpGetDevConfigEx, int (*)(DeviceObject*, int type, int channel, const uint8_t* condition,
                                               int conditionLength, void* buffer, int size, int* returned));
DEVNET_OP_SIGNATURE(kOpSetDevConfig, int (*)(DeviceObject*, int type, int channel, void* buffer, int size));
DEVNET_OP_SIGNATURE(kOpGetParamBlock, int (*)(DeviceObject*, int first, int second, int length, uint8_t* buffer));
DEVNET_OP_SIGNATURE(kOpSetParamBlock, int (*)(DeviceObject*, int first, int second, int length, const uint8_t* bytes));
DEVNET_OP_SIGNATURE(kOpRawRequest, int (*)(DeviceObject*, int cls, int sub, const uint8_t* request, int requestLength,
                                           uint8_t* reply, int capacity, int* replyLength));
DEVNET_OP_SIGNATURE(kOpRawCommand, int (*)(DeviceObject*, int cls, int sub, const uint8_t* data, int length));
DEVNET_OP_SIGNATURE(kOpSubmitRecord, int (*)(DeviceObject*, const uint8_t* record, int* status));
DEVNET_OP_SIGNATURE(kOpGetSubmitStatus, int (*)(DeviceObject*, int* status));
DEVNET_OP_SIGNATURE(kOpGetDevBlock, int (*)(DeviceObject*, uint8_t* block));
DEVNET_OP_SIGNATURE(kOpGetDevPair, int (*)(DeviceObject*, int32_t* first, int32_t* second));
DEVNET_OP_SIGNATURE(kOpGetTalkParam, int (*)(DeviceObject*, int* value));
DEVNET_OP_SIGNATURE(kOpGetSelectedValue, int (*)(DeviceObject*, int channel, int selector, int* value));
DEVNET_OP_SIGNATURE(kOpSetSelectedValue, int (*)(DeviceObject*, int channel, int selector, const int* value));
DEVNET_OP_SIGNATURE(kOpGetGroupRecord, int (*)(DeviceObject*, int channel, int index, uint8_t* record));
DEVNET_OP_SIGNATURE(kOpSetGroupRecord, int (*)(DeviceObject*, int channel, int index, const uint8_t* record));
DEVNET_OP_SIGNATURE(kOpGetTextRecord, int (*)(DeviceObject*, int channel, int index, uint8_t* record));
DEVNET_OP_SIGNATURE(kOpSetTextRecord, int (*)(DeviceObject*, int channel, int index, const uint8_t* record));
DEVNET_OP_SIGNATURE(kOpGetGroupList, int (*)(DeviceObject*, int channel, const uint8_t* selector, uint8_t* records,
                                             int capacity));
DEVNET_OP_SIGNATURE(kOpSetGroupList, int (*)(DeviceObject*, int channel, const uint8_t* selector,
                                             const uint8_t* records, int capacity));
DEVNET_OP_SIGNATURE(kOpGetShortGroupList, int (*)(DeviceObject*, int channel, const uint8_t* selector,
                                                  uint8_t* records, int capacity));
DEVNET_OP_SIGNATURE(kOpSetShortGroupList, int (*)(DeviceObject*, int channel, const uint8_t* selector,
                                                  const uint8_t* records, int capacity));
// This slot returns an untyped pointer, and its stub returns null.
DEVNET_OP_SIGNATURE(kOpFindHandle, void* (*)(DeviceObject*, int kind, uint32_t id));
DEVNET_OP_SIGNATURE(kOpSaveConfig, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpMirrorCtrl, int (*)(DeviceObject*, int value));
DEVNET_OP_SIGNATURE(kOpStartLocalRecord, int (*)(DeviceObject*, StreamHandle* handle, const char* path, int mode,
                                                 int mediaSelection));
DEVNET_OP_SIGNATURE(kOpStopLocalRecord, int (*)(DeviceObject*, StreamHandle* handle));
// Slots without an operation of their own: Dev61's no-operation slot and the stub slots 76 and 105.
DEVNET_OP_SIGNATURE(kOpNoOperation14, int (*)(DeviceObject*));
// These stubs take only the device and return int, so their NotSupportStub returns 0.
DEVNET_OP_SIGNATURE(kOpStub76, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpStub105, int (*)(DeviceObject*));

// True for a slot whose function type is declared (where this is asked).
template <int Slot>
concept HasOpSignature = requires { typename OpSignature<Slot>::Fn; };

// Every NotSupportStub::Run instantiation calls this one function, which is defined in
// OpTable.cpp.
void SetNotSupportError();

// A "Not support" stub of any slot signature: sets 2015 and returns 0 or null.
template <class Fn>
struct NotSupportStub;
// The partial specialization splits a slot type into its return type R and the parameters that
// follow DeviceObject*. For example, int (*)(DeviceObject*, int) gives R int and A... int.
template <class R, class... A>
struct NotSupportStub<R (*)(DeviceObject*, A...)> {
  // The arguments are ignored, so a stub never touches the device or any buffer it is given.
  static R Run(DeviceObject*, A...) {
    SetNotSupportError();
    // R{} is 0 for the int returns and null for the pointer returns, which matches the failure
    // value the other operations use.
    return R{};
  }
};

// This is a plain aggregate with one array, so copying a table copies all 130 pointers.
struct OpTable {
  using AnyFn = void (*)();
  // Function pointers of different types can be reinterpret_cast to this type and back unchanged.
  // Calling one is valid only after casting back to the type it was stored as.
  std::array<AnyFn, kOpSlotCount> slots{};

  // The runtime bounds check lets a slot number that arrives as a plain int be tested. A negative
  // or out-of-range number yields false rather than an out-of-bounds read.
  bool Filled(int slot) const { return slot >= 0 && slot < kOpSlotCount && slots[static_cast<size_t>(slot)] != nullptr; }

  // Slot must be written explicitly, as in Set<kOpLogout>(fn), because the parameter type depends
  // on it and cannot be deduced.
  template <int Slot>
  void Set(typename OpSignature<Slot>::Fn fn) {
    static_assert(Slot >= 0 && Slot < kOpSlotCount);
    slots[Slot] = reinterpret_cast<AnyFn>(fn);
  }
  template <int Slot>
  void SetStub() {
    // The stub is instantiated from the same OpSignature as the slot, so Get<Slot> later returns
    // it with the correct type.
    Set<Slot>(&NotSupportStub<typename OpSignature<Slot>::Fn>::Run);
  }
  // This returns null for an empty slot, so a caller must check for null or Filled before it calls
  // the result.
  template <int Slot>
  typename OpSignature<Slot>::Fn Get() const {
    static_assert(Slot >= 0 && Slot < kOpSlotCount);
    // The cast back to the slot's declared type is valid only because Set stored a pointer of that
    // same type in this slot.
    return reinterpret_cast<typename OpSignature<Slot>::Fn>(slots[Slot]);
  }
};

}  // namespace devnet
