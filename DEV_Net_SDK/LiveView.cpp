/*
 * Runs the live views of a device. StartRealPlay opens a TCP or UDP stream through OpenLiveStream,
 * wraps it in a stream handle that keeps a copy of the request, and lists the handle under the
 * live-view kind. StopRealPlay sends the family's stop request on the command socket, returns any
 * UDP port and destroys the handle. UDP streams take local ports from the shared pool, and each
 * failure path after a take gives the port back. Dev62/Dev81 requests name a stream by the numeric
 * value of the client's socket, and the options and key frame go over the command socket.
 */
#include "DEV_Net_SDK/LiveView.h"

#include <cstdio>
#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/Sockets.h"
#include "DEV_Net_SDK/UdpPortPool.h"

namespace devnet {
namespace {

// An empty local address means no bind address.
const char* LocalBind(const DeviceObject* d) { return d->localAddress[0] != '\0' ? d->localAddress : nullptr; }

// The UDP stop request of a live view (Dev61 6/11 without payload; Dev62/Dev81 4/25 with the socket).
int SendUdpStop(DeviceObject* d, int socket) {
  // Dev61 allows one live view, so its stop needs no stream id.
  if (IsDev61(d)) return DeviceRequest(d, d->commandSocket, 6, 11, nullptr, 0, true);
  uint8_t p[4];
  WriteLe32(p, static_cast<uint32_t>(socket));
  return DeviceRequest(d, d->commandSocket, 4, 25, p, 4, true);
}

int SendTcpStop(DeviceObject* d, int socket) {
  uint8_t p[4];
  // Dev61 sends four zero bytes as 6/7; the others send the socket as 4/3.
  WriteLe32(p, IsDev61(d) ? 0u : static_cast<uint32_t>(socket));
  return DeviceRequest(d, d->commandSocket, IsDev61(d) ? 6 : 4, IsDev61(d) ? 7 : 3, p, 4, true);
}

void WriteAddr(uint8_t* p, uint32_t addr) { WriteLe32(p, addr); }

int OpenUdp(DeviceObject* d, const PreviewInfo& info, int* socket, int* port) {
  char local[16] = {};
  // The source address is the local end of the notify connection, sent to the device as the UDP
  // destination.
  const uint32_t addr = GetLocalIP(d, local);
  const uint16_t p = udpPortPool().Take();  // logs and sets 2040 when none is free
  if (p == 0) return 0;
  const bool dev61 = IsDev61(d);
  uint8_t serviceReply[kCmdPayloadMax];
  int serviceLength = 0;
  // Dev61 first announces mode 1, address and port with 6/3. It keeps the reply and echoes it back
  // as the 6/9 payload once the socket exists.
  if (dev61) {
    SdkLog(kLogUdpSetup, "ServiceSet(udpMode=%d, addr=%d(%s), port=%d)\n", 1, static_cast<int>(addr), local, p);
    uint8_t sp[10];
    WriteLe32(sp, 1);
    WriteAddr(sp + 4, addr);
    WriteLe16(sp + 8, p);
    if (!DeviceRequest(d, d->commandSocket, 6, 3, sp, 10, true, serviceReply, &serviceLength)) {
      udpPortPool().Give(p);
      return 0;
    }
  } else {
    const uint8_t encid = info.channel == 0 ? 1 : info.channel;
    SdkLog(kLogUdpSetup, "StartUDP(udpMode=%d, encid=%d, addr=%d(%s), port=%d)\n", 1, encid, static_cast<int>(addr),
           local, p);
  }
  // The receiving socket is bound to the pool port so datagrams sent there arrive.
  const int s = UdpSocketCreateOnPort(local[0] != '\0' ? local : nullptr, p);
  if (s < 0) {
    SdkLog(kLogError, "Create udp socket error(ip=%s, port=%d)\n", local, p);
    SetLastError(kErrCreateSocket);
    udpPortPool().Give(p);
    return 0;
  }
  int ok;
  if (dev61) {
    ok = DeviceRequest(d, d->commandSocket, 6, 9, serviceReply, serviceLength, true);
  } else {
    // The 16-byte start: encoder id at 0, mode 1 at 1 to 4, address at 5 to 8, port at 9 to 10,
    // local socket at 11 to 14 and stream at 15.
    uint8_t sp[16];
    sp[0] = info.channel == 0 ? 1 : info.channel;
    WriteLe32(sp + 1, 1);
    WriteAddr(sp + 5, addr);
    WriteLe16(sp + 9, p);
    WriteLe32(sp + 11, static_cast<uint32_t>(s));
    sp[15] = info.stream;
    // Only a non-zero stream number waits for the reply.
    ok = DeviceRequest(d, d->commandSocket, 4, 23, sp, 16, info.stream != 0);
  }
  if (!ok) {
    SocketClose(s);
    udpPortPool().Give(p);
    return 0;
  }
  *socket = s;
  *port = p;
  return 1;
}

int OpenTcp(DeviceObject* d, const PreviewInfo& info, int* socket) {
  // The stream gets its own TCP connection to the device, and the start request goes on that
  // connection so the data comes back on it.
  const int s = TCPSocketCreate(d->address, d->port, LocalBind(d), d->localPort);
  if (s < 0) return 0;
  int ok;
  if (IsDev61(d)) {
    uint8_t p[6] = {0, 0, 0, 0, 0, info.stream};
    ok = DeviceRequest(d, s, 6, 5, p, 6, info.stream != 0);
  } else {
    // The 11-byte start: channel, 1, four zero bytes, socket at 6 to 9 and stream at 10.
    uint8_t p[11];
    p[0] = info.channel == 0 ? 1 : info.channel;
    p[1] = 1;
    WriteLe32(p + 2, 0);
    WriteLe32(p + 6, static_cast<uint32_t>(s));
    p[10] = info.stream;
    ok = DeviceRequest(d, s, 4, 1, p, 11, info.stream != 0);
  }
  if (!ok) {
    SocketClose(s);
    return 0;
  }
  *socket = s;
  return 1;
}

bool IsLiveView(DeviceObject* d, StreamHandle* h) {
  return IsHandleValid(d, kHandleLiveView, h) != 0;  // 2003 when not
}

}  // namespace

uint32_t GetLocalIP(DeviceObject* d, char* text) {
  const uint32_t addr = SocketLocalAddress(d->notifySocket);
  // The first octet is taken from the top byte of addr.
  std::snprintf(text, 16, "%d.%d.%d.%d", static_cast<int>(addr >> 24), static_cast<int>((addr >> 16) & 0xFF),
                static_cast<int>((addr >> 8) & 0xFF), static_cast<int>(addr & 0xFF));
  SdkLog(kLogUdpSetup, "GetLocalIP(%s) return %d\n", text, static_cast<int>(addr));
  return addr;
}

int OpenLiveStream(DeviceObject* d, const PreviewInfo& info, int* socket, int* port) {
  *socket = 0;
  *port = 0;
  if (info.link == 1) return OpenUdp(d, info, socket, port);
  if (info.link == 0) return OpenTcp(d, info, socket);
  SetLastError(kErrNotSupport);
  return 0;
}

void ReleaseLiveViewPort(StreamHandle* h, const char* failFormat) {
  const int port = StreamHandleGetUdpPort(h);
  if (port == 0) return;  // given back already (a cut)
  if (!udpPortPool().Give(port)) SdkLog(kLogError, failFormat, port);
  StreamHandleSetUdpPort(h, 0);
}

StreamHandle* StartRealPlay(DeviceObject* d, PreviewInfo* info, int dataType, RealDataCallBack callback, void* user) {
  if (info == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  // Dev61 refuses a second live view before it looks at the link.
  if (IsDev61(d) && GetHandleCount(d, kHandleLiveView) > 0) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  if (info->link != 0 && info->link != 1) {
    SetLastError(kErrNotSupport);
    return nullptr;
  }
  int s = 0, port = 0;
  if (!OpenLiveStream(d, *info, &s, &port)) return nullptr;
  const bool udp = info->link == 1;
  // The handle keeps the whole 36-byte request for the reconnect. The device address is given only
  // for UDP.
  StreamHandle* h = StreamHandleCreate(d, d->familyCode, s, reinterpret_cast<const uint8_t*>(info),
                                       sizeof(PreviewInfo), info->link, dataType, callback, user, 0,
                                       udp ? d->address : nullptr);
  // The device is already streaming here, so it is told to stop before the socket closes and the
  // port returns.
  if (h == nullptr) {
    if (udp)
      SendUdpStop(d, s);
    else
      SendTcpStop(d, s);
    SocketClose(s);
    if (udp) udpPortPool().Give(port);
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  if (udp) {
    // Storing the port in the handle makes every later release go through ReleaseLiveViewPort.
    StreamHandleSetUdpPort(h, port);
    SdkLog(kLogUdpSetup, "Start udp stream(port=%d)\n", port);
  }
  if (!AddHandle(d, kHandleLiveView, h)) {
    if (udp) ReleaseLiveViewPort(h, "StopRealPlay getUdpPort[%d] fail\n");
    StreamHandleDestroy(h);
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return h;
}

int StopRealPlay(DeviceObject* d, StreamHandle* h, int tellDevice) {
  if (!IsLiveView(d, h)) return 0;
  const int s = StreamHandleSocket(h);
  // tellDevice is 0 from a cut or a logout without request. In that case the handle is only
  // released locally.
  if (h->link == 1) {
    if (tellDevice && !SendUdpStop(d, s)) SdkLog(kLogError, "StopRealPlay fail[udp], %d\n", GetLastError());
    if (d->familyCode == kFamilyDev62) SdkLog(kLogUdpSetup, "StopRealPlay(UDP-%d)\n", StreamHandleGetUdpPort(h));
    ReleaseLiveViewPort(h, "StopRealPlay getUdpPort[%d] fail\n");
  } else if (h->link == 0) {
    if (tellDevice && !SendTcpStop(d, s)) SdkLog(kLogError, "StopRealPlay fail[tcp], %d\n", GetLastError());
  } else {
    // An unknown link sets 2005 only for non-Dev61 devices and leaves the handle listed.
    if (!IsDev61(d)) SetLastError(kErrNotSupport);
    return 0;
  }
  RemoveHandle(d, kHandleLiveView, h);
  StreamHandleDestroy(h);
  return 1;
}

int SetRealDataCallBack(DeviceObject* d, StreamHandle* h, int dataType, RealDataCallBack callback, void* user) {
  if (!IsLiveView(d, h)) return 0;
  return StreamHandleSetCallback(h, dataType, callback, user);
}

int SetRealPlayOption(DeviceObject* d, StreamHandle* h, int value) {
  if (!IsLiveView(d, h)) return 0;
  int ok;
  if (IsDev61(d)) {
    // Dev61 uses 6/13 to switch on and 6/15 to switch off. The others send the socket and a 0/1
    // byte as 4/15.
    ok = DeviceRequest(d, d->commandSocket, 6, value != 0 ? 13 : 15, nullptr, 0, true);
  } else {
    uint8_t p[5];
    WriteLe32(p, static_cast<uint32_t>(StreamHandleSocket(h)));
    p[4] = value != 0 ? 1 : 0;
    ok = DeviceRequest(d, d->commandSocket, 4, 15, p, 5, true);
  }
  // Stored only on success, so the reconnect reapplies the last accepted value.
  if (ok) d->liveViewOption = value;
  return ok;
}

int GetRealPlayOption(DeviceObject* d, StreamHandle* h, int* out) {
  if (out == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  int want;
  // Dev61 ignores the handle and expects a 1-byte reply. The others expect 5 bytes with the flag
  // last, as reply[4].
  if (IsDev61(d)) {
    if (!DeviceRequest(d, d->commandSocket, 6, 19, nullptr, 0, true, reply, &n)) return 0;
    want = 1;
  } else {
    // The request names the stream by its socket: only a listed handle is read.
    if (!IsLiveView(d, h)) return 0;
    uint8_t p[4];
    WriteLe32(p, static_cast<uint32_t>(StreamHandleSocket(h)));
    if (!DeviceRequest(d, d->commandSocket, 4, 17, p, 4, true, reply, &n)) return 0;
    want = 5;
  }
  if (n != want) {
    SetLastError(kErrPacketSize);
    return 0;
  }
  *out = reply[want - 1] != 0 ? 1 : 0;
  // Any non-zero flag reads as 1 and becomes the value the reconnect reapplies.
  d->liveViewOption = *out;
  return 1;
}

int MakeKeyFrame(DeviceObject* d, uint8_t channel, uint8_t stream) {
  // Dev61 sends 4/29 without channel or stream; the others send 2/47 with both bytes.
  if (IsDev61(d)) return DeviceRequest(d, d->commandSocket, 4, 29, nullptr, 0, true);
  const uint8_t p[2] = {channel, stream};
  return DeviceRequest(d, d->commandSocket, 2, 47, p, 2, true);
}

}  // namespace devnet
