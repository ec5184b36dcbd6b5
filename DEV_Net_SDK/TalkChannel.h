#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkTypes.h"

namespace devnet {

// The caller's UDP talk parameters: only the audio format code is read (0..6, others travel as 0).
#pragma pack(push, 1)
struct TalkParam {
  uint8_t spare;
  uint8_t audioFormat;
};
#pragma pack(pop)

// One talk channel (at most one per device, kind 4): audio from the caller to the device's
// loudspeaker, sent only, never read. TCP: unframed command packets on a connection of its own;
// UDP: raw datagrams from the family's fixed local talk port to the port the device names.
// Every field is touched only with the device list locked (no thread of its own).
struct TalkHandle {
  int socket = 0;  // 0 after a cut closed it
  int channelValue = 0;
  RealDataCallBack callback = nullptr;  // stored only
  void* user = nullptr;
  DeviceObject* device = nullptr;
  int keepAcrossCut = 0;
  uint8_t link = 0;  // 0 TCP, 1 UDP
  uint16_t devicePort = 0;
  uint8_t audioFormat = 0;
};

constexpr int kTalkDataMax = 3072;
constexpr int kTalkAudioHead = 20;

DEVNET_OP_SIGNATURE(kOpStartTalk, TalkHandle* (*)(DeviceObject*, int channelValue, RealDataCallBack callback,
                                                   void* user));
DEVNET_OP_SIGNATURE(kOpStartTalkEx, TalkHandle* (*)(DeviceObject*, int channelValue, int link, int keepAcrossCut,
                                                     const TalkParam* param, RealDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpStopTalk, int (*)(DeviceObject*, TalkHandle* handle, int sendStop));
DEVNET_OP_SIGNATURE(kOpSendTalkData, int (*)(DeviceObject*, TalkHandle* handle, const FrameInfo* info,
                                             const uint8_t* data, uint32_t length));
DEVNET_OP_SIGNATURE(kOpTalkCtrl, int (*)(DeviceObject*, TalkHandle* handle, int on));

// Slots 32 to 36 of every family.
TalkHandle* StartTalk(DeviceObject* d, int channelValue, RealDataCallBack callback, void* user);
TalkHandle* StartTalkEx(DeviceObject* d, int channelValue, int link, int keepAcrossCut, const TalkParam* param,
                        RealDataCallBack callback, void* user);
int StopTalk(DeviceObject* d, TalkHandle* h, int sendStop);
int SendTalkData(DeviceObject* d, TalkHandle* h, const FrameInfo* info, const uint8_t* data, uint32_t length);
int TalkCtrl(DeviceObject* d, TalkHandle* h, int on);

// The 20-byte audio head and the bytes of a TCP talk data packet; its length.
int BuildTalkPayload(const FrameInfo& info, const uint8_t* data, uint32_t length, uint8_t* out);

// For logout, the cut and the reconnect (device list locked):
// stops every talk handle (logout);
void TalkStopAll(DeviceObject* d, int sendStop);
// closes the kept handles' sockets (set to 0) and stops the others without a request (a cut);
void TalkCut(DeviceObject* d);
// opens a new channel for every kept handle without a socket; 0 at the first failure.
int TalkRestore(DeviceObject* d);

}  // namespace devnet
