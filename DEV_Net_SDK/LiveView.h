#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {

// The caller's live-view request (36 bytes, packed); the stream handle keeps a copy.
#pragma pack(push, 1)
struct PreviewInfo {
  uint8_t spare;
  uint8_t channel;  // Dev62/Dev81: channel (TCP) or encoder id (UDP); 0 is sent as 1
  uint8_t link;     // 0 TCP, 1 UDP
  uint8_t stream;   // stream number; non-zero also waits for the start request's reply
  uint8_t rest[32];
};
#pragma pack(pop)
static_assert(sizeof(PreviewInfo) == 36, "PreviewInfo is 36 bytes");

DEVNET_OP_SIGNATURE(kOpSetRealPlayOption, int (*)(DeviceObject*, StreamHandle* handle, int value));
DEVNET_OP_SIGNATURE(kOpGetRealPlayOption, int (*)(DeviceObject*, StreamHandle* handle, int* out));

// Slots 10, 11, 12, 13, 15 and 22 of every family.
StreamHandle* StartRealPlay(DeviceObject* d, PreviewInfo* info, int dataType, RealDataCallBack callback, void* user);
int StopRealPlay(DeviceObject* d, StreamHandle* handle, int tellDevice);
int SetRealDataCallBack(DeviceObject* d, StreamHandle* handle, int dataType, RealDataCallBack callback, void* user);
int SetRealPlayOption(DeviceObject* d, StreamHandle* handle, int value);
int GetRealPlayOption(DeviceObject* d, StreamHandle* handle, int* out);
int MakeKeyFrame(DeviceObject* d, uint8_t channel, uint8_t stream);

// The local IPv4 address of the device's notify connection (first octet most significant),
// also as "%d.%d.%d.%d" into text (16 bytes); 0 when it cannot be had.
uint32_t GetLocalIP(DeviceObject* d, char* text);

// Opens the stream connection of a live view and asks the device to stream (the start of
// StartRealPlay, also used by the reconnect): *socket and, for UDP, *port (a pool port) on
// success; on failure everything opened is closed and the port given back.
int OpenLiveStream(DeviceObject* d, const PreviewInfo& info, int* socket, int* port);
// Gives a live view's pool port back once and clears it in the handle (a port 0 was given back
// already; one below the pool's first port is logged with `failFormat`).
void ReleaseLiveViewPort(StreamHandle* h, const char* failFormat);

}  // namespace devnet
