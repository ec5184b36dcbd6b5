/*
 * Carries a device object through its connection life. CompleteLogin runs on a command socket that
 * must already be open: it opens the notify and heartbeat connections, then reads the time zone
 * and the capacity. Logout stops every handle kind before releasing the three sockets, because the
 * stop requests travel on the command socket. ConnectCut closes the sockets but keeps live-view,
 * serial and some talk handles listed. ConnectCut2 then opens and probes a new command socket,
 * reruns CompleteLogin on the object's stored fields and reopens each kept handle. cutFlag marks
 * the outcome: 0 after a full login, 1 after a failed reconnect.
 */
#include "DEV_Net_SDK/LinkOps.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/DeviceStorage.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/LogSearch.h"
#include "DEV_Net_SDK/Playback.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/SearchHandle.h"
#include "DEV_Net_SDK/SerialChannel.h"
#include "DEV_Net_SDK/Sockets.h"
#include "DEV_Net_SDK/StreamHandle.h"
#include "DEV_Net_SDK/TalkChannel.h"

namespace devnet {
namespace {

// Time zone index used when the device's reply is missing or is not exactly 4 bytes.
constexpr int kDefaultTimeZone = 14;

// strnlen reads at most max + 1 characters, so an unterminated text is caught without overrunning
// it. Null counts as not too long, which is what lets localIp be null; with max 15, a 16-character
// address is refused.
bool TooLong(const char* text, size_t max) { return text != nullptr && strnlen(text, max + 1) > max; }

template <class T>
std::vector<T*> HandlesOf(DeviceObject* d, int kind) {
  // Returns a snapshot of the kind's list, or an empty vector when the list was never created.
  LockedList* list = d->handleLists[static_cast<size_t>(kind)];
  return list != nullptr ? list->SnapshotAs<T>() : std::vector<T*>{};
}

// Releases the list of a kind whose handles this build cannot open (it is empty).
void ReleaseEmptyList(DeviceObject* d, int kind) {
  LockedList*& list = d->handleLists[static_cast<size_t>(kind)];
  // A list that still holds handles is left in place.
  if (list != nullptr && list->Count() == 0) {
    LockedList::Destroy(list, false);
    list = nullptr;
  }
}

// The probe reply each family must give: Dev61 exactly one byte equal to 1, Dev81 nothing or one
// byte 7, every other family nothing or one byte 8.
bool ProbeAccepted(int family, const uint8_t* reply, int n) {
  if (family == kFamilyDev61) return n == 1 && reply[0] == 1;
  if (family == kFamilyDev81) return n == 0 || (n == 1 && reply[0] == 7);
  return n == 0 || (n == 1 && reply[0] == 8);
}

}  // namespace

uint32_t BcdDateToValue(uint32_t bcd) {
  auto nib = [bcd](int i) { return (bcd >> (4 * i)) & 0xF; };
  // Example: 0x00120304 gives year 12, month 3 and day 4, hence 12 * 65536 + 3 * 256 + 4 = 787204.
  const uint32_t year = nib(7) * 1000 + nib(6) * 100 + nib(5) * 10 + nib(4);
  const uint32_t month = nib(3) * 10 + nib(2);
  const uint32_t day = nib(1) * 10 + nib(0);
  return year * 65536 + month * 256 + day;
}

int ParseCapacityReply(int family, const uint8_t* p, int length, DeviceCapacity* out) {
  // Zeroing first means a refused length leaves out all zero, and fields absent from a family's
  // reply stay 0.
  std::memset(out, 0, sizeof *out);
  if (family == kFamilyDev61) {
    if (length != 68) return 0;
    // In the Dev61 layout, bytes 32 to 47 are skipped. One version word and one raw build date
    // fill both the firmware and software fields, and no BCD conversion is applied.
    std::memcpy(out->chSerialNum, p, 32);
    out->dwHWVersion = ReadLe32(p + 48);
    out->dwFWVersion = out->dwSWVersion = ReadLe32(p + 52);
    out->dwFWBuildDate = out->dwSWBuildDate = ReadLe32(p + 56);
    out->btVideoInNum = p[60];
    out->btAudioInNum = p[61];
    out->btAlarmInNum = p[62];
    out->btAlarmOutNum = p[63];
    out->btTalkPortNum = p[64];
    out->btRS232Num = p[65];
    out->btRS485Num = p[66];
    out->btStorageNum = p[67];
  } else {
    if (length != 74) return 0;
    // In the Dev62/Dev81 layout, byte 32 and bytes 60 to 61 are skipped, and both build dates are
    // converted from BCD.
    std::memcpy(out->chSerialNum, p, 32);
    out->dwHWVersion = ReadLe32(p + 33);
    out->dwFWVersion = ReadLe32(p + 37);
    out->dwFWBuildDate = BcdDateToValue(ReadLe32(p + 41));
    out->dwSWVersion = ReadLe32(p + 45);
    out->dwSWBuildDate = BcdDateToValue(ReadLe32(p + 49));
    out->btVideoInNum = p[53];
    out->btAudioInNum = p[54];
    out->btAlarmInNum = p[55];
    out->btAlarmOutNum = p[56];
    out->btTalkPortNum = p[57];
    out->btRS232Num = p[58];
    out->btRS485Num = p[59];
    out->btStorageNum = p[62];
  }
  // These three fields do not come from the reply: every family gets its family code, no network
  // ports and one channel.
  out->btDevType = static_cast<uint8_t>(family);
  out->btNetWorkPortNum = 0;
  out->btChannelNum = 1;
  return 1;
}

DeviceObject* CompleteLogin(DeviceObject* d, const char* ip, uint16_t port, const char* user, const char* password,
                            const char* localIp, uint16_t localPort, DeviceCapacity* capacity) {
  // Over-long texts cannot be stored (nor sent as they are): refused before any network.
  if (ip == nullptr || user == nullptr || password == nullptr || TooLong(ip, 15) || TooLong(user, 31) ||
      TooLong(password, 31) || TooLong(localIp, 15)) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  // The arguments may be the object's own fields (the reconnect): copy through locals.
  char a[16], u[32], pw[32], l[16];
  CopyTextField(a, sizeof a, ip);
  CopyTextField(u, sizeof u, user);
  CopyTextField(pw, sizeof pw, password);
  CopyTextField(l, sizeof l, localIp);
  // The object's fields are written only after all four copies are made, so a reconnect passing
  // those same fields reads them intact.
  std::memcpy(d->address, a, sizeof a);
  std::memcpy(d->user, u, sizeof u);
  std::memcpy(d->password, pw, sizeof pw);
  std::memcpy(d->localAddress, l, sizeof l);
  // Wipes the stack copy once the password lives in the object.
  explicit_bzero(pw, sizeof pw);
  d->port = port;
  d->localPort = localPort;
  const bool dev61 = IsDev61(d);
  const char* bind = d->localAddress[0] != '\0' ? d->localAddress : nullptr;

  // The notify connection comes first. Its local address later decides the UDP source address in
  // GetLocalIP.
  d->notifySocket = TCPSocketCreate(d->address, d->port, bind, d->localPort);
  if (d->notifySocket < 0) {
    SdkLog(kLogError, "notify socket create fail, %d\n", GetLastError());
    d->notifySocket = -1;
    return nullptr;
  }
  // On a failed notify request only the notify socket is released. The command socket is left for
  // the caller.
  if (!DeviceRequest(d, d->notifySocket, dev61 ? 17 : 7, 1, nullptr, 0, true)) {
    SdkLog(kLogError, "notify request fail, %d\n", GetLastError());
    SocketRelease(d->notifySocket);
    return nullptr;
  }
  d->heartbeatSocket = TCPSocketCreate(d->address, d->port, bind, d->localPort);
  if (d->heartbeatSocket < 0) {
    SdkLog(kLogError, "heard socket create fail, %d\n", GetLastError());
    d->heartbeatSocket = -1;
    SocketRelease(d->notifySocket);
    return nullptr;
  }
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  // A failed or malformed time-zone reply is not fatal: the default index is stored and login goes
  // on.
  if (DeviceRequest(d, d->commandSocket, dev61 ? 16 : 3, dev61 ? 11 : 23, nullptr, 0, true, reply, &n)) {
    if (n == 4) {
      d->timeZoneIndex = static_cast<int32_t>(ReadLe32(reply));
    } else {
      d->timeZoneIndex = kDefaultTimeZone;
      SdkLog(kLogError, "GetTimeZone packet len is error\n");
    }
  } else {
    d->timeZoneIndex = kDefaultTimeZone;
    SdkLog(kLogError, "GetTimeZone fail, %d\n", GetLastError());
  }
  // In the reconnect, capacity is &d->capacity, so this zeroes the object's own copy, which is
  // refilled only on success.
  if (capacity != nullptr) std::memset(capacity, 0, sizeof *capacity);
  // A failed capacity read is fatal and releases both sockets opened here.
  if (!DeviceRequest(d, d->commandSocket, dev61 ? 16 : 3, dev61 ? 1 : 11, nullptr, 0, true, reply, &n)) {
    SdkLog(kLogError, "get capacity fail, %d\n", GetLastError());
    SocketRelease(d->notifySocket);
    SocketRelease(d->heartbeatSocket);
    return nullptr;
  }
  DeviceCapacity parsed;
  if (!ParseCapacityReply(d->familyCode, reply, n, &parsed)) {
    SdkLog(kLogError, "get capacity fail, recv packet size is error\n");
    SetLastError(kErrPacketSize);
    SocketRelease(d->notifySocket);
    SocketRelease(d->heartbeatSocket);
    return nullptr;
  }
  d->capacity = parsed;
  // The copy is skipped when the caller's struct is the object's own.
  if (capacity != nullptr && capacity != &d->capacity) *capacity = parsed;
  d->cutFlag = 0;
  return d;
}

// Dev61 uses 16/27 and the others use 7/3, waiting for the reply. HeartbeatSend sends the same
// request without waiting. HeartbeatWait only reads the reply of an earlier send, with the
// configured reply timeout.
int Heartbeat(DeviceObject* d) {
  return DeviceRequest(d, d->heartbeatSocket, IsDev61(d) ? 16 : 7, IsDev61(d) ? 27 : 3, nullptr, 0, true);
}

int HeartbeatSend(DeviceObject* d) {
  return DeviceRequest(d, d->heartbeatSocket, IsDev61(d) ? 16 : 7, IsDev61(d) ? 27 : 3, nullptr, 0, false);
}

int HeartbeatWait(DeviceObject* d) {
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  return SendCommand(d->familyCode, d->heartbeatSocket, 1, kCmdWait, d->user, d->password, IsDev61(d) ? 16 : 7,
                     IsDev61(d) ? 27 : 3, 0, 0, reply, &n, nullptr,
                     sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed), true);
}

int Logout(DeviceObject* d, int sendRequest) {
  // The logout request is sent only when asked, and its result is ignored: the handles are torn
  // down either way.
  if (sendRequest) DeviceRequest(d, d->commandSocket, 1, 3, nullptr, 0, true);
  // Kinds 1 to 8, then 10 to 13, each stopped with its own stop operation.
  for (int kind = kHandleKindFirst; kind <= kHandleKindLast; ++kind) {
    if (kind == kHandleUnused9) continue;
    LockedList* list = d->handleLists[static_cast<size_t>(kind)];
    if (list == nullptr) continue;
    {
      // The list stays locked while its handles stop. Iterating a snapshot keeps the loop valid
      // when a stop removes the handle from the list.
      std::lock_guard<LockedList> g(*list);
      if (kind == kHandleLiveView)
        for (StreamHandle* h : list->SnapshotAs<StreamHandle>()) StopRealPlay(d, h, sendRequest);
      else if (kind == kHandleSerial)
        for (SerialHandle* h : list->SnapshotAs<SerialHandle>()) EndSerial(d, h, sendRequest);
      else if (IsStoredMediaKind(kind))
        StopStoredMediaHandles(d, kind, sendRequest);
      else if (kind == kHandlePlayback)
        PlaybackStopAll(d, sendRequest);
      else if (kind == kHandleTalk)
        TalkStopAll(d, sendRequest);
      else if (kind == kHandleLogSearch)
        LogSearchCloseAll(d);
      else if (kind == kHandleStorageOp || kind == kHandleUpgrade)
        StopStorageHandles(d, kind, sendRequest);
    }
    // Every handle this build opens went through its stop; the list itself goes.
    LockedList::Destroy(d->handleLists[static_cast<size_t>(kind)], false);
    // Clearing the slot lets later code tell that this kind has no list.
    d->handleLists[static_cast<size_t>(kind)] = nullptr;
  }
  // The sockets go last because the stop requests above need the command socket.
  SocketRelease(d->commandSocket);
  SocketRelease(d->notifySocket);
  SocketRelease(d->heartbeatSocket);
  return 1;
}

// Live views stay listed with their stored PreviewInfo so ConnectCut2 can reopen them. Only their
// UDP port and stream socket are given up here.
int ConnectCut(DeviceObject* d) {
  if (LockedList* list = d->handleLists[kHandleLiveView]) {
    std::lock_guard<LockedList> g(*list);
    for (StreamHandle* h : list->SnapshotAs<StreamHandle>()) {
      // ReleaseLiveViewPort clears the port in the handle, so a later stop does not give the same
      // port back twice.
      if (h->link == 1) ReleaseLiveViewPort(h, "ConnectCut StopRealPlay getUdpPort[%d] fail\n");
      StreamHandleCloseSocket(h);
    }
  }
  // Passing 0 sends no stop requests, since the connection is treated as gone.
  for (int kind : {kHandleShotStream, kHandleRecordSearch, kHandleRecordDownload, kHandlePictureSearch,
                   kHandlePictureDownload})
    StopStoredMediaHandles(d, kind, 0);
  StopStorageAndUpgrades(d, 0);
  // Playbacks stop and log searches close; talk channels kept across the cut lose their sockets,
  // the others stop.
  PlaybackStopAll(d, 0);
  LogSearchCloseAll(d);
  TalkCut(d);
  // Only the lists left empty are freed. The live-view, talk and serial lists are not touched
  // here.
  for (int kind : {kHandleShotStream, kHandlePlayback, kHandleRecordSearch, kHandleRecordDownload,
                   kHandlePictureSearch, kHandlePictureDownload, kHandleLogSearch, kHandleStorageOp, kHandleUpgrade})
    ReleaseEmptyList(d, kind);
  if (LockedList* list = d->handleLists[kHandleSerial]) {
    std::lock_guard<LockedList> g(*list);
    for (SerialHandle* h : list->SnapshotAs<SerialHandle>()) {
      // Serial handles marked to survive lose only their connection; the rest end.
      if (h->keepAcrossCut)
        SerialCloseForCut(h);
      else
        EndSerial(d, h, 0);
    }
  }
  SocketRelease(d->commandSocket);
  SocketRelease(d->notifySocket);
  SocketRelease(d->heartbeatSocket);
  return 1;
}

int ConnectCut2(DeviceObject* d) {
  const char* bind = d->localAddress[0] != '\0' ? d->localAddress : nullptr;
  const int s = TCPSocketCreate(d->address, d->port, bind, d->localPort);
  if (s < 0) return 0;
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  // The probe sends 1/1 on the new socket with the probe family's framing. The socket is closed
  // unless the reply passes ProbeAccepted for the device's own family.
  if (!SendCommand(kFamilyProbe, s, 1, kCmdSend | kCmdWait, d->user, d->password, 1, 1, 0, 0, reply, &n, nullptr,
                   sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed), true) ||
      !ProbeAccepted(d->familyCode, reply, n)) {
    SocketClose(s);
    return 0;
  }
  SocketRelease(d->commandSocket);  // -1 after the cut; nothing to close
  d->commandSocket = s;
  // Used once CompleteLogin has succeeded: it logs, cuts everything again and marks the device
  // cut, so a partial restore is never left live.
  auto fail = [d] {
    SdkLog(kLogReconnect, "%s_ConnectCut2().........\n", FamilyName(d->familyCode));
    ConnectCut(d);
    d->cutFlag = 1;  // a failed reconnect never leaves the device looking live
    return 0;
  };
  // The object's own fields are passed in. CompleteLogin copies them through locals before
  // overwriting. On failure, ConnectCut also releases the new command socket.
  if (CompleteLogin(d, d->address, d->port, d->user, d->password, d->localAddress, d->localPort, &d->capacity) ==
      nullptr) {
    ConnectCut(d);
    d->cutFlag = 1;
    return 0;
  }
  if (LockedList* list = d->handleLists[kHandleLiveView]) {
    std::lock_guard<LockedList> g(*list);
    for (StreamHandle* h : list->SnapshotAs<StreamHandle>()) {
      int infoLength = 0;
      const uint8_t* ci = StreamHandleClientInfo(h, &infoLength);
      // Handles without a full PreviewInfo copy are skipped and stay listed without a socket.
      if (ci == nullptr || infoLength < static_cast<int>(sizeof(PreviewInfo))) continue;
      PreviewInfo info;
      std::memcpy(&info, ci, sizeof info);
      int sock = 0, port = 0;
      // The same request is reopened. The new socket replaces the one closed at the cut, and a UDP
      // handle gets its new pool port.
      if (!OpenLiveStream(d, info, &sock, &port)) return fail();
      StreamHandleReplaceSocket(h, sock);
      if (port != 0) StreamHandleSetUdpPort(h, port);
      // A non-zero option stored by the last successful set or read is applied again to each
      // reopened stream.
      if (d->liveViewOption != 0 && !SetRealPlayOption(d, h, d->liveViewOption)) return fail();
    }
  }
  if (!TalkRestore(d)) return fail();
  if (LockedList* list = d->handleLists[kHandleSerial]) {
    std::lock_guard<LockedList> g(*list);
    for (SerialHandle* h : list->SnapshotAs<SerialHandle>())
      if (!SerialRestore(d, h)) return fail();
  }
  return 1;
}

}  // namespace devnet
