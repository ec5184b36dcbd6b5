/*
 * Opens, feeds and closes a device's single talk channel over TCP or UDP, and keeps it across
 * connection cuts. StartTalk and StartTalkEx refuse a second channel, build a TalkHandle, open its
 * socket and add it to the device's talk list. SendTalkData and StopTalk act only on a listed
 * handle; StopTalk can tell the device, then closes the socket and removes and frees the handle.
 * TalkStopAll, TalkCut and TalkRestore lock the list and walk a snapshot of it, so handles
 * StopTalk removes do not disturb the loop.
 */
#include "DEV_Net_SDK/TalkChannel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

uint8_t TalkClass(const DeviceObject* d) { return IsDev61(d) ? 10 : 15; }

// Codes above 6 travel as 0, e.g. 9 becomes 0 and 4 stays 4.
uint8_t WireFormat(uint8_t code) { return code <= 6 ? code : 0; }

bool HasTalk(DeviceObject* d) { return GetHandleCount(d, kHandleTalk) > 0; }

void CloseTalkSocket(TalkHandle* h) {
  // A socket of 0 or below is not closed; the field is set to 0 either way, and TalkRestore reads
  // 0 as a channel that needs a new socket.
  if (h->socket > 0) SocketClose(h->socket);
  h->socket = 0;
}

// A new TCP connection with the talk start on it; the socket or -1.
int OpenTcpTalk(DeviceObject* d) {
  // Binds to the device's local address only when its first character is non-zero.
  const int s = TCPSocketCreate(d->address, d->port, d->localAddress[0] != '\0' ? d->localAddress : nullptr,
                                d->localPort);
  if (s < 0) return -1;
  if (!DeviceRequest(d, s, TalkClass(d), 1, nullptr, 0, true)) {
    SocketClose(s);
    return -1;
  }
  return s;
}

// A UDP socket on the family's talk port and the UDP start on the command connection; the socket
// (the device's port in *port) or -1.
int OpenUdpTalk(DeviceObject* d, uint8_t format, uint16_t* port) {
  // The socket is bound to the family's fixed talk port before the device is asked, and each later
  // failure path closes it.
  const int s = UdpSocketCreateOnPort(nullptr, static_cast<uint16_t>(FamilyUdpBase(d->familyCode)));
  if (s < 0) return -1;
  uint8_t p[4];
  WriteLe32(p, format);
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!DeviceRequest(d, d->commandSocket, TalkClass(d), 15, p, 4, true, reply, &n)) {
    SocketClose(s);
    return -1;
  }
  // The reply must be exactly 2 bytes, the little-endian port the device names; any other length
  // fails with kErrPacketSize.
  if (n != 2) {
    SetLastError(kErrPacketSize);
    SocketClose(s);
    return -1;
  }
  *port = ReadLe16(reply);
  return s;
}

TalkHandle* NewTalk(DeviceObject* d, int channelValue, RealDataCallBack callback, void* user) {
  auto* h = new (std::nothrow) TalkHandle();
  if (h == nullptr) {
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  h->channelValue = channelValue;
  h->callback = callback;
  h->user = user;
  h->device = d;
  return h;
}

// Takes ownership of h: when adding it to the talk list fails, its socket is closed and it is
// freed, so callers must not use h after a null return.
TalkHandle* List(DeviceObject* d, TalkHandle* h) {
  if (AddHandle(d, kHandleTalk, h)) return h;
  CloseTalkSocket(h);
  delete h;
  SetLastError(kErrAllocMemory);
  return nullptr;
}

int SendUdp(TalkHandle* h, const uint8_t* data, uint32_t length) {
  if (length == 0) return 1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(h->devicePort);
  if (inet_pton(AF_INET, h->device->address, &to.sin_addr) != 1) {
    SetLastError(kErrSendFailed);
    return 0;
  }
  // At most 3072 bytes: one datagram.
  const ssize_t r =
      sendto(h->socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (r != static_cast<ssize_t>(length)) {
    SdkLog(kLogError, "sendto() return %d [err:%d]\n", static_cast<int>(r), errno);
    SetLastError(kErrSendFailed);
    return 0;
  }
  return 1;
}

}  // namespace

// The head is 20 little-endian bytes: codec at 0, 64-bit time stamp at 4, sample rate at 12 and
// frame length at 16. For example, 160 audio bytes give a 180-byte payload.
int BuildTalkPayload(const FrameInfo& info, const uint8_t* data, uint32_t length, uint8_t* out) {
  WriteLe32(out, info.audioCodec);
  WriteLe64(out + 4, info.timeStamp);
  WriteLe32(out + 12, info.audio.sampleRate);
  WriteLe32(out + 16, info.audio.frameLen);
  if (length > 0) std::memcpy(out + kTalkAudioHead, data, length);
  return kTalkAudioHead + static_cast<int>(length);
}

TalkHandle* StartTalk(DeviceObject* d, int channelValue, RealDataCallBack callback, void* user) {
  if (HasTalk(d)) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  TalkHandle* h = NewTalk(d, channelValue, callback, user);
  if (h == nullptr) return nullptr;
  // On failure OpenTcpTalk has already closed any socket it opened, so only the handle is freed
  // here.
  h->socket = OpenTcpTalk(d);
  if (h->socket < 0) {
    delete h;
    return nullptr;
  }
  return List(d, h);
}

TalkHandle* StartTalkEx(DeviceObject* d, int channelValue, int link, int keepAcrossCut, const TalkParam* param,
                        RealDataCallBack callback, void* user) {
  if (link == 0) {
    TalkHandle* h = StartTalk(d, channelValue, callback, user);
    if (h != nullptr) h->keepAcrossCut = keepAcrossCut;
    return h;
  }
  if (link != 1) return nullptr;
  if (HasTalk(d)) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  if (param == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  TalkHandle* h = NewTalk(d, channelValue, callback, user);
  if (h == nullptr) return nullptr;
  h->keepAcrossCut = keepAcrossCut;
  h->link = 1;
  h->audioFormat = WireFormat(param->audioFormat);
  h->socket = OpenUdpTalk(d, h->audioFormat, &h->devicePort);
  if (h->socket < 0) {
    delete h;
    return nullptr;
  }
  return List(d, h);
}

int SendTalkData(DeviceObject* d, TalkHandle* h, const FrameInfo* info, const uint8_t* data, uint32_t length) {
  if (length > kTalkDataMax || (length > 0 && data == nullptr)) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  if (!IsHandleValid(d, kHandleTalk, h)) return 0;
  // A socket of 0 means a cut closed it and TalkRestore has not reopened it yet.
  if (h->socket <= 0) {
    SetLastError(kErrNotLoggedIn);
    return 0;
  }
  // UDP sends the raw bytes with no audio head, so info is not checked; TCP needs an audio
  // FrameInfo to build the head.
  if (h->link == 1) return SendUdp(h, data, length);
  if (info == nullptr || info->mediaType != kMediaAudio) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t payload[kTalkAudioHead + kTalkDataMax];
  int n = BuildTalkPayload(*info, data, length, payload);
  return SendCommand(d->familyCode, h->socket, 0, kCmdSend, d->user, d->password, TalkClass(d), 3, 0, 0, payload,
                     &n, nullptr, 0, false);
}

int StopTalk(DeviceObject* d, TalkHandle* h, int sendStop) {
  if (!IsHandleValid(d, kHandleTalk, h)) return 0;
  if (sendStop) {
    const bool udp = h->link == 1;
    // A failed stop request is only logged; the handle is still closed and freed, and 1 is
    // returned.
    if (!DeviceRequest(d, d->commandSocket, TalkClass(d), udp ? 17 : 5, nullptr, 0, true))
      SdkLog(kLogError, udp ? "StopTalk(udp) fail, %d\n" : "StopTalk(tcp) fail, %d\n", GetLastError());
  }
  CloseTalkSocket(h);
  RemoveHandle(d, kHandleTalk, h);
  delete h;
  return 1;
}

int TalkCtrl(DeviceObject* d, TalkHandle* h, int on) {
  if (!IsHandleValid(d, kHandleTalk, h)) return 0;
  const uint8_t p[1] = {static_cast<uint8_t>(on != 0 ? 1 : 0)};
  if (DeviceRequest(d, d->commandSocket, TalkClass(d), 11, p, 1, true)) return 1;
  SdkLog(kLogError, "TalkCtrl fail, %d\n", GetLastError());
  return 0;
}

void TalkStopAll(DeviceObject* d, int sendStop) {
  LockedList* list = d->handleLists[kHandleTalk];
  if (list == nullptr) return;
  std::lock_guard<LockedList> g(*list);
  for (TalkHandle* h : list->SnapshotAs<TalkHandle>()) StopTalk(d, h, sendStop);
}

void TalkCut(DeviceObject* d) {
  LockedList* list = d->handleLists[kHandleTalk];
  if (list == nullptr) return;
  std::lock_guard<LockedList> g(*list);
  for (TalkHandle* h : list->SnapshotAs<TalkHandle>()) {
    // Kept handles stay listed with socket 0 for TalkRestore; the others are removed and freed
    // without telling the device.
    if (h->keepAcrossCut)
      CloseTalkSocket(h);
    else
      StopTalk(d, h, 0);
  }
}

int TalkRestore(DeviceObject* d) {
  LockedList* list = d->handleLists[kHandleTalk];
  if (list == nullptr) return 1;
  std::lock_guard<LockedList> g(*list);
  for (TalkHandle* h : list->SnapshotAs<TalkHandle>()) {
    if (h->socket != 0) continue;
    uint16_t port = 0;
    // Handles that still have a socket are skipped. A UDP handle reuses its stored audio format.
    // The first failure returns 0 and leaves later handles unopened.
    const int s = h->link == 1 ? OpenUdpTalk(d, h->audioFormat, &port) : OpenTcpTalk(d);
    if (s < 0) return 0;
    h->socket = s;
    if (h->link == 1) h->devicePort = port;
  }
  return 1;
}

}  // namespace devnet
