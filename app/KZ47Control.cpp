/*
 * Drives a camera module through the DEVNET SDK. Its duties are login (a primary account, then a
 * fallback one), live view, a serial channel with forced port settings, a command thread that
 * ticks the delegate, snapshots, mirroring and record download. The device, stream, serial and
 * download handles are atomics taken with exchange, so whichever thread gets a handle first is the
 * only one that stops it. Each start step returns early without a logged-in handle or when the
 * delegate's MayStart47 refuses. Live frames are checked for sequence, timed to estimate the frame
 * rate, pushed into h264_queue and handed to the delegate. SDK notifications can drop every handle
 * so the next Login starts afresh.
 */
#include "app/KZ47Control.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/LiveView.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "app/Endpoints.h"
#include "app/Settings.h"
#include "app/TakenPhoto.h"
#include "platform/ImageContext.h"
#include "platform/Jpeg.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/SendSchedule.h"
#include "platform/Tick.h"

namespace skyhop {

namespace {

constexpr int kSerialConfigType = 12;
// The configuration block read and written by forceSerialSettings: int32 values at bytes 0, 4 and
// 8, then single bytes at 12 and 13.
constexpr int kSerialConfigSize = 16;
// The only byte of the user list that initSerial reads.
constexpr int kUserAttributeByte = 65;
// Notify codes after which the SDK removes the device.
constexpr uint8_t kNotifyLoggedOut = 1;
constexpr uint8_t kNotifyLoggedOutToo = 9;

const char* LastErrorText() { return DEVNET_GetErrorMsg(nullptr); }

// memcpy reads and writes in host byte order without any alignment demand on p.
int32_t ReadI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void WriteI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

KZ47Control::KZ47Control(FrameQueue* queue, Func47Delegate* d, KZ47Accounts accounts, KZ47SdkCalls calls,
                         const platform::SendClock& clock)
    : cmd_clock(clock),
      h264_queue(queue),
      delegate(d),
      keyTarget_(std::make_shared<std::atomic<Func47Delegate*>>(d)),
      accounts_(std::move(accounts)),
      sdk_(calls) {
  DEVNET_Init();
  DEVNET_SetNotifyCallBack(&KZ47Control::fNotifyCB, this);
  s_dwPlayHandle.store(nullptr);
  DEVNET_SetHeartbeatInterval(kHeartbeatIntervalMs);
  framerate.store(25);
  // The login guard counts from construction, so a Login within kLoginGuardMs of it returns 0
  // without trying.
  saveTickCountDevLogin.store(GetTickCount());
}

KZ47Control::~KZ47Control() {
  // From here StartCmdThread starts no new thread.
  destroying.store(true);
  keyTarget_->store(nullptr);
  // The SDK calls the notify callback with its device list locked, so once this returns no
  // notification is running or will reach this object.
  DEVNET_SetNotifyCallBack(nullptr, nullptr);
  // Its frames come back to this object.
  if (DEVNET_StreamHandle dl = downloadHandle.exchange(nullptr); dl != nullptr) sdk_.StopRecDownload(dl);
  // Logout stops serial, live view and the device and signals the command thread to stop.
  Logout();
  StopCmdThread();
  // The thread is moved out under cmd_lock but joined outside it, because the thread needs the
  // lock to leave its wait.
  std::thread t;
  {
    std::lock_guard<std::mutex> g(cmd_lock);
    t = std::move(cmd_thread);
  }
  if (t.joinable()) t.join();
}

uint32_t KZ47Control::GetTickCount() { return platform::GetTickCount(); }

int KZ47Control::Login() {
  // The unsigned difference stays right across tick wraparound: saved 0xFFFFFF00 and now 0x100
  // give 0x200. The time is stored after each attempt, so failed attempts are spaced too.
  if (static_cast<uint32_t>(GetTickCount() - saveTickCountDevLogin.load()) < kLoginGuardMs) return 0;
  const std::string& host = endpoints().firstFamilyHost;
  const uint16_t port = endpoints().firstFamilyPort;
  // Nothing is tried while a device handle is held; the result then reports that handle.
  if (UserID.load() == nullptr && mayStart(Start47::Login)) {
    DEVNET_SetEncryptKey(accounts_.primaryKey.c_str());
    DEVNET_DeviceHandle h = DEVNET_Login(host.c_str(), port, accounts_.primaryUser.c_str(),
                                         accounts_.primaryPassword.c_str(), &stCapacity);
    if (h != nullptr) {
      UserID.store(h);
      // Modules that accept the primary account do not offer the drawn flight path.
      if (g_permission.load() == 1) {
        g_permission.store(0);
        storeSetting(kPermissionFlagKey, 0);
      }
    } else if (mayStart(Start47::Login)) {  // not once the flight that asked has ended
      DEVNET_SetEncryptKey(accounts_.fallbackKey.c_str());
      h = DEVNET_Login(host.c_str(), port, accounts_.fallbackUser.c_str(), accounts_.fallbackUser.c_str(),
                       &stCapacity);
      if (h != nullptr) {
        UserID.store(h);
        if (g_permission.load() == 0) {
          g_permission.store(1);
          storeSetting(kPermissionFlagKey, 1);
        }
      }
    }
  }
  // The live view waits for the manage step, which opens the serial channel first.
  const int result = UserID.load() != nullptr ? 1 : 0;
  saveTickCountDevLogin.store(GetTickCount());
  return result;
}

void KZ47Control::StartRealplay() {
  DEVNET_DeviceHandle h = UserID.load();
  // At most one live view per login: a held stream handle blocks another start.
  if (h != nullptr && s_dwPlayHandle.load() == nullptr && mayStart(Start47::LiveView)) OnStartRealPlay(h);
}

bool KZ47Control::mayStart(Start47 what) {
  Func47Delegate* d = delegate.load();
  // With no delegate every step is allowed.
  return d == nullptr || d->MayStart47(what);
}

int KZ47Control::OnStartRealPlay(DEVNET_DeviceHandle handle) {
  platform::Log("OnStartRealPlay");
  devnet::PreviewInfo info{};
  info.stream = 1;
  DEVNET_StreamHandle play = DEVNET_StartRealPlay(handle, &info, 0, nullptr, nullptr);
  if (play != nullptr) {
    s_dwPlayHandle.store(play);
    DEVNET_SetRealDataCallBack(play, 0, &KZ47Control::real_data_callback, this);
    // The callback is set only after the handle is stored, and a key frame is asked for because
    // OnFrame drops frames out of sequence until one comes.
    DEVNET_MakeKeyFrame(handle, 0, 0);
    return 1;
  }
  const int code = DEVNET_GetLastError();
  platform::Log("请求预览失败, %s %d", DEVNET_GetErrorMsg(&code), code);
  // These two errors mean the device handle is no longer usable, so it is dropped and the next
  // Login logs in again.
  if (code == devnet::kErrNotLoggedIn || code == devnet::kErrIllegalHandle) LogoutHandle();
  return 0;
}

void KZ47Control::LogoutHandle() {
  // exchange leaves nullptr behind, so a handle is logged out once even with concurrent callers.
  if (DEVNET_DeviceHandle h = UserID.exchange(nullptr); h != nullptr) {
    if (DEVNET_Logout(h) == 0) platform::Log("DEVNET_Logout() fail, err: %s", LastErrorText());
  }
}

void KZ47Control::stopRealPlay() {
  if (DEVNET_StreamHandle p = s_dwPlayHandle.exchange(nullptr); p != nullptr) DEVNET_StopRealPlay(p);
}

void KZ47Control::initSerial() {
  DEVNET_DeviceHandle h = UserID.load();
  if (h == nullptr || m_dwSerialHandle.load() != nullptr || !mayStart(Start47::SerialChannel)) return;

  // The records carry the module's accounts in clear: only the attribute byte is read, and the
  // array is wiped before it goes.
  std::vector<uint8_t> users(static_cast<size_t>(kUserRecords) * kUserRecordSize, 0);
  const int listed = sdk_.GetUserList(h, reinterpret_cast<devnet::UserRecord*>(users.data()));
  const uint8_t attribute = users[kUserAttributeByte];
  explicit_bzero(users.data(), users.size());
  // The channel opens only when the list was read and the attribute byte is 0 or 1.
  if (listed == 0 || attribute >= 2) return;
  // Each exchange may have waited long: asked again before the next.
  if (!mayStart(Start47::SerialChannel)) return;
  DEVNET_SerialHandle s = DEVNET_StartSerialEx(h, 1, 0, 1, 0, &KZ47Control::serialDataCB, this);
  if (s != nullptr) {
    // Every new channel (a login, a link restored) reads the port's settings again: the module
    // may have been reset meanwhile.
    serialSettingsRead.store(false);
    m_dwSerialHandle.store(s);
    platform::Log("DEVNET_StartSerialEx ok");
    // The command thread starts only with an open channel.
    StartCmdThread();
  }
}

void KZ47Control::forceSerialSettings() {
  DEVNET_DeviceHandle h = UserID.load();
  // Behind the open channel, which the user list allowed.
  if (h == nullptr || m_dwSerialHandle.load() == nullptr || serialSettingsRead.load() ||
      !mayStart(Start47::SerialChannel))
    return;
  uint8_t config[kSerialConfigSize] = {};
  int returned = 0;
  // A failed read leaves serialSettingsRead false, so the next pass tries again.
  if (sdk_.GetDevConfig(h, kSerialConfigType, 0, config, sizeof config, &returned) == 0) return;  // next pass
  const int32_t baud = ReadI32(config), dataBits = ReadI32(config + 4), stopBits = ReadI32(config + 8);
  platform::Log("iBaudRate:=%d iDataBit=%d iStopBit:=%d btParity=%d btFlowCtrl=%d", baud, dataBits, stopBits,
                config[12], config[13]);
  // The settings forced are 19200 baud, 8 data bits, 1 stop bit and 0 in both parity and
  // flow-control bytes; a module already set that way gets no write.
  const bool differs = baud != 19200 || dataBits != 8 || stopBits != 1 || config[12] != 0 || config[13] != 0;
  WriteI32(config, 19200);
  WriteI32(config + 4, 8);
  WriteI32(config + 8, 1);
  config[12] = 0;
  config[13] = 0;
  // Read once per channel; a set the module refuses is not asked again until the next channel.
  serialSettingsRead.store(true);
  if (!differs || !mayStart(Start47::SerialChannel)) return;
  // SaveConfig runs only after SetDevConfig succeeded.
  if (sdk_.SetDevConfig(h, kSerialConfigType, 0, config, sizeof config) == 0 || sdk_.SaveConfig(h) == 0) {
    platform::Log("serial settings not saved: %s", LastErrorText());
    return;
  }
  platform::Log("save serial ok");
}

void KZ47Control::StartCmdThread() {
  std::lock_guard<std::mutex> g(cmd_lock);
  if (destroying.load()) return;
  // Clearing the stop request before the running check lets a thread that was asked to stop but is
  // still waiting keep going.
  cmd_thread_stop.store(false);
  if (cmd_running_locked) return;
  // Joins a thread that has ended but was not joined yet.
  if (cmd_thread.joinable()) cmd_thread.join();  // an ended thread
  // cmd_running_locked is read under cmd_lock; cmd_running mirrors it for readers that do not take
  // the lock.
  cmd_running_locked = true;
  cmd_running.store(true);
  cmd_thread = std::thread([this] { cmd_thread_func(); });
}

void KZ47Control::StopCmdThread() {
  {
    std::lock_guard<std::mutex> g(cmd_lock);
    cmd_thread_stop.store(true);
  }
  cmd_wake.notify_all();
}

void KZ47Control::cmd_thread_func() {
  platform::SendSchedule schedule(kCommandPeriod);
  schedule.start(cmd_clock.now());
  const auto stopped = [this] { return cmd_thread_stop.load(); };
  std::unique_lock<std::mutex> g(cmd_lock);
  // A start that comes after a stop but before the wait has seen it keeps this thread going.
  while (cmd_clock.waitUntil(g, cmd_wake, schedule.due(), stopped)) {
    schedule.turn(cmd_clock.now());
    // The lock is released around the delegate call, so StartCmdThread and StopCmdThread are not
    // held up by it.
    g.unlock();
    if (Func47Delegate* d = delegate.load()) d->DidUdpToUartTimer47();
    g.lock();
  }
  // Cleared under the lock, so a later StartCmdThread sees that the thread has ended and starts a
  // new one.
  cmd_running_locked = false;
  cmd_running.store(false);
}

bool KZ47Control::SendUartData(const uint8_t* data, int length) {
  DEVNET_DeviceHandle h = UserID.load();
  DEVNET_SerialHandle s = m_dwSerialHandle.load();
  if (h == nullptr || s == nullptr || data == nullptr || length <= 0) return false;
  // The SDK returns nonzero on success.
  return DEVNET_SendSerial(s, data, length) != 0;
}

void KZ47Control::Logout() {
  if (DEVNET_SerialHandle s = m_dwSerialHandle.exchange(nullptr); s != nullptr) DEVNET_StopSerial(s);
  // Also after a device loss, which closed the channel but left the thread idling.
  StopCmdThread();
  if (DEVNET_StreamHandle p = s_dwPlayHandle.exchange(nullptr); p != nullptr) {
    platform::Log("DEVNET_StopRealPlay");
    if (DEVNET_StopRealPlay(p) == 0) platform::Log("DEVNET_StopRealPlay() fail, err: %s", LastErrorText());
  }
  LogoutHandle();
}

int KZ47Control::snapPhoto(const std::string& path, bool redraw, std::string* placed, std::string* why) {
  DEVNET_DeviceHandle h = UserID.load();
  // A failed allocation returns 0 instead of throwing.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSnapshotBuffer]);
  if (!buffer) return 0;
  uint32_t length = kSnapshotBuffer;
  if (sdk_.DevShot(h, 0, 0, buffer.get(), &length) == 0) {
    platform::Log("DEVNET_DevShot error");
    return 0;
  }
  // length is in and out: the SDK sets the picture's size, and zero or more than the buffer is
  // rejected.
  if (length == 0 || length > kSnapshotBuffer) return 0;
  std::string error;
  std::vector<uint8_t> redrawn;
  // With redraw, the module's JPEG is decoded, drawn at kSnapshotWidth by kSnapshotHeight and
  // encoded again; without it, the module's bytes are saved as they came.
  if (redraw) {
    platform::ImagePtr picture = platform::decodeJpeg(buffer.get(), length, &error);
    if (!picture) {
      platform::Log("snapshot: the module's picture does not decode: %s", error.c_str());
      if (why != nullptr) *why = kPictureUnreadable;
      return 0;
    }
    platform::ImageContext canvas(kSnapshotWidth, kSnapshotHeight);
    canvas.drawImage(*picture, {0, 0, static_cast<double>(kSnapshotWidth), static_cast<double>(kSnapshotHeight)});
    redrawn = platform::encodeJpeg(*canvas.makeImage(), kSnapshotQuality, &error);
    if (redrawn.empty()) {
      platform::Log("snapshot: cannot encode %s: %s", path.c_str(), error.c_str());
      if (why != nullptr) *why = error;
      return 0;
    }
  }
  const uint8_t* bytes = redraw ? redrawn.data() : buffer.get();
  const size_t size = redraw ? redrawn.size() : length;
  return SaveTakenPhoto(path, bytes, size, placed, why) ? 1 : 0;
}

int KZ47Control::CameraFlip(std::string* why) {
  DEVNET_DeviceHandle h = UserID.load();
  if (h == nullptr) {
    static constexpr int kNotLoggedIn = 2002;
    if (why != nullptr) *why = DEVNET_GetErrorMsg(&kNotLoggedIn);
    return 0;
  }
  const int mirrored = sdk_.MirrorCtrl(h, 3);
  if (mirrored == 0) {
    platform::Log("DEVNET_MirrorCtrl() fail, err: %s", LastErrorText());
    if (why != nullptr) *why = LastErrorText();
  }
  // The configuration is saved even when mirroring failed; the result reflects the mirror call
  // alone.
  sdk_.SaveConfig(h);
  return mirrored != 0 ? 1 : 0;
}

int KZ47Control::fNotifyCB(devnet::NotifyMessage* message, void* user) {
  if (message != nullptr && user != nullptr) static_cast<KZ47Control*>(user)->OnNotify(*message);
  // Always returns 0 to the SDK.
  return 0;
}

void KZ47Control::OnNotify(const devnet::NotifyMessage& m) {
  platform::Log("fNotifyCB=%d btChannel=%d btFlag=%d\n", m.btType, m.btChannel, m.btFlag);
  // Key events are messages of type 83 or on channel 1: flag 2 records and flag 1 snaps. Each runs
  // on the main queue only if the target is still set then.
  if (m.btType == 83 || m.btChannel == 1) {
    const std::shared_ptr<std::atomic<Func47Delegate*>> target = keyTarget_;
    if (target->load() != nullptr && m.btFlag == 2)
      platform::MainQueue::async([target] {
        if (Func47Delegate* d = target->load()) d->DidKeyRecord47();
      });
    if (target->load() != nullptr && m.btFlag == 1)
      platform::MainQueue::async([target] {
        if (Func47Delegate* d = target->load()) d->DidKeySnap47();
      });
  }
  switch (m.btType) {
    case 91:
      // The first data byte is read as signed, or 0 when there is no data.
      platform::Log("Remote error=%d\n", m.iDataLen > 0 ? static_cast<int>(static_cast<int8_t>(m.chData[0])) : 0);
      break;
    case devnet::kNotifyDeviceLost:
    // The module logged us out: the SDK releases the device after this callback, so every handle
    // goes now and the next login step logs in afresh.
    case kNotifyLoggedOut:
    case kNotifyLoggedOutToo:
      DropDevice();
      break;
    case devnet::kNotifyReconnect:
      // The cut freed the serial channel (it is not kept across a cut); live view was restored
      // with the link. Forget the channel so the next manage pass opens a new one.
      if (m.btFlag == 1) m_dwSerialHandle.store(nullptr);
      break;
    case 129:
      // Stops the download in progress, if any.
      if (DEVNET_StreamHandle dl = downloadHandle.exchange(nullptr); dl != nullptr) sdk_.StopRecDownload(dl);
      break;
    default:
      break;
  }
}

void KZ47Control::DropDevice() {
  // Same order as Logout, but the command thread is left idling.
  if (DEVNET_SerialHandle s = m_dwSerialHandle.exchange(nullptr); s != nullptr) DEVNET_StopSerial(s);
  if (DEVNET_StreamHandle p = s_dwPlayHandle.exchange(nullptr); p != nullptr) {
    platform::Log("DEVNET_StopRealPlay");
    if (DEVNET_StopRealPlay(p) == 0) platform::Log("DEVNET_StopRealPlay() fail, err: %s", LastErrorText());
  }
  if (DEVNET_DeviceHandle h = UserID.exchange(nullptr); h != nullptr) {
    if (DEVNET_Logout(h) == 0) platform::Log("fNotifyCB DEVNET_Logout() fail, err: %s", LastErrorText());
  }
}

void KZ47Control::real_data_callback(devnet::StreamHandle*, int, devnet::FrameInfo* info, const uint8_t* data,
                                     int length, void* user) {
  if (user != nullptr) static_cast<KZ47Control*>(user)->OnFrame(info, data, length);
}

bool KZ47Control::FrameUsable(const devnet::FrameInfo* info, const uint8_t* data, int length) {
  if (data == nullptr || info == nullptr) {
    platform::Log("Error: pBuf is null!");
    return false;
  }
  // Empty frames and frames over kFrameLimit bytes are refused, as are audio and picture frames.
  if (length <= 0 || length > kFrameLimit) {
    platform::Log("Error: malloc buf too small!");
    return false;
  }
  if (info->mediaType == devnet::kMediaAudio) return false;
  if (info->mediaType == devnet::kMediaPicture) {
    platform::Log("Error: is jpeg frame");
    return false;
  }
  return true;
}

void KZ47Control::OnFrame(const devnet::FrameInfo* info, const uint8_t* data, int length) {
  if (!FrameUsable(info, data, length)) return;
  // Not the module flown: neither queued nor recorded, nor counted, so that frames taken again
  // resume at a key frame.
  if (Func47Delegate* dg = delegate.load(); dg != nullptr && !dg->MayQueueFrame47()) return;
  const bool key = info->mediaType == devnet::kMediaKeyFrame;
  // A key frame that finds more than 15 frames queued empties the queue first, so the decoder
  // resumes from this key frame.
  if (key && queue_count(h264_queue) > 15) queue_drain_frames(h264_queue);

  const uint8_t number = info->video.frameNum;
  // Numbers wrap at 8 bits, so 0 follows 255. After a gap the counter is not updated, so every
  // later non-key frame is dropped too until a key frame comes.
  if (number != static_cast<uint8_t>(s_currentFrameNum.load() + 1)) {
    if (!key) return;  // dropped until the next key frame
    platform::Log("wait key frame");
  }
  s_currentFrameNum.store(number);

  const uint64_t ts = info->timeStamp;
  const uint64_t d = ts - pts_save.load();
  // The rate is estimated only when timestamps differ by at least 1000, which also keeps d / 1000
  // nonzero. d = 40000 gives f = 25, stored as 25; d = 60000 gives f = 16, stored as 18. A first
  // frame with pts_save 0 usually gives f = 0, stored as 15.
  if (d >= 1000) {
    const uint64_t f = 1000 / (d / 1000);
    framerate.store(f >= 24 ? 25 : f >= 21 ? 20 : f > 15 ? 18 : 15);
  }
  pts_save.store(ts);

  if (FrameItem* item = frame_item_new(data, static_cast<size_t>(length), ts, key); item != nullptr) {
    // A push the queue refuses leaves the item with this function, which frees it.
    if (queue_push(h264_queue, item) == 0) frame_item_free(item);
  }
  // The delegate gets every frame that passed the checks, whether or not it was queued.
  if (Func47Delegate* dg = delegate.load()) dg->DidStampedFrameData47(data, length, ts);
}

void KZ47Control::RemoteDownload(uint64_t first, uint64_t second, uint64_t third) {
  devnet::DownloadRequest request{};
  request.flag = 2;
  request.first = first;
  request.second = second;
  request.third = third;
  DEVNET_StreamHandle h =
      sdk_.StartRecDownload(UserID.load(), &request, 0, &KZ47Control::download_data_callback, this);
  if (h == nullptr) return;
  // A download still running is replaced; the old one is stopped so its frames stop coming.
  if (DEVNET_StreamHandle old = downloadHandle.exchange(h); old != nullptr && old != h) sdk_.StopRecDownload(old);
}

void KZ47Control::download_data_callback(devnet::StreamHandle*, int, devnet::FrameInfo* info, const uint8_t* data,
                                         int length, void* user) {
  if (user != nullptr) static_cast<KZ47Control*>(user)->OnDownloadFrame(info, data, length);
}

void KZ47Control::OnDownloadFrame(const devnet::FrameInfo* info, const uint8_t* data, int length) {
  if (!FrameUsable(info, data, length)) return;
  // Downloaded frames are not queued: they only set the shared frame counter and are logged.
  s_currentFrameNum.store(info->video.frameNum);
  platform::Log("frameType=%d dwBufLen=%d", info->mediaType, length);
}

// Serial data from the module is only logged.
void KZ47Control::serialDataCB(devnet::SerialHandle*, const uint8_t*, int, void*) { platform::Log("serialDataCB"); }

}  // namespace skyhop
