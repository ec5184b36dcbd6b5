/*
 * Builds the DeviceObject of each family and fills its table of operation slots from kOpTableRows.
 * Create allocates the object, then reads each row's column for the family: Dev61 uses its own
 * column and every other family uses the Dev62 column. Depending on that entry, Create leaves the
 * slot empty, puts NoOperation in slot 14, installs a Not support stub, or installs the routine
 * InstallBuilt knows for that slot, falling back to a stub when it knows none. InstallStub turns
 * the runtime slot number into a compile-time one, so each stub has its slot's own type.
 * FindHandle, itself one of the installed routines, looks up an open playback or record download
 * stream by its id.
 */
#include "DEV_Net_SDK/FamilyOps.h"

#include <utility>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ConfigTransfer.h"
#include "DEV_Net_SDK/DeviceConfig.h"
#include "DEV_Net_SDK/DeviceInfo.h"
#include "DEV_Net_SDK/DeviceSnapshot.h"
#include "DEV_Net_SDK/DeviceStorage.h"
#include "DEV_Net_SDK/DeviceUsers.h"
#include "DEV_Net_SDK/FirmwareUpgrade.h"
#include "DEV_Net_SDK/GroupRecords.h"
#include "DEV_Net_SDK/LinkOps.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/LocalRecord.h"
#include "DEV_Net_SDK/LogSearch.h"
#include "DEV_Net_SDK/PictureSearch.h"
#include "DEV_Net_SDK/Playback.h"
#include "DEV_Net_SDK/RecordOps.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SerialChannel.h"
#include "DEV_Net_SDK/ShotStream.h"
#include "DEV_Net_SDK/StreamHandle.h"
#include "DEV_Net_SDK/SystemCommands.h"
#include "DEV_Net_SDK/TalkChannel.h"

namespace devnet {

// Slot, operation, what Dev61 puts there, what Dev62 and Dev81 put there.
const OpTableRow kOpTableRows[130] = {
    {0, "ConnectCut", SlotFill::kOp, SlotFill::kOp},
    {1, "ConnectCut2", SlotFill::kOp, SlotFill::kOp},
    {2, "IsHandleValid", SlotFill::kOp, SlotFill::kOp},
    {3, "GetHandleCount", SlotFill::kOp, SlotFill::kOp},
    {4, "Heartbeat", SlotFill::kOp, SlotFill::kOp},
    {5, "HeartbeatSend", SlotFill::kOp, SlotFill::kOp},
    {6, "HeartbeatWait", SlotFill::kOp, SlotFill::kOp},
    {7, "CompleteLogin", SlotFill::kOp, SlotFill::kOp},
    {8, "Logout", SlotFill::kOp, SlotFill::kOp},
    {9, "GetLocalTime", SlotFill::kOp, SlotFill::kOp},
    {10, "StartRealPlay", SlotFill::kOp, SlotFill::kOp},
    {11, "StopRealPlay", SlotFill::kOp, SlotFill::kOp},
    {12, "SetRealDataCallBack", SlotFill::kOp, SlotFill::kOp},
    {13, "SetRealPlayOption", SlotFill::kOp, SlotFill::kOp},
    {14, "-", SlotFill::kNoOp, SlotFill::kEmpty},
    {15, "GetRealPlayOption", SlotFill::kOp, SlotFill::kOp},
    {16, "StartPlayback", SlotFill::kOp, SlotFill::kOp},
    {17, "StopPlayback", SlotFill::kOp, SlotFill::kOp},
    {18, "SetPlaybackDataCallBack", SlotFill::kOp, SlotFill::kOp},
    {19, "PlaybackCtrl", SlotFill::kOp, SlotFill::kOp},
    {20, "PausePlayback", SlotFill::kOp, SlotFill::kOp},
    {21, "SetPlaybackPos", SlotFill::kOp, SlotFill::kStub},
    {22, "MakeKeyFrame", SlotFill::kOp, SlotFill::kOp},
    {23, "GetDeviceInfo", SlotFill::kOp, SlotFill::kOp},
    {24, "StartDevRecord", SlotFill::kOp, SlotFill::kOp},
    {25, "StopDevRecord", SlotFill::kOp, SlotFill::kOp},
    {26, "GetDevRecordState", SlotFill::kOp, SlotFill::kOp},
    {27, "SetDevRecordFlag", SlotFill::kOp, SlotFill::kOp},
    {28, "GetDevRecordFlag", SlotFill::kOp, SlotFill::kOp},
    {29, "StartShotStream", SlotFill::kOp, SlotFill::kOp},
    {30, "StopShotStream", SlotFill::kOp, SlotFill::kOp},
    {31, "DevShot", SlotFill::kOp, SlotFill::kOp},
    {32, "StartTalk", SlotFill::kOp, SlotFill::kOp},
    {33, "StartTalkEx", SlotFill::kOp, SlotFill::kOp},
    {34, "StopTalk", SlotFill::kOp, SlotFill::kOp},
    {35, "SendTalkData", SlotFill::kOp, SlotFill::kOp},
    {36, "TalkCtrl", SlotFill::kOp, SlotFill::kOp},
    {37, "GetRecordStatus", SlotFill::kOp, SlotFill::kStub},
    {38, "QueryRecord", SlotFill::kOp, SlotFill::kStub},
    {39, "FindRecord", SlotFill::kOp, SlotFill::kOp},
    {40, "FindNextRecord", SlotFill::kOp, SlotFill::kOp},
    {41, "FindRecordClose", SlotFill::kOp, SlotFill::kOp},
    {42, "RecordBatchA", SlotFill::kOp, SlotFill::kOp},
    {43, "RecordBatchB", SlotFill::kOp, SlotFill::kOp},
    {44, "RecordBatchC", SlotFill::kOp, SlotFill::kOp},
    {45, "StartRecDownload", SlotFill::kOp, SlotFill::kOp},
    {46, "StopRecDownload", SlotFill::kOp, SlotFill::kOp},
    {47, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {48, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {49, "FindPicture", SlotFill::kOp, SlotFill::kOp},
    {50, "FindNextPicture", SlotFill::kOp, SlotFill::kOp},
    {51, "FindPictureClose", SlotFill::kOp, SlotFill::kOp},
    {52, "PictureBatchA", SlotFill::kOp, SlotFill::kStub},
    {53, "PictureBatchB", SlotFill::kOp, SlotFill::kStub},
    {54, "PictureBatchC", SlotFill::kOp, SlotFill::kOp},
    {55, "StartPicDownload", SlotFill::kOp, SlotFill::kOp},
    {56, "StopPicDownload", SlotFill::kOp, SlotFill::kOp},
    {57, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {58, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {59, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {60, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {61, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {62, "-", SlotFill::kEmpty, SlotFill::kEmpty},
    {63, "GetUserLevel", SlotFill::kOp, SlotFill::kOp},
    {64, "GetUserList", SlotFill::kOp, SlotFill::kOp},
    {65, "UserRecordCmdA", SlotFill::kOp, SlotFill::kOp},
    {66, "UserRecordCmdB", SlotFill::kOp, SlotFill::kOp},
    {67, "UserTextCmdA", SlotFill::kOp, SlotFill::kOp},
    {68, "UserTextCmdB", SlotFill::kEmpty, SlotFill::kOp},
    {69, "GetStorageInfo", SlotFill::kOp, SlotFill::kOp},
    {70, "StartStorageOp", SlotFill::kOp, SlotFill::kOp},
    {71, "StopStorageOp", SlotFill::kOp, SlotFill::kOp},
    {72, "GetStorageOpProgress", SlotFill::kOp, SlotFill::kOp},
    {73, "StorageCmdA", SlotFill::kOp, SlotFill::kOp},
    {74, "StorageCmdB", SlotFill::kOp, SlotFill::kOp},
    {75, "StartUpgrade", SlotFill::kOp, SlotFill::kOp},
    {76, "-", SlotFill::kStub, SlotFill::kStub},
    {77, "StopUpgrade", SlotFill::kOp, SlotFill::kOp},
    {78, "GetUpgradeProgress", SlotFill::kOp, SlotFill::kOp},
    {79, "ExportConfig", SlotFill::kOp, SlotFill::kOp},
    {80, "ImportConfig", SlotFill::kOp, SlotFill::kOp},
    {81, "ExportConfigFile", SlotFill::kOp, SlotFill::kOp},
    {82, "ImportConfigFile", SlotFill::kOp, SlotFill::kOp},
    {83, "SystemCtrl", SlotFill::kOp, SlotFill::kOp},
    {84, "SystemCmdA", SlotFill::kOp, SlotFill::kOp},
    {85, "SystemCmdANewLink", SlotFill::kOp, SlotFill::kOp},
    {86, "SystemCmdB", SlotFill::kOp, SlotFill::kOp},
    {87, "FindLog", SlotFill::kOp, SlotFill::kOp},
    {88, "FindNextLog", SlotFill::kOp, SlotFill::kOp},
    {89, "FindLogClose", SlotFill::kOp, SlotFill::kOp},
    {90, "LogBatch", SlotFill::kEmpty, SlotFill::kOp},
    {91, "LogCmd", SlotFill::kOp, SlotFill::kOp},
    {92, "SetSwitchA", SlotFill::kOp, SlotFill::kOp},
    {93, "GetSwitchA", SlotFill::kOp, SlotFill::kOp},
    {94, "SetSwitchB", SlotFill::kOp, SlotFill::kOp},
    {95, "GetSwitchB", SlotFill::kOp, SlotFill::kOp},
    {96, "SwitchCmdC", SlotFill::kEmpty, SlotFill::kOp},
    {97, "StartSerialEx", SlotFill::kOp, SlotFill::kOp},
    {98, "StartSerial", SlotFill::kOp, SlotFill::kOp},
    {99, "SendSerial", SlotFill::kOp, SlotFill::kOp},
    {100, "StopSerial", SlotFill::kOp, SlotFill::kOp},
    {101, "SendSerialCommand", SlotFill::kOp, SlotFill::kOp},
    {102, "GetDevConfig", SlotFill::kOp, SlotFill::kOp},
    {103, "GetDevConfigEx", SlotFill::kOp, SlotFill::kOp},
    {104, "SetDevConfig", SlotFill::kOp, SlotFill::kOp},
    {105, "-", SlotFill::kEmpty, SlotFill::kStub},
    {106, "GetGroupRecord", SlotFill::kOp, SlotFill::kOp},
    {107, "SetGroupRecord", SlotFill::kOp, SlotFill::kOp},
    {108, "GetTextRecord", SlotFill::kOp, SlotFill::kOp},
    {109, "SetTextRecord", SlotFill::kOp, SlotFill::kOp},
    {110, "GetParamBlock", SlotFill::kOp, SlotFill::kStub},
    {111, "SetParamBlock", SlotFill::kOp, SlotFill::kStub},
    {112, "RawRequest", SlotFill::kOp, SlotFill::kOp},
    {113, "RawCommand", SlotFill::kOp, SlotFill::kOp},
    {114, "SubmitRecord", SlotFill::kOp, SlotFill::kOp},
    {115, "GetSubmitStatus", SlotFill::kOp, SlotFill::kOp},
    {116, "GetDevBlock", SlotFill::kOp, SlotFill::kStub},
    {117, "GetDevPair", SlotFill::kOp, SlotFill::kEmpty},
    {118, "FindHandle", SlotFill::kOp, SlotFill::kOp},
    {119, "GetTalkParam", SlotFill::kOp, SlotFill::kOp},
    {120, "SaveConfig", SlotFill::kOp, SlotFill::kStub},
    {121, "StartLocalRecord", SlotFill::kOp, SlotFill::kOp},
    {122, "StopLocalRecord", SlotFill::kOp, SlotFill::kOp},
    {123, "MirrorCtrl", SlotFill::kOp, SlotFill::kOp},
    {124, "GetGroupList", SlotFill::kEmpty, SlotFill::kOp},
    {125, "SetGroupList", SlotFill::kEmpty, SlotFill::kOp},
    {126, "GetShortGroupList", SlotFill::kEmpty, SlotFill::kOp},
    {127, "SetShortGroupList", SlotFill::kEmpty, SlotFill::kOp},
    {128, "GetSelectedValue", SlotFill::kEmpty, SlotFill::kOp},
    {129, "SetSelectedValue", SlotFill::kEmpty, SlotFill::kOp},
};

namespace {

// Slot 14 of Dev61.
int NoOperation(DeviceObject*) { return 0; }

// Only these two stream kinds are searched. Any other kind, a null device or a missing list
// returns null without setting a last error.
void* FindHandle(DeviceObject* d, int kind, uint32_t id) {
  if (d == nullptr || (kind != kHandlePlayback && kind != kHandleRecordDownload)) return nullptr;
  // handleLists is indexed by the kind value itself, so the two kind constants also serve as array
  // indices.
  LockedList* list = d->handleLists[static_cast<size_t>(kind)];
  if (list == nullptr) return nullptr;
  // The list's lock is held for the whole walk and released when g goes out of scope, including on
  // the early return inside the loop.
  std::lock_guard<LockedList> g(*list);
  // Compares in unsigned 32-bit form, so the id matches however streamId is stored; the first
  // stream carrying that id is returned.
  for (StreamHandle* h : list->SnapshotAs<StreamHandle>())
    if (static_cast<uint32_t>(h->streamId) == id) return h;
  return nullptr;
}

// Installs the routines this build has for the slots a family fills.
bool InstallBuilt(OpTable& t, int slot, bool dev61) {
  // Only rows marked kOp in the family's column reach this switch, so a case here does not by
  // itself give a family the routine. dev61 is never consulted: every family that fills a slot
  // gets the same routine, so any difference between families has to be handled inside the
  // routine, as DeviceUsers does with familyCode.
  switch (slot) {
    // Set takes the slot as a template argument, the same way InstallStub and Create address
    // slots.
    case kOpConnectCut: t.Set<kOpConnectCut>(&ConnectCut); return true;
    case kOpConnectCut2: t.Set<kOpConnectCut2>(&ConnectCut2); return true;
    case kOpIsHandleValid: t.Set<kOpIsHandleValid>(&IsHandleValid); return true;
    case kOpGetHandleCount: t.Set<kOpGetHandleCount>(&GetHandleCount); return true;
    case kOpHeartbeat: t.Set<kOpHeartbeat>(&Heartbeat); return true;
    case kOpHeartbeatSend: t.Set<kOpHeartbeatSend>(&HeartbeatSend); return true;
    case kOpHeartbeatWait: t.Set<kOpHeartbeatWait>(&HeartbeatWait); return true;
    case kOpCompleteLogin: t.Set<kOpCompleteLogin>(&CompleteLogin); return true;
    case kOpLogout: t.Set<kOpLogout>(&Logout); return true;
    case kOpStartRealPlay: t.Set<kOpStartRealPlay>(&StartRealPlay); return true;
    case kOpStopRealPlay: t.Set<kOpStopRealPlay>(&StopRealPlay); return true;
    case kOpSetRealDataCallBack: t.Set<kOpSetRealDataCallBack>(&SetRealDataCallBack); return true;
    case kOpSetRealPlayOption: t.Set<kOpSetRealPlayOption>(&SetRealPlayOption); return true;
    case kOpGetRealPlayOption: t.Set<kOpGetRealPlayOption>(&GetRealPlayOption); return true;
    case kOpMakeKeyFrame: t.Set<kOpMakeKeyFrame>(&MakeKeyFrame); return true;
    case kOpStartSerialEx: t.Set<kOpStartSerialEx>(&StartSerialEx); return true;
    case kOpStartSerial: t.Set<kOpStartSerial>(&StartSerial); return true;
    case kOpSendSerial: t.Set<kOpSendSerial>(&SendSerial); return true;
    case kOpStopSerial: t.Set<kOpStopSerial>(&StopSerial); return true;
    case kOpSendSerialCommand: t.Set<kOpSendSerialCommand>(&SendSerialCommand); return true;
    // Installs the file-local FindHandle defined above, the same way as any routine from another
    // file.
    case kOpFindHandle: t.Set<kOpFindHandle>(&FindHandle); return true;
    case kOpDevShot: t.Set<kOpDevShot>(&DevShot); return true;
    // Slots 63 to 67 are kOp in both columns, so every family gets the user list and user record
    // routines.
    case kOpGetUserLevel: t.Set<kOpGetUserLevel>(&GetUserLevel); return true;
    case kOpGetUserList: t.Set<kOpGetUserList>(&GetUserList); return true;
    case kOpUserRecordCmdA: t.Set<kOpUserRecordCmdA>(&UserRecordCmdA); return true;
    case kOpUserRecordCmdB: t.Set<kOpUserRecordCmdB>(&UserRecordCmdB); return true;
    case kOpUserTextCmdA: t.Set<kOpUserTextCmdA>(&UserTextCmdA); return true;
    // Dev61's column is kEmpty for slot 68, so only Dev62 and Dev81 reach this case.
    case kOpUserTextCmdB: t.Set<kOpUserTextCmdB>(&UserTextCmdB); return true;
    case kOpGetDevConfig: t.Set<kOpGetDevConfig>(&GetDevConfig); return true;
    case kOpGetDevConfigEx: t.Set<kOpGetDevConfigEx>(&GetDevConfigEx); return true;
    case kOpSetDevConfig: t.Set<kOpSetDevConfig>(&SetDevConfig); return true;
    // The ParamBlock rows give Dev62 and Dev81 kStub, so only Dev61 reaches these two cases; the
    // other families answer Not support.
    case kOpGetParamBlock: t.Set<kOpGetParamBlock>(&GetParamBlock); return true;
    case kOpSetParamBlock: t.Set<kOpSetParamBlock>(&SetParamBlock); return true;
    case kOpRawRequest: t.Set<kOpRawRequest>(&RawRequest); return true;
    case kOpRawCommand: t.Set<kOpRawCommand>(&RawCommand); return true;
    case kOpSubmitRecord: t.Set<kOpSubmitRecord>(&SubmitRecord); return true;
    case kOpGetSubmitStatus: t.Set<kOpGetSubmitStatus>(&GetSubmitStatus); return true;
    // GetDevBlock is a stub in the Dev62 column, so only Dev61 gets this routine.
    case kOpGetDevBlock: t.Set<kOpGetDevBlock>(&GetDevBlock); return true;
    // The GetDevPair row is kEmpty for Dev62 and Dev81, so those families get neither this routine
    // nor a stub.
    case kOpGetDevPair: t.Set<kOpGetDevPair>(&GetDevPair); return true;
    case kOpGetTalkParam: t.Set<kOpGetTalkParam>(&GetTalkParam); return true;
    // SaveConfig is kStub in the Dev62 column, so only Dev61 reaches this case.
    case kOpSaveConfig: t.Set<kOpSaveConfig>(&SaveConfig); return true;
    case kOpMirrorCtrl: t.Set<kOpMirrorCtrl>(&MirrorCtrl); return true;
    // The selected-value rows are kEmpty for Dev61, so these two cases are reached for Dev62 and
    // Dev81 only.
    case kOpGetSelectedValue: t.Set<kOpGetSelectedValue>(&GetSelectedValue); return true;
    case kOpSetSelectedValue: t.Set<kOpSetSelectedValue>(&SetSelectedValue); return true;
    // Local recording of streams.
    case kOpStartLocalRecord: t.Set<kOpStartLocalRecord>(&StartLocalRecord); return true;
    case kOpStopLocalRecord: t.Set<kOpStopLocalRecord>(&StopLocalRecord); return true;
    // Device information, local time, device recording, shot stream, stored recordings and pictures.
    case kOpGetLocalTime: t.Set<kOpGetLocalTime>(&GetLocalTime); return true;
    case kOpGetDeviceInfo: t.Set<kOpGetDeviceInfo>(&GetDeviceInfo); return true;
    case kOpStartDevRecord: t.Set<kOpStartDevRecord>(&StartDevRecord); return true;
    case kOpStopDevRecord: t.Set<kOpStopDevRecord>(&StopDevRecord); return true;
    case kOpGetDevRecordState: t.Set<kOpGetDevRecordState>(&GetDevRecordState); return true;
    case kOpSetDevRecordFlag: t.Set<kOpSetDevRecordFlag>(&SetDevRecordFlag); return true;
    case kOpGetDevRecordFlag: t.Set<kOpGetDevRecordFlag>(&GetDevRecordFlag); return true;
    case kOpStartShotStream: t.Set<kOpStartShotStream>(&StartShotStream); return true;
    case kOpStopShotStream: t.Set<kOpStopShotStream>(&StopShotStream); return true;
    // GetRecordStatus and QueryRecord are stubs for Dev62 and Dev81, so only Dev61 installs the
    // routines.
    case kOpGetRecordStatus: t.Set<kOpGetRecordStatus>(&GetRecordStatus); return true;
    case kOpQueryRecord: t.Set<kOpQueryRecord>(&QueryRecord); return true;
    case kOpFindRecord: t.Set<kOpFindRecord>(&FindRecord); return true;
    case kOpFindNextRecord: t.Set<kOpFindNextRecord>(&FindNextRecord); return true;
    case kOpFindRecordClose: t.Set<kOpFindRecordClose>(&FindRecordClose); return true;
    case kOpRecordBatchA: t.Set<kOpRecordBatchA>(&RecordBatchA); return true;
    case kOpRecordBatchB: t.Set<kOpRecordBatchB>(&RecordBatchB); return true;
    case kOpRecordBatchC: t.Set<kOpRecordBatchC>(&RecordBatchC); return true;
    case kOpStartRecDownload: t.Set<kOpStartRecDownload>(&StartRecDownload); return true;
    case kOpStopRecDownload: t.Set<kOpStopRecDownload>(&StopRecDownload); return true;
    case kOpFindPicture: t.Set<kOpFindPicture>(&FindPicture); return true;
    case kOpFindNextPicture: t.Set<kOpFindNextPicture>(&FindNextPicture); return true;
    case kOpFindPictureClose: t.Set<kOpFindPictureClose>(&FindPictureClose); return true;
    // PictureBatchA and PictureBatchB are stubs for Dev62 and Dev81, while PictureBatchC is
    // installed for every family.
    case kOpPictureBatchA: t.Set<kOpPictureBatchA>(&PictureBatchA); return true;
    case kOpPictureBatchB: t.Set<kOpPictureBatchB>(&PictureBatchB); return true;
    case kOpPictureBatchC: t.Set<kOpPictureBatchC>(&PictureBatchC); return true;
    case kOpStartPicDownload: t.Set<kOpStartPicDownload>(&StartPicDownload); return true;
    case kOpStopPicDownload: t.Set<kOpStopPicDownload>(&StopPicDownload); return true;
    // Group and text records and the record lists.
    case kOpGetGroupRecord: t.Set<kOpGetGroupRecord>(&GetGroupRecord); return true;
    case kOpSetGroupRecord: t.Set<kOpSetGroupRecord>(&SetGroupRecord); return true;
    case kOpGetTextRecord: t.Set<kOpGetTextRecord>(&GetTextRecord); return true;
    case kOpSetTextRecord: t.Set<kOpSetTextRecord>(&SetTextRecord); return true;
    // The four group list rows are kEmpty for Dev61, so only Dev62 and Dev81 get these routines.
    case kOpGetGroupList: t.Set<kOpGetGroupList>(&GetGroupList); return true;
    case kOpSetGroupList: t.Set<kOpSetGroupList>(&SetGroupList); return true;
    case kOpGetShortGroupList: t.Set<kOpGetShortGroupList>(&GetShortGroupList); return true;
    case kOpSetShortGroupList: t.Set<kOpSetShortGroupList>(&SetShortGroupList); return true;
    // Storage, firmware upgrade, configuration transfer, system commands and switches.
    case kOpGetStorageInfo: t.Set<kOpGetStorageInfo>(&GetStorageInfo); return true;
    case kOpStartStorageOp: t.Set<kOpStartStorageOp>(&StartStorageOp); return true;
    case kOpStopStorageOp: t.Set<kOpStopStorageOp>(&StopStorageOp); return true;
    case kOpGetStorageOpProgress: t.Set<kOpGetStorageOpProgress>(&GetStorageOpProgress); return true;
    case kOpStorageCmdA: t.Set<kOpStorageCmdA>(&StorageCmdA); return true;
    case kOpStorageCmdB: t.Set<kOpStorageCmdB>(&StorageCmdB); return true;
    // The row between StartUpgrade and StopUpgrade is kStub in both columns and has no case here.
    case kOpStartUpgrade: t.Set<kOpStartUpgrade>(&StartUpgrade); return true;
    case kOpStopUpgrade: t.Set<kOpStopUpgrade>(&StopUpgrade); return true;
    case kOpGetUpgradeProgress: t.Set<kOpGetUpgradeProgress>(&GetUpgradeProgress); return true;
    case kOpExportConfig: t.Set<kOpExportConfig>(&ExportConfig); return true;
    case kOpImportConfig: t.Set<kOpImportConfig>(&ImportConfig); return true;
    case kOpExportConfigFile: t.Set<kOpExportConfigFile>(&ExportConfigFile); return true;
    case kOpImportConfigFile: t.Set<kOpImportConfigFile>(&ImportConfigFile); return true;
    case kOpSystemCtrl: t.Set<kOpSystemCtrl>(&SystemCtrl); return true;
    case kOpSystemCmdA: t.Set<kOpSystemCmdA>(&SystemCmdA); return true;
    case kOpSystemCmdANewLink: t.Set<kOpSystemCmdANewLink>(&SystemCmdANewLink); return true;
    case kOpSystemCmdB: t.Set<kOpSystemCmdB>(&SystemCmdB); return true;
    case kOpSetSwitchA: t.Set<kOpSetSwitchA>(&SetSwitchA); return true;
    case kOpGetSwitchA: t.Set<kOpGetSwitchA>(&GetSwitchA); return true;
    case kOpSetSwitchB: t.Set<kOpSetSwitchB>(&SetSwitchB); return true;
    case kOpGetSwitchB: t.Set<kOpGetSwitchB>(&GetSwitchB); return true;
    // SwitchCmdC's row is kEmpty for Dev61.
    case kOpSwitchCmdC: t.Set<kOpSwitchCmdC>(&SwitchCmdC); return true;
    // Talk, playback and log search.
    case kOpStartTalk: t.Set<kOpStartTalk>(&StartTalk); return true;
    case kOpStartTalkEx: t.Set<kOpStartTalkEx>(&StartTalkEx); return true;
    case kOpStopTalk: t.Set<kOpStopTalk>(&StopTalk); return true;
    case kOpSendTalkData: t.Set<kOpSendTalkData>(&SendTalkData); return true;
    case kOpTalkCtrl: t.Set<kOpTalkCtrl>(&TalkCtrl); return true;
    case kOpStartPlayback: t.Set<kOpStartPlayback>(&StartPlayback); return true;
    case kOpStopPlayback: t.Set<kOpStopPlayback>(&StopPlayback); return true;
    case kOpSetPlaybackDataCallBack: t.Set<kOpSetPlaybackDataCallBack>(&SetPlaybackDataCallBack); return true;
    case kOpPlaybackCtrl: t.Set<kOpPlaybackCtrl>(&PlaybackCtrl); return true;
    case kOpPausePlayback: t.Set<kOpPausePlayback>(&PausePlayback); return true;
    // SetPlaybackPos is a stub for Dev62 and Dev81, so only Dev61 gets this routine.
    case kOpSetPlaybackPos: t.Set<kOpSetPlaybackPos>(&SetPlaybackPos); return true;
    case kOpFindLog: t.Set<kOpFindLog>(&FindLog); return true;
    case kOpFindNextLog: t.Set<kOpFindNextLog>(&FindNextLog); return true;
    case kOpFindLogClose: t.Set<kOpFindLogClose>(&FindLogClose); return true;
    // LogBatch's row is kEmpty for Dev61.
    case kOpLogBatch: t.Set<kOpLogBatch>(&LogBatch); return true;
    case kOpLogCmd: t.Set<kOpLogCmd>(&LogCmd); return true;
    // A slot without a case returns false, and Create then installs a stub for it. A kOp row
    // therefore ends up empty only when its slot also has no declared signature.
    default: (void)dev61; return false;
  }
}

// A "Not support" stub of the slot's own type. A slot whose type is not declared stays empty
// (the manager answers 2015 for it all the same).
template <int... Slots>
void InstallStubOf(OpTable& t, int slot, std::integer_sequence<int, Slots...>) {
  // The lambda takes each slot as a template parameter, and the fold below calls it once per slot
  // number. Only the instance equal to the runtime slot installs anything.
  auto one = [&]<int Slot>() {
    // Slots with no declared signature are discarded at compile time, so SetStub is instantiated
    // only for slots whose type is known.
    if constexpr (HasOpSignature<Slot>) {
      if (slot == Slot) t.SetStub<Slot>();
    }
  };
  (one.template operator()<Slots>(), ...);
}

// The runtime slot is checked against every value from 0 to kOpSlotCount-1; a slot outside that
// range matches none, and nothing is installed.
void InstallStub(OpTable& t, int slot) { InstallStubOf(t, slot, std::make_integer_sequence<int, kOpSlotCount>{}); }

// One builder shared by the three families. The family number both goes to NewDeviceObject and
// chooses the column of each row.
DeviceObject* Create(int family) {
  DeviceObject* d = NewDeviceObject(family);
  // Out of memory gives null with no last error, as FamilyConstructors.h states for constructors.
  if (d == nullptr) return nullptr;
  // Only Dev61 has a column of its own; Dev62, Dev81 and any other value all read the Dev62
  // column.
  const bool dev61 = family == kFamilyDev61;
  for (const OpTableRow& row : kOpTableRows) {
    switch (dev61 ? row.dev61 : row.dev62) {
      // The slot is left as NewDeviceObject set it.
      case SlotFill::kEmpty: break;
      case SlotFill::kNoOp:
        // kNoOp takes effect only on slot 14; a kNoOp on any other row leaves that slot unchanged.
        if (row.slot == kOpNoOperation14) d->ops.Set<kOpNoOperation14>(&NoOperation);
        break;
      case SlotFill::kStub: InstallStub(d->ops, row.slot); break;
      case SlotFill::kOp:
        // kOp falls back to a Not support stub when InstallBuilt has no case for the slot.
        if (!InstallBuilt(d->ops, row.slot, dev61)) InstallStub(d->ops, row.slot);
        break;
    }
  }
  // Nothing can fail after allocation: every row is applied and the object is returned.
  return d;
}

}  // namespace

// These three are the entries FamilyConstructors hands out for the login probe; they differ only
// in the family they pass on.
DeviceObject* Dev61Create() { return Create(kFamilyDev61); }
DeviceObject* Dev62Create() { return Create(kFamilyDev62); }
DeviceObject* Dev81Create() { return Create(kFamilyDev81); }

}  // namespace devnet
