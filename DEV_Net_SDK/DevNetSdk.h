#pragma once
// The device network SDK's public entry points. Every one but DEVNET_Init, DEVNET_GetLastError,
// DEVNET_GetErrorMsg and DEVNET_SetEncryptKey fails with 2001 before DEVNET_Init. Failures
// return 0 or a null handle and leave the reason in the calling thread's last error.
#include <cstdint>

#include "DEV_Net_SDK/DeviceCapacity.h"
#include "DEV_Net_SDK/NotifyMessage.h"
#include "DEV_Net_SDK/SdkTypes.h"

using DEVNET_DeviceHandle = devnet::DeviceObject*;
using DEVNET_StreamHandle = devnet::StreamHandle*;
using DEVNET_SerialHandle = devnet::SerialHandle*;

// Starts the SDK (device manager and its threads) on the first call; later calls only count.
int DEVNET_Init();
int DEVNET_SetHeartbeatInterval(int milliseconds);
int DEVNET_SetNotifyCallBack(devnet::NotifyCallBack callback, void* user);
int DEVNET_GetLastError();
// The text of *code, or of the calling thread's last error when code is null.
const char* DEVNET_GetErrorMsg(const int* code);

DEVNET_DeviceHandle DEVNET_Login(const char* ip, uint16_t port, const char* user, const char* password,
                                 devnet::DeviceCapacity* capacity);
int DEVNET_Logout(DEVNET_DeviceHandle device);

DEVNET_StreamHandle DEVNET_StartRealPlay(DEVNET_DeviceHandle device, devnet::PreviewInfo* info, int dataType,
                                         devnet::RealDataCallBack callback, void* user);
int DEVNET_StopRealPlay(DEVNET_StreamHandle play);
int DEVNET_SetRealDataCallBack(DEVNET_StreamHandle play, int dataType, devnet::RealDataCallBack callback, void* user);
int DEVNET_MakeKeyFrame(DEVNET_DeviceHandle device, uint8_t channel, uint8_t stream);
// *length: in the capacity of buffer, out the picture bytes.
int DEVNET_DevShot(DEVNET_DeviceHandle device, uint32_t channel, int flag, uint8_t* buffer, uint32_t* length);
DEVNET_StreamHandle DEVNET_StartRecDownload(DEVNET_DeviceHandle device, devnet::DownloadRequest* request,
                                            int dataType, devnet::RealDataCallBack callback, void* user);
int DEVNET_StopRecDownload(DEVNET_StreamHandle download);
int DEVNET_GetUserList(DEVNET_DeviceHandle device, devnet::UserRecord* records);
DEVNET_SerialHandle DEVNET_StartSerialEx(DEVNET_DeviceHandle device, int portSelect, int channel, int mode,
                                         int keepAcrossCut, devnet::SerialDataCallBack callback, void* user);
// The callback runs on the channel's receive thread with no SDK lock held: it may call the SDK.
// A send never waits for another channel's send, nor for another call's network wait.
int DEVNET_SendSerial(DEVNET_SerialHandle serial, const uint8_t* data, int length);
// Returns once the channel's callback can no longer run: the caller may then release its user
// pointer. Refused (2004) from inside that callback. A logout from inside it (the SDK's own stop
// there) releases the channel when the callback returns, and never calls it again. A stop made
// inside a notify callback returns at once; the channel's callback ends after the notify one.
int DEVNET_StopSerial(DEVNET_SerialHandle serial);
int DEVNET_GetDevConfig(DEVNET_DeviceHandle device, int type, int channel, void* buffer, int size, int* returned);
// The record is in/out: type 55 of Dev62/Dev81 gets the new mirror state written back.
int DEVNET_SetDevConfig(DEVNET_DeviceHandle device, int type, int channel, void* buffer, int size);
int DEVNET_MirrorCtrl(DEVNET_DeviceHandle device, uint8_t mode);
int DEVNET_SaveConfig(DEVNET_DeviceHandle device);
// Copies exactly 16 key bytes; works before DEVNET_Init. A null key is refused (2004).
int DEVNET_SetEncryptKey(const char* key);
