#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkTime.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {

// The caller's request for the playback of a recorded time span (32 bytes); the stream handle
// keeps a copy as its client information.
struct PlaybackRequest {
  uint8_t spare0;
  uint8_t flag;  // sent inverted: 0 sends 1, anything else 0
  uint8_t link;  // 0 TCP, 1 UDP (Dev61 only)
  uint8_t spare3;
  uint32_t mode;  // Dev61 sends the low 2 bits
  SdkDateTime start;
  SdkDateTime end;
};
static_assert(sizeof(PlaybackRequest) == 32, "PlaybackRequest is 32 bytes");

DEVNET_OP_SIGNATURE(kOpStartPlayback, StreamHandle* (*)(DeviceObject*, const PlaybackRequest* request, int dataType,
                                                         RealDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpStopPlayback, int (*)(DeviceObject*, StreamHandle* handle, int sendStop));
DEVNET_OP_SIGNATURE(kOpSetPlaybackDataCallBack, int (*)(DeviceObject*, StreamHandle* handle, int dataType,
                                                        RealDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpPlaybackCtrl, int (*)(DeviceObject*, StreamHandle* handle, uint32_t code, uint32_t value));
DEVNET_OP_SIGNATURE(kOpPausePlayback, int (*)(DeviceObject*, StreamHandle* handle, int pause));
DEVNET_OP_SIGNATURE(kOpSetPlaybackPos, int (*)(DeviceObject*, StreamHandle* handle, uint64_t value));

// Slots 16 to 21. A playback is a stream handle in the device's kind-3 list; its frames reach
// the data callback through the stream pipeline as a live view's do. Dev61 names a playback by
// the id its start reply returns and allows one per device (TCP or UDP); Dev62/Dev81 name it by
// the socket descriptor of its connection (TCP only, any number).
StreamHandle* StartPlayback(DeviceObject* d, const PlaybackRequest* request, int dataType, RealDataCallBack callback,
                            void* user);
int StopPlayback(DeviceObject* d, StreamHandle* h, int sendStop);
int SetPlaybackDataCallBack(DeviceObject* d, StreamHandle* h, int dataType, RealDataCallBack callback, void* user);
int PlaybackCtrl(DeviceObject* d, StreamHandle* h, uint32_t code, uint32_t value);
int PausePlayback(DeviceObject* d, StreamHandle* h, int pause);
int SetPlaybackPos(DeviceObject* d, StreamHandle* h, uint64_t value);

// The 22-byte Dev61 start payload (dates converted with the zone), and the 34-byte Dev62/Dev81
// one (dates as given, the playback connection's descriptor).
void BuildDev61PlaybackStart(const PlaybackRequest& r, int zone, uint8_t* out);
void BuildDev62PlaybackStart(const PlaybackRequest& r, int socket, uint8_t* out);

// Logout and a cut (device list locked): stops every playback, telling the device when sendStop
// is set. The list itself stays (empty) for the caller to release.
void PlaybackStopAll(DeviceObject* d, int sendStop);

}  // namespace devnet
