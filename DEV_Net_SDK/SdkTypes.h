#pragma once
#include <cstdint>

// Records and callback types that cross the SDK's public entry points. Each record is defined
// with the operation that builds it; here they are only named.
namespace devnet {

struct DeviceObject;
struct DeviceCapacity;
struct NotifyMessage;
struct PreviewInfo;
struct DownloadRequest;
struct UserRecord;
struct FrameInfo;
struct StreamHandle;
struct SerialHandle;

// Called on SDK threads (heartbeat, notify, reconnect) with the device list locked; it may call
// the SDK again (a serial stop made there does not wait for the stopped channel's callback). The
// result is ignored.
using NotifyCallBack = int (*)(NotifyMessage* message, void* user);
// Called on the stream pre-processing thread with the stream list locked; it must return quickly,
// since it holds up every stream. An entry point that takes the device list, whose holder may be
// waiting for the stream list, is refused there with 2004 and does nothing: every one but
// DEVNET_SendSerial, DEVNET_Init, DEVNET_SetHeartbeatInterval, DEVNET_GetLastError,
// DEVNET_GetErrorMsg and DEVNET_SetEncryptKey, which may be called. So the callback never waits
// for the device list (DevNetSdk.h says the same). Data type 0 delivers one raw frame, 1 a run of
// MPEG-TS packets.
using RealDataCallBack = void (*)(StreamHandle* handle, int dataType, FrameInfo* info, const uint8_t* data,
                                  int length, void* user);
// Called on a serial channel's receive thread with no SDK lock held; it may call the SDK (a stop
// of its own channel is refused with 2004, and a stop of another does not wait for that one's
// callback; DevNetSdk.h).
using SerialDataCallBack = void (*)(SerialHandle* handle, const uint8_t* data, int length, void* user);

}  // namespace devnet
