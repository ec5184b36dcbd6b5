#include "DEV_Net_SDK/DeviceManager.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/NotifyMessage.h"
#include "DEV_Net_SDK/NotifyPacket.h"
#include "DEV_Net_SDK/SdkClock.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/SerialChannel.h"
#include "DEV_Net_SDK/SerialHandleTable.h"
#include "DEV_Net_SDK/SerialStopScope.h"
#include "DEV_Net_SDK/Sockets.h"
#include "DEV_Net_SDK/StreamContext.h"

namespace devnet {
namespace {

constexpr uint32_t kHeartbeatFailuresBeforeCut = 4;
constexpr int kIdleSleepMs = 10;
constexpr int kProbeReplyCapacity = 4096;
constexpr int kMaxAddressChars = 15;
constexpr int kMaxCredentialChars = 31;

bool TooLong(const char* text, size_t max) { return text != nullptr && strnlen(text, max + 1) > max; }

bool CutsTheLink(uint8_t code) {
  return code == 2 || code == 4 || code == 5 || code == 6 || code == 7 || code == 14;
}

bool LogsOut(uint8_t code) { return code == 1 || code == 9; }

// A refusal after the checks: the lock is released before the error is set. False for error 0.
template <class Lock>
bool Refused(Lock& lock, int error) {
  if (error == 0) return false;
  lock.unlock();
  SetLastError(error);
  return true;
}

// Inside a real-data callback, which runs with the stream list held, every operation that takes
// the device list is refused (2004): a holder of the device list may be waiting for the stream
// list (a stream's stop, a cut, a reconnect).
bool RefusedInRealDataCallback() {
  if (!InRealDataCallback()) return false;
  SetLastError(kErrIllegalParameter);
  return true;
}

// The peer has closed the connection (and nothing is left to read).
bool PeerClosed(int fd) {
  uint8_t b;
  ssize_t r = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0;
}

}  // namespace

DeviceManager* DeviceManager::Create(const DeviceConstructors& constructors) {
  LockedList* devices = LockedList::Create();
  if (devices == nullptr) return nullptr;
  DeviceManager* m = new (std::nothrow) DeviceManager(constructors, devices);
  if (m == nullptr) LockedList::Destroy(devices, false);
  return m;
}

DeviceManager::DeviceManager(const DeviceConstructors& constructors, LockedList* devices)
    : constructors_(constructors), devices_(devices) {}

DeviceManager::~DeviceManager() {
  heartbeat_.running = 0;
  notify_.running = 0;
  reconnect_.running = 0;
  for (Worker* w : {&heartbeat_, &notify_, &reconnect_})
    if (w->thread.joinable()) w->thread.join();
  {
    // Serial receive threads are joined once the list is unlocked, and every serial callback call
    // left running by an earlier stop that did not wait has returned before the manager goes.
    SerialStopScope waits(SerialStopScope::kAndEarlierCalls);
    std::lock_guard<LockedList> g(*devices_);
    for (DeviceObject* d : devices_->SnapshotAs<DeviceObject>()) Release(d);
  }
  LockedList::Destroy(devices_, false);
}

void DeviceManager::Start(Worker& worker, void (DeviceManager::*loop)()) {
  worker.running = 1;
  try {
    worker.thread = std::thread(loop, this);
  } catch (const std::system_error&) {
    worker.running = 0;
  }
}

int DeviceManager::Init() {
  Start(heartbeat_, &DeviceManager::HeartbeatThread);
  Start(notify_, &DeviceManager::NotifyThread);
  Start(reconnect_, &DeviceManager::ReconnectThread);
  return 1;
}

int DeviceManager::SetHeartbeatInterval(int ms) {
  if (ms == 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  sdkSettings().heartbeatIntervalMs = ms;
  return 1;
}

int DeviceManager::SetNotifyCallBack(NotifyCallBack callback, void* user) {
  if (RefusedInRealDataCallback()) return 0;
  std::lock_guard<LockedList> g(*devices_);
  callback_ = callback;
  callbackUser_ = user;
  for (DeviceObject* d : devices_->SnapshotAs<DeviceObject>()) {
    d->notifyCallback = callback;
    d->notifyUser = user;
  }
  return 1;
}

DeviceObject* DeviceManager::Login(const char* ip, uint16_t port, const char* user, const char* password,
                                   const char* localIp, uint16_t localPort, DeviceCapacity* capacity) {
  if (RefusedInRealDataCallback()) return nullptr;
  if (ip == nullptr || user == nullptr || password == nullptr || capacity == nullptr || ip[0] == '\0' ||
      user[0] == '\0' || password[0] == '\0' || TooLong(ip, kMaxAddressChars) || TooLong(localIp, kMaxAddressChars) ||
      TooLong(user, kMaxCredentialChars) || TooLong(password, kMaxCredentialChars)) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }

  int fd = TCPSocketCreate(ip, port, localIp, localPort);
  if (fd < 0) {
    SdkLog(kLogError, "login fail, %d\n", GetLastError());
    return nullptr;
  }
  uint8_t reply[kProbeReplyCapacity] = {};
  int replyLength = 0;
  if (!SendCommand(kFamilyProbe, fd, 1, kCmdSend | kCmdWait, user, password, 1, 1, 0, 0, reply, &replyLength,
                   nullptr, sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed), true)) {
    SdkLog(kLogError, "login fail, %d\n", GetLastError());
    SocketClose(fd);
    return nullptr;
  }

  int family = 0;
  if (replyLength == 0) {
    family = kFamilyDev62;
  } else if (replyLength == 1 && (reply[0] == kFamilyDev62 || reply[0] == kFamilyDev61 || reply[0] == kFamilyDev81)) {
    family = reply[0];
  } else {
    SdkLog(kLogError, "login ack packet is invalid\n");
    SetLastError(kErrPacketSize);
    SocketClose(fd);
    return nullptr;
  }

  DeviceConstructor construct = family == kFamilyDev61   ? constructors_.dev61
                                : family == kFamilyDev81 ? constructors_.dev81
                                                         : constructors_.dev62;
  DeviceObject* device = construct != nullptr ? construct() : nullptr;
  if (device == nullptr) {
    SdkLog(kLogError, family == kFamilyDev61   ? "Dev61Create() fail\n"
                      : family == kFamilyDev81 ? "Dev81Create() fail\n"
                                               : "Dev62Create() fail\n");
    SocketClose(fd);
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  device->commandSocket = fd;
  {
    std::lock_guard<LockedList> g(*devices_);
    device->notifyCallback = callback_;
    device->notifyUser = callbackUser_;
  }

  auto completeLogin = device->ops.Get<kOpCompleteLogin>();
  if (completeLogin == nullptr) {
    delete device;  // closes the command socket
    SetLastError(kErrNotSupport);
    return nullptr;
  }
  if (completeLogin(device, ip, port, user, password, localIp, localPort, capacity) == nullptr) {
    delete device;
    return nullptr;
  }

  std::lock_guard<LockedList> g(*devices_);
  // The callback current at the moment of listing (it may have changed during the login).
  device->notifyCallback = callback_;
  device->notifyUser = callbackUser_;
  if (!devices_->Append(device)) {
    if (auto logout = device->ops.Get<kOpLogout>()) logout(device, 0);
    delete device;
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return device;
}

int DeviceManager::Logout(DeviceObject* device) {
  // The device's serial receive thread is joined once the list is unlocked; on an application
  // thread the logout also returns only once every serial callback call left running by an
  // earlier stop that did not wait has returned, whatever its result. A refused one waits for
  // nothing.
  if (RefusedInRealDataCallback()) return 0;
  SerialStopScope waits(SerialStopScope::kAndEarlierCalls);
  if (device == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  std::unique_lock<LockedList> g(*devices_);
  if (!devices_->Contains(device)) {
    g.unlock();
    SetLastError(kErrIllegalHandle);
    return 0;
  }
  auto logout = device->ops.Get<kOpLogout>();
  int result = 1;
  if (!device->cutFlag) {
    if (logout == nullptr) {
      g.unlock();
      SetLastError(kErrNotSupport);
      return 0;
    }
    result = logout(device, 1);
  } else if (logout != nullptr) {
    // A cut device still holds the handles kept across the cut: release them locally.
    logout(device, 0);
  }
  devices_->Remove(device, false);
  delete device;
  return result;
}

template <int Slot, class R, class... A>
R DeviceManager::OnDevice(DeviceObject* device, R failure, A... args) {
  if (RefusedInRealDataCallback()) return failure;
  std::unique_lock<LockedList> g(*devices_);
  int error = 0;
  if (!devices_->Contains(device))
    error = kErrIllegalHandle;
  else if (device->cutFlag)
    error = kErrNotLoggedIn;
  else if (!device->ops.Filled(Slot))
    error = kErrNotSupport;
  if (Refused(g, error)) return failure;
  R result = device->ops.Get<Slot>()(device, args...);
  SdkSleep(0);
  return result;
}

template <int Slot, class R, class Call>
R DeviceManager::OnOwner(int kind, const void* handle, bool requireLive, R failure, Call call) {
  if (RefusedInRealDataCallback()) return failure;
  std::unique_lock<LockedList> g(*devices_);
  DeviceObject* owner = FindHandleOwner(kind, handle);
  int error = 0;
  if (owner == nullptr)
    error = kErrIllegalHandle;
  else if (requireLive && owner->cutFlag)
    error = kErrNotLoggedIn;
  else if (!owner->ops.Filled(Slot))
    error = kErrNotSupport;
  if (Refused(g, error)) return failure;
  // The stop operations tell the device only while its link is up.
  R result = call(owner->ops.Get<Slot>(), owner, owner->cutFlag ? 0 : 1);
  SdkSleep(0);
  return result;
}

DeviceObject* DeviceManager::FindHandleOwner(int kind, const void* handle) {
  // Every device that does not own the handle answers 2003: not this lookup's result.
  const int kept = GetLastError();
  DeviceObject* owner = nullptr;
  std::lock_guard<LockedList> g(*devices_);
  for (DeviceObject* d : devices_->SnapshotAs<DeviceObject>()) {
    if (!devices_->Contains(d)) continue;
    auto isValid = d->ops.Get<kOpIsHandleValid>();
    if (isValid != nullptr && isValid(d, kind, handle) != 0) {
      owner = d;
      break;
    }
  }
  RestoreLastError(kept);
  return owner;
}

StreamHandle* DeviceManager::StartRealPlay(DeviceObject* device, PreviewInfo* info, int dataType,
                                           RealDataCallBack callback, void* user) {
  if (device == nullptr || info == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  return OnDevice<kOpStartRealPlay, StreamHandle*>(device, nullptr, info, dataType, callback, user);
}

int DeviceManager::StopRealPlay(StreamHandle* handle) {
  if (handle == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnOwner<kOpStopRealPlay>(kHandleLiveView, handle, false, 0,
                                  [&](auto fn, DeviceObject* owner, int tell) { return fn(owner, handle, tell); });
}

int DeviceManager::SetRealDataCallBack(StreamHandle* handle, int dataType, RealDataCallBack callback, void* user) {
  if (handle == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnOwner<kOpSetRealDataCallBack>(kHandleLiveView, handle, true, 0, [&](auto fn, DeviceObject* owner, int) {
    return fn(owner, handle, dataType, callback, user);
  });
}

int DeviceManager::MakeKeyFrame(DeviceObject* device, uint8_t channel, uint8_t stream) {
  if (device == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnDevice<kOpMakeKeyFrame>(device, 0, channel, stream);
}

int DeviceManager::DevShot(DeviceObject* device, uint32_t channel, int flag, uint8_t* buffer, uint32_t* length) {
  if (device == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnDevice<kOpDevShot>(device, 0, channel, flag, buffer, length);
}

StreamHandle* DeviceManager::StartRecDownload(DeviceObject* device, DownloadRequest* request, int dataType,
                                              RealDataCallBack callback, void* user) {
  if (device == nullptr || request == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  return OnDevice<kOpStartRecDownload, StreamHandle*>(device, nullptr, request, dataType, callback, user);
}

int DeviceManager::StopRecDownload(StreamHandle* handle) {
  if (handle == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnOwner<kOpStopRecDownload>(kHandleRecordDownload, handle, false, 0,
                                     [&](auto fn, DeviceObject* owner, int tell) { return fn(owner, handle, tell); });
}

int DeviceManager::GetUserList(DeviceObject* device, UserRecord* records) {
  if (device == nullptr || records == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnDevice<kOpGetUserList>(device, 0, records);
}

SerialHandle* DeviceManager::StartSerialEx(DeviceObject* device, int portSelect, int channel, int mode,
                                           int keepAcrossCut, SerialDataCallBack callback, void* user) {
  if (device == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  // A start that cannot list its channel stops it again: as a stop, it waits for the channel's
  // receive thread once the device list is unlocked.
  if (RefusedInRealDataCallback()) return nullptr;
  SerialStopScope waits;
  return OnDevice<kOpStartSerialEx, SerialHandle*>(device, nullptr, portSelect, channel, mode, keepAcrossCut, callback,
                                                   user);
}

int DeviceManager::SendSerial(SerialHandle* handle, const uint8_t* data, int length) {
  if (handle == nullptr || data == nullptr || length == 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // The serial handle table, not the device list: the control frame never waits behind another
  // call's (or a pass's) network wait, nor behind another channel's send. The table is held only
  // to find and pin the channel: a pinned channel and its owner stay alive until the pin goes.
  std::unique_lock<SerialHandleTable> g(serialHandleTable());
  DeviceObject* owner = serialHandleTable().Contains(handle) ? handle->device : nullptr;
  int error = 0;
  if (owner == nullptr)
    error = kErrIllegalHandle;
  else if (handle->linkCut)
    error = kErrNotLoggedIn;
  else if (!owner->ops.Filled(kOpSendSerial))
    error = kErrNotSupport;
  if (Refused(g, error)) return 0;
  auto send = owner->ops.Get<kOpSendSerial>();
  const unsigned cuts = handle->cuts;
  SerialHandleTable::Pin pin(serialHandleTable(), handle);
  g.unlock();
  const int result = send(owner, handle, data, length);
  // A cut that landed after the check closed the socket or shut the write down: that is the
  // reason, as for a send made during the cut (a channel stopped meanwhile keeps its 2003).
  if (result == 0) {
    g.lock();
    const bool cut = serialHandleTable().Contains(handle) && (handle->linkCut || handle->cuts != cuts);
    g.unlock();
    if (cut) SetLastError(kErrNotLoggedIn);
  }
  // No yield after the send: the control frame's thread keeps its turn of the processor.
  return result;
}

int DeviceManager::StopSerial(SerialHandle* handle) {
  // The receive thread is joined once the device list is unlocked: a callback that calls the SDK
  // meanwhile is served, and the stop returns when the callback can no longer run. On an
  // application thread it also returns only once every serial callback call left running by an
  // earlier stop that did not wait has returned, whatever its result. A refused one waits for
  // nothing.
  if (RefusedInRealDataCallback()) return 0;
  SerialStopScope waits(SerialStopScope::kAndEarlierCalls);
  if (handle == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnOwner<kOpStopSerial>(kHandleSerial, handle, false, 0,
                                [&](auto fn, DeviceObject* owner, int tell) { return fn(owner, handle, tell); });
}

int DeviceManager::GetDevConfig(DeviceObject* device, int type, int channel, void* buffer, int size, int* returned) {
  if (device == nullptr || buffer == nullptr || returned == nullptr || size == 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnDevice<kOpGetDevConfig>(device, 0, type, channel, buffer, size, returned);
}

int DeviceManager::SetDevConfig(DeviceObject* device, int type, int channel, void* buffer, int size) {
  if (device == nullptr || buffer == nullptr || size == 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnDevice<kOpSetDevConfig>(device, 0, type, channel, buffer, size);
}

int DeviceManager::SaveConfig(DeviceObject* device) {
  if (device == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnDevice<kOpSaveConfig>(device, 0);
}

int DeviceManager::MirrorCtrl(DeviceObject* device, uint8_t mode) {
  if (device == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return OnDevice<kOpMirrorCtrl>(device, 0, static_cast<int>(mode));
}

void DeviceManager::Report(DeviceObject* device, uint8_t type, uint8_t flag) {
  if (callback_ == nullptr) return;
  NotifyMessage message;
  message.btType = type;
  message.btFlag = flag;
  message.hDevice = device;
  callback_(&message, callbackUser_);
}

void DeviceManager::Cut(DeviceObject* device, uint32_t now) {
  if (auto connectCut = device->ops.Get<kOpConnectCut>()) connectCut(device);
  device->cutFlag = 1;
  device->cutTime = now;
  device->notifyPeerClosed = 0;
}

void DeviceManager::Release(DeviceObject* device) {
  if (auto logout = device->ops.Get<kOpLogout>()) logout(device, 0);
  devices_->Remove(device, false);
  delete device;
}

void DeviceManager::HeartbeatThread() {
  uint32_t last = SdkGetTickCount();
  while (heartbeat_.running.load(std::memory_order_relaxed)) {
    const uint32_t now = SdkGetTickCount();
    const auto interval = static_cast<uint32_t>(sdkSettings().heartbeatIntervalMs.load(std::memory_order_relaxed));
    if (!SdkTickElapsed(now, last, interval)) {
      SdkSleep(kIdleSleepMs);
      continue;
    }
    last = now;
    SerialStopScope waits(SerialStopScope::kNoWaits);  // a channel a cut or a release stops goes to its thread
    std::lock_guard<LockedList> g(*devices_);
    for (DeviceObject* d : devices_->SnapshotAs<DeviceObject>()) {
      if (!heartbeat_.running.load(std::memory_order_relaxed)) break;
      if (!devices_->Contains(d) || d->cutFlag) continue;
      if (d->heartbeatFailures < kHeartbeatFailuresBeforeCut) {
        auto heartbeat = d->ops.Get<kOpHeartbeat>();
        if (heartbeat == nullptr) continue;
        if (heartbeat(d))
          d->heartbeatFailures = 0;
        else
          ++d->heartbeatFailures;
        continue;
      }
      if (sdkSettings().autoReconnect.load(std::memory_order_relaxed) == 1)
        Cut(d, now);
      else
        Release(d);
      Report(d, kNotifyDeviceLost, 1);  // after a removal d is only an identity
    }
  }
}

void DeviceManager::NotifyThread() {
  std::vector<pollfd> fds;
  std::vector<DeviceObject*> owners;
  while (notify_.running.load(std::memory_order_relaxed)) {
    fds.clear();
    owners.clear();
    {
      std::lock_guard<LockedList> g(*devices_);
      for (DeviceObject* d : devices_->SnapshotAs<DeviceObject>()) {
        if (d->cutFlag || d->notifySocket <= 0 || d->notifyPeerClosed) continue;
        fds.push_back(pollfd{d->notifySocket, POLLIN, 0});
        owners.push_back(d);
      }
    }
    if (fds.empty()) {
      SdkSleep(kIdleSleepMs);
      continue;
    }
    const int ready = poll(fds.data(), fds.size(), sdkSettings().notifyPollMs.load(std::memory_order_relaxed));
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno != EINTR) SdkLog(kLogError, "NotifyThread select return -1, err: %d\n", errno);
      SdkSleep(kIdleSleepMs);
      continue;
    }

    bool delivered = false;
    {
      SerialStopScope waits(SerialStopScope::kNoWaits);  // as in the keep-alive pass
      std::lock_guard<LockedList> g(*devices_);
      // Readiness as it stands now that the list is held (the wait may have ended long ago).
      poll(fds.data(), fds.size(), 0);
      for (DeviceObject* d : devices_->SnapshotAs<DeviceObject>()) {
        if (!devices_->Contains(d) || d->cutFlag) continue;
        int fd = -1;
        for (size_t i = 0; i < fds.size(); ++i)
          if (owners[i] == d && fds[i].fd == d->notifySocket && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            fd = fds[i].fd;
        if (fd <= 0) continue;

        NotifyMessage message;
        message.iDataLen = sizeof message.chData;
        if (!ReadNotifyPacket(d->familyCode, fd, 1, &message.btType, &message.btChannel, &message.btFlag,
                              message.chData, &message.iDataLen)) {
          if (PeerClosed(fd)) d->notifyPeerClosed = 1;
          continue;
        }
        message.hDevice = d;
        if (callback_ != nullptr) callback_(&message, callbackUser_);
        delivered = true;
        // The callback may have logged the device out (or cut it) already.
        if (!devices_->Contains(d) || d->cutFlag) break;
        if (CutsTheLink(message.btType))
          Cut(d, SdkGetTickCount());
        else if (LogsOut(message.btType))
          Release(d);
        break;
      }
    }
    // A cycle that delivered nothing (a closed or broken notify connection) waits before the next.
    if (!delivered) SdkSleep(kIdleSleepMs);
  }
}

void DeviceManager::ReconnectThread() {
  while (reconnect_.running.load(std::memory_order_relaxed)) {
    if (devices_->Count() > 0) {
      SerialStopScope waits(SerialStopScope::kNoWaits);  // as in the keep-alive pass
      std::lock_guard<LockedList> g(*devices_);
      for (DeviceObject* d : devices_->SnapshotAs<DeviceObject>()) {
        if (!reconnect_.running.load(std::memory_order_relaxed)) break;
        if (!devices_->Contains(d) || !d->cutFlag) continue;
        const uint32_t now = SdkGetTickCount();
        const auto interval = static_cast<uint32_t>(sdkSettings().reconnectIntervalMs.load(std::memory_order_relaxed));
        if (static_cast<uint32_t>(now - d->cutTime) <= interval) continue;
        auto connectCut2 = d->ops.Get<kOpConnectCut2>();
        const int ok = connectCut2 != nullptr ? connectCut2(d) : 0;
        if (ok) {
          d->cutFlag = 0;
          d->heartbeatFailures = 0;
          d->notifyPeerClosed = 0;
        }
        Report(d, kNotifyReconnect, ok ? 1 : 0);
        if (devices_->Contains(d)) d->cutTime = now;
      }
    }
    SdkSleep(kIdleSleepMs);
  }
}

}  // namespace devnet
