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
// the SDK again. The result is ignored.
using NotifyCallBack = int (*)(NotifyMessage* message, void* user);
// Called on the stream threads with the stream list locked; it must not call the SDK. Data type
// 0 delivers one raw frame, 1 a run of MPEG-TS packets.
using RealDataCallBack = void (*)(StreamHandle* handle, int dataType, FrameInfo* info, const uint8_t* data,
                                  int length, void* user);
// Called on a serial channel's receive thread.
using SerialDataCallBack = void (*)(SerialHandle* handle, const uint8_t* data, int length, void* user);

}  // namespace devnet
