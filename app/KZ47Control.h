#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "DEV_Net_SDK/DevNetSdk.h"
#include "app/ControllerInterfaces.h"
#include "app/FrameQueue.h"
#include "app/Func47Delegate.h"
#include "platform/SendClock.h"

namespace skyhop {

// The two accounts the module may accept. Defaults are the modules' own.
struct KZ47Accounts {
  std::string primaryUser = "brelkomasu";
  std::string primaryPassword = "pqtvm37";
  std::string primaryKey = "9517538642086420";  // 16 characters
  std::string fallbackUser = "talvoguard";      // also the password
  std::string fallbackKey = "907talvoruns5081";
};

// The SDK entry points the controller calls (the real ones unless a test replaces some).
struct KZ47SdkCalls {
  decltype(&DEVNET_GetUserList) GetUserList = &DEVNET_GetUserList;
  decltype(&DEVNET_GetDevConfig) GetDevConfig = &DEVNET_GetDevConfig;
  decltype(&DEVNET_SetDevConfig) SetDevConfig = &DEVNET_SetDevConfig;
  decltype(&DEVNET_SaveConfig) SaveConfig = &DEVNET_SaveConfig;
  decltype(&DEVNET_DevShot) DevShot = &DEVNET_DevShot;
  decltype(&DEVNET_MirrorCtrl) MirrorCtrl = &DEVNET_MirrorCtrl;
  decltype(&DEVNET_StartRecDownload) StartRecDownload = &DEVNET_StartRecDownload;
  decltype(&DEVNET_StopRecDownload) StopRecDownload = &DEVNET_StopRecDownload;
};

// Drives a first-family camera module through the device SDK: login with the primary account or
// the fallback, live view into the frame queue, the transparent serial channel with its command
// thread, module keys, device snapshot, image flip, tear-down on logout or device loss.
//
// Threads: Login, initSerial, StartRealplay, forceSerialSettings and Logout run on the manage thread
// (each login attempt, live view, serial channel and settings read only when the delegate's
// MayStart47 allows it); CameraFlip and stopRealPlay on the screens' module-step thread; snapPhoto on
// a work queue. The command thread (owned, joined) sends DidUdpToUartTimer47 every 50 ms on a
// SendSchedule (each tick due one period after the last deadline, on the monotonic clock; a stop
// cuts its wait short). The SDK calls real_data_callback on its stream thread (stream list locked)
// and fNotifyCB on its heartbeat/notify/reconnect threads (device list locked). The handle fields
// are atomics that each user takes or re-reads before use; no lock of ours is held across an SDK
// call.
class KZ47Control : public FirstFamilyControl {
 public:
  static constexpr int kHeartbeatIntervalMs = 1000;
  static constexpr int kFrameLimit = 1048576;
  static constexpr uint32_t kSnapshotBuffer = 1048576;
  // A redrawn snapshot: this size in pixels, JPEG quality 70.
  static constexpr int kSnapshotWidth = 1100;
  static constexpr int kSnapshotHeight = 880;
  static constexpr int kSnapshotQuality = 70;
  static constexpr uint32_t kLoginGuardMs = 501;
  static constexpr int kUserRecordSize = 68;
  static constexpr int kUserRecords = 32;
  static constexpr std::chrono::milliseconds kCommandPeriod{50};

  // initWithQueue: initialises the SDK (once per process), registers the notify callback and
  // sets the heartbeat interval. `queue` and `delegate` are not owned. The command thread's rhythm
  // is read from `clock` (which must outlive the controller).
  explicit KZ47Control(FrameQueue* queue, Func47Delegate* delegate = nullptr, KZ47Accounts accounts = KZ47Accounts(),
                       KZ47SdkCalls calls = KZ47SdkCalls(),
                       const platform::SendClock& clock = platform::SendClock::monotonic());
  ~KZ47Control() override;
  KZ47Control(const KZ47Control&) = delete;
  KZ47Control& operator=(const KZ47Control&) = delete;

  void setDelegate(Func47Delegate* d) {
    delegate.store(d);
    keyTarget_->store(d);
  }

  // The login attempts only: live view and the serial channel are the manage step's next calls.
  int Login() override;
  void StartRealplay() override;
  int OnStartRealPlay(DEVNET_DeviceHandle handle);
  void stopRealPlay();
  // The user list's check, then the serial channel and the command thread.
  void initSerial() override;
  // Once per opening of the channel, with it open: the serial port's settings read and, when they
  // differ, forced to 19200 8N1 without flow control and saved (a refusal is logged). A read that
  // fails is tried again by the next call.
  void forceSerialSettings() override;
  void StartCmdThread();
  void StopCmdThread();
  bool SendUartData(const uint8_t* data, int length) override;
  void Logout() override;
  // Device snapshot saved as a new file `path`, or under the next free "_NN" name when that is
  // taken (never over another file); 1 once the picture and its name are on disk, with the name
  // used in *placed, 0 otherwise. A picture whose folder cannot be synced after it got its name
  // is on disk too: 1, with that reason in *why (folder_not_synced). With `redraw` the module's
  // JPEG is decoded, scaled to 1100x880 and encoded again (quality 70); a picture that does not
  // decode is a failure (kPictureUnreadable). The file appears whole or not at all. A picture
  // that came but could not be saved gives the reason in *why (may be null; left as it was
  // otherwise).
  int snapPhoto(const std::string& path, bool redraw, std::string* placed = nullptr, std::string* why = nullptr);
  // Mirror mode 3, then the configuration saved (a family without the save refuses it): 1 when
  // the module took the mirror, else 0 with the SDK's text in *why (may be null).
  int CameraFlip(std::string* why = nullptr);
  int getFrameRate() const { return framerate.load(); }
  // Starts a record download of the span the three values name; its frames are checked and
  // counted, not kept. Nothing in the application calls it.
  void RemoteDownload(uint64_t first, uint64_t second, uint64_t third);
  static uint32_t GetTickCount();

  // State, for the screens and tests.
  bool loggedIn() const { return UserID.load() != nullptr; }
  DEVNET_DeviceHandle loginHandle() const { return UserID.load(); }
  bool playing() const { return s_dwPlayHandle.load() != nullptr; }
  bool serialOpen() const { return m_dwSerialHandle.load() != nullptr; }
  bool cmdThreadRunning() const { return cmd_running.load(); }
  bool downloading() const { return downloadHandle.load() != nullptr; }
  uint8_t lastFrameNumber() const { return s_currentFrameNum.load(); }

  // SDK callbacks; `user` is the controller.
  static int fNotifyCB(devnet::NotifyMessage* message, void* user);
  static void real_data_callback(devnet::StreamHandle* handle, int dataType, devnet::FrameInfo* info,
                                 const uint8_t* data, int length, void* user);
  static void download_data_callback(devnet::StreamHandle* handle, int dataType, devnet::FrameInfo* info,
                                     const uint8_t* data, int length, void* user);
  static void serialDataCB(devnet::SerialHandle* handle, const uint8_t* data, int length, void* user);

 private:
  // The delegate's word before a login attempt, a live view or the serial channel (yes without one).
  bool mayStart(Start47 what);
  void OnFrame(const devnet::FrameInfo* info, const uint8_t* data, int length);
  void OnDownloadFrame(const devnet::FrameInfo* info, const uint8_t* data, int length);
  // The checks live and downloaded frames share; false when the frame is dropped.
  static bool FrameUsable(const devnet::FrameInfo* info, const uint8_t* data, int length);
  void OnNotify(const devnet::NotifyMessage& m);
  void cmd_thread_func();
  void LogoutHandle();
  // Device lost or logged out by the module: every handle is closed and cleared.
  void DropDevice();

  std::atomic<DEVNET_DeviceHandle> UserID{nullptr};
  std::atomic<int32_t> framerate{25};
  std::atomic<DEVNET_StreamHandle> downloadHandle{nullptr};
  std::atomic<uint8_t> s_currentFrameNum{0};
  std::atomic<DEVNET_SerialHandle> m_dwSerialHandle{nullptr};
  std::atomic<uint64_t> pts_save{0};
  std::atomic<DEVNET_StreamHandle> s_dwPlayHandle{nullptr};
  devnet::DeviceCapacity stCapacity{};
  std::atomic<bool> cmd_thread_stop{false};
  std::mutex cmd_lock;  // guards starting and ending the command thread (never held across the SDK)
  std::condition_variable cmd_wake;  // on cmd_lock: a stop ends the command thread's wait
  const platform::SendClock& cmd_clock;
  bool cmd_running_locked = false;
  std::atomic<bool> cmd_running{false};
  std::atomic<bool> destroying{false};
  std::thread cmd_thread;
  FrameQueue* h264_queue;
  std::atomic<uint32_t> saveTickCountDevLogin{0};
  std::atomic<bool> serialSettingsRead{false};  // since the serial channel was opened
  std::atomic<Func47Delegate*> delegate;
  // The delegate as the posted key callbacks see it; cleared when the controller goes, so a key
  // still queued on the main queue then reaches nobody.
  std::shared_ptr<std::atomic<Func47Delegate*>> keyTarget_;
  KZ47Accounts accounts_;
  KZ47SdkCalls sdk_;
};

}  // namespace skyhop
