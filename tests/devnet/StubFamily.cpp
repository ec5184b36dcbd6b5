/*
 * Implements the operation slots of a stub family over real SDK sockets and counts each slot call
 * in the process-wide StubStats. CompleteLogin fills the device fields and opens the notify and
 * heartbeat connections; the other slots send their requests through SendCommand. Live-view
 * handles are FakeStream objects cast to StreamHandle and tracked in the device's live-view list,
 * so StopRealPlay and StopAllLiveViews delete them. Create fills the slot table of a new
 * DeviceObject, and the three family constructors differ only in the family code.
 */
#include "tests/devnet/StubFamily.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet_test {
namespace {

using devnet::DeviceObject;

struct FakeStream {
  int id = 0;
};

// The timeout is read on every request, so a test that changes replyTimeoutMs takes effect at
// once.
int Timeout() { return devnet::sdkSettings().replyTimeoutMs.load(); }

// Sends a request with the send and wait flags, the device's user and password, and no payload.
// The reply is discarded and only the success result is returned.
int Transact(DeviceObject* d, int socket, uint8_t cls, uint8_t sub) {
  uint8_t reply[4096];
  int len = 0;
  return devnet::SendCommand(d->familyCode, socket, 1, devnet::kCmdSend | devnet::kCmdWait, d->user, d->password, cls,
                             sub, 0, 0, reply, &len, nullptr, Timeout(), true);
}

bool Dev61(DeviceObject* d) { return d->familyCode == devnet::kFamilyDev61; }

// Iterates a snapshot, so removing handles inside the loop does not disturb the walk. With tell
// set and a command socket open, one stop request goes out per handle. Each handle is removed and
// then deleted as the FakeStream it really is.
void StopAllLiveViews(DeviceObject* d, int tell) {
  devnet::LockedList*& list = d->handleLists[devnet::kHandleLiveView];
  if (list == nullptr) return;
  for (void* h : list->Snapshot()) {
    if (tell && d->commandSocket > 0) Transact(d, d->commandSocket, Dev61(d) ? 6 : 4, Dev61(d) ? 7 : 3);
    list->Remove(h, false);
    delete static_cast<FakeStream*>(h);
  }
}

DeviceObject* CompleteLogin(DeviceObject* d, const char* ip, uint16_t port, const char* user, const char* password,
                            const char* localIp, uint16_t localPort, devnet::DeviceCapacity* capacity) {
  // Lets a test force a login failure with last error 7 before any field or socket is touched.
  if (stubStats().failCompleteLogin) {
    devnet::SetLastError(7);
    return nullptr;
  }
  devnet::CopyTextField(d->address, sizeof d->address, ip);
  devnet::CopyTextField(d->user, sizeof d->user, user);
  devnet::CopyTextField(d->password, sizeof d->password, password);
  devnet::CopyTextField(d->localAddress, sizeof d->localAddress, localIp);
  d->port = port;
  d->localPort = localPort;
  d->notifySocket = devnet::TCPSocketCreate(ip, port, localIp, localPort);
  // The notify connection must both open and have its request accepted; otherwise it is released
  // before returning null.
  if (d->notifySocket < 0 || !Transact(d, d->notifySocket, Dev61(d) ? 17 : 7, 1)) {
    devnet::SocketRelease(d->notifySocket);
    return nullptr;
  }
  d->heartbeatSocket = devnet::TCPSocketCreate(ip, port, localIp, localPort);
  // Releases the notify socket on this path too, so a failed heartbeat connection leaves neither
  // socket open.
  if (d->heartbeatSocket < 0) {
    devnet::SocketRelease(d->notifySocket);
    return nullptr;
  }
  // The capacity is zeroed except for the device type, which is set to the family code, and a copy
  // is kept in the device.
  std::memset(capacity, 0, sizeof *capacity);
  capacity->btDevType = static_cast<uint8_t>(d->familyCode);
  d->capacity = *capacity;
  d->cutFlag = 0;
  return d;
}

int Heartbeat(DeviceObject* d) {
  ++stubStats().heartbeats;
  return Transact(d, d->heartbeatSocket, Dev61(d) ? 16 : 7, Dev61(d) ? 27 : 3);
}

int Logout(DeviceObject* d, int send) {
  // Telling and local logouts are counted apart, and only a telling one sends request 1/3. Live
  // views are then dropped without stop requests, before the three sockets are released.
  ++(send ? stubStats().logoutsTelling : stubStats().logoutsLocal);
  if (send) Transact(d, d->commandSocket, 1, 3);
  StopAllLiveViews(d, 0);
  devnet::SocketRelease(d->commandSocket);
  devnet::SocketRelease(d->notifySocket);
  devnet::SocketRelease(d->heartbeatSocket);
  return 1;
}

int ConnectCut(DeviceObject* d) {
  ++stubStats().connectCuts;
  devnet::SocketRelease(d->commandSocket);
  devnet::SocketRelease(d->notifySocket);
  devnet::SocketRelease(d->heartbeatSocket);
  return 1;
}

// Opens a fresh command connection to the stored address, logs in with the probe family, keeps the
// socket and reruns CompleteLogin. The user and password are copied first because CompleteLogin
// writes into d->user and d->password from its arguments, which would otherwise be those same
// buffers.
int ConnectCut2(DeviceObject* d) {
  ++stubStats().connectCut2s;
  int fd = devnet::TCPSocketCreate(d->address, d->port, d->localAddress, d->localPort);
  if (fd < 0) return 0;
  uint8_t reply[4096];
  int len = 0;
  if (!devnet::SendCommand(devnet::kFamilyProbe, fd, 1, 3, d->user, d->password, 1, 1, 0, 0, reply, &len, nullptr,
                           Timeout(), true)) {
    devnet::SocketClose(fd);
    return 0;
  }
  d->commandSocket = fd;
  devnet::DeviceCapacity cap{};
  char user[32], password[32];
  std::memcpy(user, d->user, sizeof user);
  std::memcpy(password, d->password, sizeof password);
  if (CompleteLogin(d, d->address, d->port, user, password, d->localAddress, d->localPort, &cap) == nullptr) {
    // ConnectCut releases all three sockets, including the command socket just stored.
    ConnectCut(d);
    return 0;
  }
  return 1;
}

devnet::StreamHandle* StartRealPlay(DeviceObject* d, devnet::PreviewInfo*, int, devnet::RealDataCallBack, void*) {
  auto* h = NewFakeStream();
  devnet::AddHandle(d, devnet::kHandleLiveView, h);
  return h;
}

int StopRealPlay(DeviceObject* d, devnet::StreamHandle* h, int tell) {
  // A handle not in the live-view list returns 0 before anything is counted, sent or deleted.
  if (!devnet::IsHandleValid(d, devnet::kHandleLiveView, h)) return 0;
  ++(tell ? stubStats().stopsTelling : stubStats().stopsLocal);
  if (tell) Transact(d, d->commandSocket, Dev61(d) ? 6 : 4, Dev61(d) ? 7 : 3);
  devnet::RemoveHandle(d, devnet::kHandleLiveView, h);
  delete reinterpret_cast<FakeStream*>(h);
  return 1;
}

int MakeKeyFrame(DeviceObject* d, uint8_t, uint8_t) { return Transact(d, d->commandSocket, Dev61(d) ? 4 : 2, Dev61(d) ? 29 : 47); }

// If NewDeviceObject fails, null is returned and nothing is counted. kOpSaveConfig gets the
// library's stub, and any slot not set here stays empty.
DeviceObject* Create(int family) {
  DeviceObject* d = devnet::NewDeviceObject(family);
  if (d == nullptr) return nullptr;
  ++stubStats().constructed;
  stubStats().lastFamily = family;
  d->ops.Set<devnet::kOpConnectCut>(ConnectCut);
  d->ops.Set<devnet::kOpConnectCut2>(ConnectCut2);
  d->ops.Set<devnet::kOpIsHandleValid>(devnet::IsHandleValid);
  d->ops.Set<devnet::kOpGetHandleCount>(devnet::GetHandleCount);
  d->ops.Set<devnet::kOpHeartbeat>(Heartbeat);
  d->ops.Set<devnet::kOpCompleteLogin>(CompleteLogin);
  d->ops.Set<devnet::kOpLogout>(Logout);
  d->ops.Set<devnet::kOpStartRealPlay>(StartRealPlay);
  d->ops.Set<devnet::kOpStopRealPlay>(StopRealPlay);
  d->ops.Set<devnet::kOpMakeKeyFrame>(MakeKeyFrame);
  d->ops.SetStub<devnet::kOpSaveConfig>();
  return d;
}

DeviceObject* Create61() { return Create(devnet::kFamilyDev61); }
DeviceObject* Create62() { return Create(devnet::kFamilyDev62); }
DeviceObject* Create81() { return Create(devnet::kFamilyDev81); }

}  // namespace

StubStats& stubStats() {
  static StubStats s;
  return s;
}

// failCompleteLogin is cleared along with the counters, so a forced failure does not reach the
// next test.
void ResetStubStats() {
  StubStats& s = stubStats();
  for (std::atomic<int>* a : {&s.constructed, &s.heartbeats, &s.connectCuts, &s.connectCut2s, &s.logoutsTelling,
                              &s.logoutsLocal, &s.stopsTelling, &s.stopsLocal, &s.lastFamily, &s.failCompleteLogin})
    *a = 0;
}

devnet::DeviceConstructors StubConstructors() { return devnet::DeviceConstructors{Create61, Create62, Create81}; }

devnet::StreamHandle* NewFakeStream() { return reinterpret_cast<devnet::StreamHandle*>(new FakeStream()); }

}  // namespace devnet_test
