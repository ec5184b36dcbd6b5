#pragma once
// The device network SDK's public entry points. Every one but DEVNET_Init, DEVNET_GetLastError,
// DEVNET_GetErrorMsg and DEVNET_SetEncryptKey fails with 2001 before DEVNET_Init. Failures
// return 0 or a null handle and leave the reason in the calling thread's last error.
//
// Inside a real-data callback (it runs with the SDK's stream list held) an entry point that takes
// the SDK's device list, whose holder may be waiting for the stream list, is refused with 2004 and
// does nothing: every one but DEVNET_SendSerial, DEVNET_Init, DEVNET_SetHeartbeatInterval,
// DEVNET_GetLastError, DEVNET_GetErrorMsg and DEVNET_SetEncryptKey, which may be called there. So
// a real-data callback never waits for the device list (SdkTypes.h says the same).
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
// Logs the device out and releases it. Its serial channel is stopped as a DEVNET_StopSerial made
// on the same thread stops it, with the same guarantees, except that inside that channel's own
// callback the stop is made too: the channel is released when the callback returns, and the
// callback is not called again. Refused (2004) inside a real-data callback.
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
// The callback runs on the channel's receive thread with no SDK lock held: it may call the SDK,
// but must never wait for a thread that stops a channel or logs out (a stop of a channel not kept
// across cuts may come from the SDK's own passes at any time, and a later stop waits for the call).
// A send may be made on any thread, inside a real-data callback too; it never waits for another
// channel's send, nor for another call's network wait. A send on a channel kept across cuts that
// fails because the device's link is cut, before or while it is made, leaves 2002, and the handle
// stays valid for the sends after the reconnect; a channel not kept is stopped by the cut, and
// later sends leave 2003.
int DEVNET_SendSerial(DEVNET_SerialHandle serial, const uint8_t* data, int length);
// 1 when it stopped the channel; 0 with 2004 for a null handle, 0 with 2003 for a handle that is
// not an open channel (one stopped already included). Once a stop has returned 1, no call of the
// channel's callback begins (a call counts as begun once the receive thread has claimed it, just
// before it enters the callback),
// whatever thread the stop was made on. Whether a call already under way may still be running
// depends on that thread:
//  - inside the channel's own callback: refused (2004); the channel stays open.
//  - inside a real-data callback: refused (2004), as every entry point that takes the device list
//    (above); nothing is stopped.
//  - inside another channel's callback or a notify callback: it returns without waiting for any
//    callback, and a call under way may still be running (a callback could be waiting for the
//    caller, or for the next notify message). No SDK thread waits for that call either.
//  - any other thread: it returns once no call is running (and, as below, once the calls left
//    running by earlier stops that did not wait have returned); the caller may then release the
//    user pointer. It waits with no SDK lock held: the callback may call the SDK, but must not
//    wait for the caller.
// The SDK's own stops (a cut of a channel not kept across it, a logout) are made in the same way
// on the thread that makes them; those of its own threads (the heartbeat, notify and reconnect
// passes) do not wait; the manager's end waits as a stop on any other thread.
// After a stop that did not wait, the user pointer may be released once a later
// DEVNET_StopSerial or DEVNET_Logout has returned that was made on a thread not inside a serial,
// notify or real-data callback, whatever its handle and result (a second stop of the same handle,
// 0 with 2003, will do): each of those returns only after every callback call that a stop made
// before it without waiting left running, of any channel, has returned. So a callback left
// running that way must not wait for a thread that stops a channel or logs out.
int DEVNET_StopSerial(DEVNET_SerialHandle serial);
int DEVNET_GetDevConfig(DEVNET_DeviceHandle device, int type, int channel, void* buffer, int size, int* returned);
// The record is in/out: type 55 of Dev62/Dev81 gets the new mirror state written back.
int DEVNET_SetDevConfig(DEVNET_DeviceHandle device, int type, int channel, void* buffer, int size);
int DEVNET_MirrorCtrl(DEVNET_DeviceHandle device, uint8_t mode);
int DEVNET_SaveConfig(DEVNET_DeviceHandle device);
// Copies exactly 16 key bytes; works before DEVNET_Init. A null key is refused (2004).
int DEVNET_SetEncryptKey(const char* key);
