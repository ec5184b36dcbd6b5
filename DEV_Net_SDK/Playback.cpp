/*
 * Starts, controls and stops record playback streams. Dev61 sends class-7 requests on the command
 * socket and takes its stream data over a new TCP socket (link 0) or over UDP on a port from the
 * pool (link 1). The 4-byte id in its start reply names the stream. Dev62/Dev81 support TCP only:
 * they send the class-5 start on the new socket itself, and that socket's number names the stream.
 * Each started stream is registered in the kHandlePlayback list. Every later call first checks
 * that the handle is in that list, and StopPlayback removes it and destroys it.
 */
#include "DEV_Net_SDK/Playback.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/Sockets.h"
#include "DEV_Net_SDK/UdpPortPool.h"

namespace devnet {
namespace {

// 22 bytes are written by BuildDev61PlaybackStart: two 8-byte times, 4 bytes of mode and 2 single
// bytes.
constexpr int kDev61StartBytes = 22;
// 34 bytes are written by BuildDev62PlaybackStart: a 4-byte zero, two 12-byte date-times, a flag,
// a 4-byte socket number and a final byte.
constexpr int kDev62StartBytes = 34;

// An empty local address becomes null rather than an empty string.
const char* LocalBind(const DeviceObject* d) { return d->localAddress[0] != '\0' ? d->localAddress : nullptr; }

// The flag is inverted on the wire: a request flag of 0 is sent as 1, and any other value is sent
// as 0.
uint8_t WireFlag(const PlaybackRequest& r) { return r.flag == 0 ? 1 : 0; }

bool IsPlayback(DeviceObject* d, StreamHandle* h) { return IsHandleValid(d, kHandlePlayback, h) != 0; }

// The device's name of a playback: Dev61 the start reply's id, Dev62/Dev81 the socket.
uint32_t StreamName(DeviceObject* d, StreamHandle* h) {
  // On Dev62/Dev81 the stream is named by its socket number, which BuildDev62PlaybackStart also
  // wrote into the start request.
  return static_cast<uint32_t>(IsDev61(d) ? StreamHandleStreamId(h) : StreamHandleSocket(h));
}

int SendDev61Stop(DeviceObject* d, uint32_t id) {
  uint8_t p[4];
  WriteLe32(p, id);
  return DeviceRequest(d, d->commandSocket, 7, 7, p, 4, true);
}

// The UDP half of a Dev61 start, up to the start request: *socket and *port on success; on
// failure everything opened is closed and the port given back.
int OpenDev61Udp(DeviceObject* d, const uint8_t* start, int* socket, int* port, uint8_t* reply, int* replyLength) {
  // Every failure path below returns this port to the pool, and once the socket exists it also
  // closes the socket.
  const uint16_t p = udpPortPool().Take();  // logs and sets 2040 when none is free
  if (p == 0) return 0;
  char local[16] = {};
  const uint32_t addr = GetLocalIP(d, local);
  SdkLog(kLogUdpSetup, "ServiceSet(udpMode=%d, addr=%d(%s), port=%d)\n", 1, static_cast<int>(addr), local, p);
  // The service request has 10 bytes: the 32-bit value 1, the 32-bit local address and the 16-bit
  // port.
  uint8_t service[10];
  WriteLe32(service, 1);
  WriteLe32(service + 4, addr);
  WriteLe16(service + 8, p);
  uint8_t serviceReply[kCmdPayloadMax];
  int serviceLength = 0;
  if (!DeviceRequest(d, d->commandSocket, 7, 3, service, 10, true, serviceReply, &serviceLength)) {
    udpPortPool().Give(p);
    return 0;
  }
  // The UDP socket is bound to the port just announced to the device, on the local address when
  // one was found.
  const int s = UdpSocketCreateOnPort(local[0] != '\0' ? local : nullptr, p);
  if (s < 0) {
    SdkLog(kLogError, "Create udp socket error(ip=%s, port=%d)\n", local, p);
    SetLastError(kErrCreateSocket);
    udpPortPool().Give(p);
    return 0;
  }
  // The UDP start carries what the device answered to the service request.
  if (!DeviceRequest(d, d->commandSocket, 7, 9, serviceReply, serviceLength, true)) {
    SdkLog(kLogError, "DEVEN_61_NSC_Playback_UdpStart fail, %d\n", GetLastError());
    SocketClose(s);
    udpPortPool().Give(p);
    return 0;
  }
  // The start request goes over the command socket. Its reply is returned so StartDev61 can read
  // the stream id from it.
  if (!DeviceRequest(d, d->commandSocket, 7, 5, start, kDev61StartBytes, true, reply, replyLength)) {
    SdkLog(kLogError, "DEVEN_61_NSC_Playback_Start fail, %d\n", GetLastError());
    SocketClose(s);
    udpPortPool().Give(p);
    return 0;
  }
  *socket = s;
  *port = p;
  return 1;
}

// Sub 11 goes on the command socket before the data socket to the device's address and port is
// opened. If the start fails, only the new socket is closed.
int OpenDev61Tcp(DeviceObject* d, const uint8_t* start, int* socket, uint8_t* reply, int* replyLength) {
  if (!DeviceRequest(d, d->commandSocket, 7, 11, nullptr, 0, true)) return 0;
  const int s = TCPSocketCreate(d->address, d->port, LocalBind(d), d->localPort);
  if (s < 0) return 0;
  if (!DeviceRequest(d, s, 7, 5, start, kDev61StartBytes, true, reply, replyLength)) {
    SocketClose(s);
    return 0;
  }
  *socket = s;
  return 1;
}

StreamHandle* StartDev61(DeviceObject* d, const PlaybackRequest& r, int dataType, RealDataCallBack callback,
                         void* user) {
  // Only one Dev61 playback is allowed per device. A second start fails with kErrHandleCountMax.
  if (GetHandleCount(d, kHandlePlayback) > 0) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  // Only TCP (0) and UDP (1) are accepted.
  if (r.link != 0 && r.link != 1) {
    SetLastError(kErrNotSupport);
    return nullptr;
  }
  uint8_t start[kDev61StartBytes];
  // The device's time-zone index is used to convert the request's local start and end times to
  // UTC.
  BuildDev61PlaybackStart(r, d->timeZoneIndex, start);
  const bool udp = r.link == 1;
  uint8_t reply[kCmdPayloadMax];
  int replyLength = 0;
  int s = 0, port = 0;
  const int ok = udp ? OpenDev61Udp(d, start, &s, &port, reply, &replyLength)
                     : OpenDev61Tcp(d, start, &s, reply, &replyLength);
  if (!ok) return nullptr;
  // The start reply must be exactly the 4-byte stream id. Any other length closes the socket,
  // returns the UDP port and fails with kErrPacketSize.
  if (replyLength != 4) {
    SocketClose(s);
    if (udp) udpPortPool().Give(port);
    SetLastError(kErrPacketSize);
    return nullptr;
  }
  const uint32_t id = ReadLe32(reply);
  // The request's raw bytes are handed over with its size. For UDP the device address is also
  // passed; for TCP it is null.
  StreamHandle* h = StreamHandleCreate(d, d->familyCode, s, reinterpret_cast<const uint8_t*>(&r), sizeof r, r.link,
                                       dataType, callback, user, static_cast<int>(id), udp ? d->address : nullptr);
  if (h != nullptr) {
    if (udp) StreamHandleSetUdpPort(h, port);
    if (AddHandle(d, kHandlePlayback, h)) return h;
    // s is cleared so the socket that was closed with the handle is not closed a second time
    // below.
    StreamHandleDestroy(h);  // closes the socket
    s = 0;
  }
  // The device has already started the stream, so it is told to stop by id before local resources
  // are released.
  SendDev61Stop(d, id);
  if (s > 0) SocketClose(s);
  if (udp) udpPortPool().Give(port);
  // The same error is set whether StreamHandleCreate or AddHandle failed.
  SetLastError(kErrAllocMemory);
  return nullptr;
}

// Unlike Dev61, this path places no limit on how many playback handles are open.
StreamHandle* StartDev62(DeviceObject* d, const PlaybackRequest& r, int dataType, RealDataCallBack callback,
                         void* user) {
  if (r.link != 0) {
    SetLastError(kErrNotSupport);
    return nullptr;
  }
  const int s = TCPSocketCreate(d->address, d->port, LocalBind(d), d->localPort);
  if (s < 0) return nullptr;
  uint8_t start[kDev62StartBytes];
  BuildDev62PlaybackStart(r, s, start);
  // The start request is sent on the new data socket, not the command socket.
  if (!DeviceRequest(d, s, 5, 1, start, kDev62StartBytes, true)) {
    SocketClose(s);
    return nullptr;
  }
  StreamHandle* h = StreamHandleCreate(d, d->familyCode, s, reinterpret_cast<const uint8_t*>(&r), sizeof r, 0,
                                       dataType, callback, user, 0, nullptr);
  if (h != nullptr && AddHandle(d, kHandlePlayback, h)) return h;
  uint8_t p[4];
  WriteLe32(p, static_cast<uint32_t>(s));
  // On failure the device is told to stop the stream named by the socket number, the same request
  // StopPlayback sends. Its result is ignored.
  DeviceRequest(d, d->commandSocket, 5, 3, p, 4, true);
  if (h != nullptr)
    StreamHandleDestroy(h);  // closes the socket
  else
    SocketClose(s);
  SetLastError(kErrAllocMemory);
  return nullptr;
}

}  // namespace

// mode is masked to two bits, so mode 6 is sent as 2. The last byte is always 0.
void BuildDev61PlaybackStart(const PlaybackRequest& r, int zone, uint8_t* out) {
  WriteLe64(out, LocalTimeToUtc(zone, &r.start));
  WriteLe64(out + 8, LocalTimeToUtc(zone, &r.end));
  WriteLe32(out + 16, r.mode & 3);
  out[20] = WireFlag(r);
  out[21] = 0;
}

// Unlike Dev61, the date-times are written without time-zone conversion. The socket number at
// offset 29 names the stream, and byte 33 is always 1.
void BuildDev62PlaybackStart(const PlaybackRequest& r, int socket, uint8_t* out) {
  WriteLe32(out, 0);
  WriteDateTime(out + 4, r.start);
  WriteDateTime(out + 16, r.end);
  out[28] = WireFlag(r);
  WriteLe32(out + 29, static_cast<uint32_t>(socket));
  out[33] = 1;
}

StreamHandle* StartPlayback(DeviceObject* d, const PlaybackRequest* request, int dataType, RealDataCallBack callback,
                            void* user) {
  if (request == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  return IsDev61(d) ? StartDev61(d, *request, dataType, callback, user)
                    : StartDev62(d, *request, dataType, callback, user);
}

// A handle not in the playback list returns 0 and is left untouched.
int StopPlayback(DeviceObject* d, StreamHandle* h, int sendStop) {
  if (!IsPlayback(d, h)) return 0;
  if (IsDev61(d)) {
    if (sendStop) {
      // Failures of the stop requests are only logged. The handle is still removed and destroyed
      // afterwards.
      if (!SendDev61Stop(d, StreamName(d, h))) SdkLog(kLogError, "StopPlayback fail[tcp], %d\n", GetLastError());
      if (!DeviceRequest(d, d->commandSocket, 7, 11, nullptr, 0, true))
        SdkLog(kLogError, "StopPlayback fail[udp], %d\n", GetLastError());
    }
    // A UDP playback gives its port back to the pool.
    if (h->link == 1) ReleaseLiveViewPort(h, "StopPlayBack getUdpPort[%d] fail\n");
  } else {
    // A Dev62/Dev81 handle with a non-zero link is refused and stays registered.
    if (h->link != 0) {
      SetLastError(kErrNotSupport);
      return 0;
    }
    if (sendStop) {
      uint8_t p[4];
      WriteLe32(p, StreamName(d, h));
      if (!DeviceRequest(d, d->commandSocket, 5, 3, p, 4, true))
        SdkLog(kLogError, "StopPlayback fail[tcp], %d\n", GetLastError());
    }
  }
  // The handle is removed from the list before it is destroyed, so no list entry is left pointing
  // at freed memory.
  RemoveHandle(d, kHandlePlayback, h);
  StreamHandleDestroy(h);
  return 1;
}

int SetPlaybackDataCallBack(DeviceObject* d, StreamHandle* h, int dataType, RealDataCallBack callback, void* user) {
  if (!IsPlayback(d, h)) return 0;
  return StreamHandleSetCallback(h, dataType, callback, user);
}

int PlaybackCtrl(DeviceObject* d, StreamHandle* h, uint32_t code, uint32_t value) {
  if (!IsPlayback(d, h)) return 0;
  uint8_t p[12];
  WriteLe32(p, StreamName(d, h));
  // An out-of-range value is sent as 0 rather than refused. For example, code 11 goes out as 0,
  // and value 13 goes out as 0.
  WriteLe32(p + 4, code >= 1 && code <= 10 ? code : 0);
  WriteLe32(p + 8, value <= 12 ? value : 0);
  return DeviceRequest(d, d->commandSocket, IsDev61(d) ? 7 : 5, IsDev61(d) ? 19 : 9, p, 12, true);
}

int PausePlayback(DeviceObject* d, StreamHandle* h, int pause) {
  if (!IsPlayback(d, h)) return 0;
  uint8_t p[8];
  if (IsDev61(d)) {
    WriteLe32(p, StreamName(d, h));
    // Dev61 selects pause or resume by sub-command (13 or 15) with a 4-byte payload. Dev62/Dev81
    // put a 0/1 value in an 8-byte payload under sub 5.
    return DeviceRequest(d, d->commandSocket, 7, pause != 0 ? 13 : 15, p, 4, true);
  }
  // Dev62/Dev81 name the stream by the handle's id here, which is always 0.
  WriteLe32(p, static_cast<uint32_t>(StreamHandleStreamId(h)));
  WriteLe32(p + 4, pause != 0 ? 1 : 0);
  return DeviceRequest(d, d->commandSocket, 5, 5, p, 8, true);
}

int SetPlaybackPos(DeviceObject* d, StreamHandle* h, uint64_t value) {
  if (!IsPlayback(d, h)) return 0;
  uint8_t p[12];
  WriteLe32(p, StreamName(d, h));
  WriteLe64(p + 4, value);
  // Class 7, sub 21 is sent whatever the device family.
  return DeviceRequest(d, d->commandSocket, 7, 21, p, 12, true);
}

// The list lock is held for the whole loop. The loop walks a snapshot rather than the list that
// each StopPlayback changes when it removes its handle.
void PlaybackStopAll(DeviceObject* d, int sendStop) {
  LockedList* list = d->handleLists[kHandlePlayback];
  if (list == nullptr) return;
  std::lock_guard<LockedList> g(*list);
  for (StreamHandle* h : list->SnapshotAs<StreamHandle>()) StopPlayback(d, h, sendStop);
}

}  // namespace devnet
