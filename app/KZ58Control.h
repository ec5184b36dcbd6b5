#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ControllerInterfaces.h"
#include "app/FrameQueue.h"
#include "app/Func58Delegate.h"
#include "app/TalvoProtocol.h"
#include "platform/TableView.h"

namespace skyhop {

// One recording of the card list, its start and stop as decimal seconds.
struct CardRecording {
  std::string path, name, start, stop;
};

// Drives a second-family module: live video or a card replay into the frame queue, heartbeats
// with the card state, photos taken on the module, module keys, downloads from the card and the
// one-shot commands.
//
// Threads, each a std::thread with its stop flag, joined by the destructor:
// - stream thread (kz58_thread_func): StartKZ58..StopKZ58; connects, requests live video or the
//   replay (by the mode at the moment of connecting), reads the stream; waits for the main queue
//   on replay positions and module keys. A reconnection during a replay asks for the rest of the
//   recording, from the second its last queued frame reached to the end; positions are counted
//   from the recording's start throughout and never go back before that second. A StartKZ58
//   while a stopped thread is still leaving is ignored; the next one starts a new thread. It
//   reports the connection (DidConnectSuccess) as soon as the live or replay request is sent,
//   never once told to stop, and queues no frame once told to stop or while the delegate refuses
//   them (MayQueueFrame58).
// - clock thread (clock_thread_func, started by setClockBeside): each live connection's clock
//   set, on a command connection of its own beside the stream; one at a time. A connection made
//   while a set still waits for the module gets its own set once that one ends (several such
//   connections, one set; none once the stream is told to stop). Joined by the next one or the
//   destructor.
// - heartbeat thread (KZ58_send_thread_func): started and stopped by the stream thread; a
//   heartbeat every second, 10 ms per turn. A start while a stopped one is still leaving keeps
//   that thread running.
// - download thread (download_thread_func): StartDownload..StopDownload or the end of the file;
//   writes the temporary file locked. Only a complete file of the announced size (any size when
//   none was announced) takes its final name, or the next free "_NN" one when that is taken;
//   every other end reports a failure with its reason (DidDownloadFailed: the system's text, or
//   what the module did) and removes the temporary file, unless another download holds it.
//   Without a connection it retries every 500 ms for the no-connection limit, counted from its
//   start or from the loss of its connection, then fails.
// The one-shot commands and the card search run on their caller's thread.
class KZ58Control : public SecondFamilyControl {
 public:
  // The four card arrays and the table are the screen's; they are used on the main thread only.
  KZ58Control(FrameQueue* queue, std::vector<std::string>* fileNameArray, std::vector<std::string>* filePathArray,
              std::vector<std::string>* fileArrayStart, std::vector<std::string>* fileArrayStop,
              platform::TableView* tableViewPlayback);
  // Stops and joins every thread (keeping the main queue running when called on the main thread).
  ~KZ58Control() override;
  KZ58Control(const KZ58Control&) = delete;
  KZ58Control& operator=(const KZ58Control&) = delete;

  void setHDMode(int32_t value);
  void setPlaybackStatus(bool replay);
  // Stores the replay request (card path of at most 99 bytes) and the mode.
  void setPlayback(bool flag, const char* cardPath, int32_t start, int32_t end);

  void StartKZ58() override;
  void StopKZ58() override;
  void StopKZ58Now() override;
  bool StopKZ58Asked() const override;
  void StartKZ58SendThread();
  void StopKZ58SendThread();
  void StartDownload(const char* cardPath, const char* tmpPath, const char* localPath);
  // Cancels a running download: it ends as a failure ("cancelled") and removes its temporary file.
  void StopDownload();
  // How long a download goes on without a connection to the module before it fails (5 s; tests
  // shorten it). Read when a download starts.
  static constexpr int kDownloadNoConnectionMs = 5000;
  void setDownloadNoConnectionLimitMs(int ms) { downloadNoConnectionMs_.store(ms); }

  uint32_t getCardStatus() const;
  // The card list: the module's recordings (any thread; false when the search failed, with why
  // in talvo_command_failure()), then shown in the four arrays and the table (main thread).
  // SearchRemoteRec does both on the main thread, waiting for the module; the screens run the
  // search on a thread of their own.
  static bool searchCardRecordings(std::vector<CardRecording>* out);
  void showCardRecordings(const std::vector<CardRecording>& list);
  void SearchRemoteRec();
  // One-shot commands, each on a command connection of its own; any thread. A failure's reason
  // is in talvo_command_failure().
  static int32_t deleteCardFile(const char* cardPath);
  static int32_t getRecPlanStatus();
  static int32_t changeRecPlan(int32_t active);
  // The flip state the module reports after the flip (0 or 3), -1 failed with why in *why (may be
  // null).
  static int32_t CameraFlip(std::string* why = nullptr);
  // A snapshot saved as a new file `path` or its next free "_NN" name (sendSnapPhoto); true once
  // saved, with the name used in *placed and, when its folder cannot be synced, that reason in
  // *why (folder_not_synced). A photo that came but could not be saved (or a path too long to
  // send) gives the reason in *why (may be null), and so does a module that gave none
  // (talvo_command_failure; left empty when that has no reason either).
  bool snapPhoto(const std::string& path, std::string* placed = nullptr, std::string* why = nullptr);
  // A photo taken on the module, saved under a new photo path (never over another file) and,
  // once saved, copied to the album with the shutter sound (KeepTakenPhoto). One that cannot be
  // saved, or is saved with a fault, is reported to the delegate (DidPhotoFault, posted to the
  // main queue).
  void SavePhotoFromDevice(const uint8_t* bytes, int32_t length);
  void saveVideoToSystemGallery(const std::string& path);
  static uint32_t GetTickCount();

  Func58Delegate* delegate() const { return delegate_->load(); }
  void setDelegate(Func58Delegate* d) { delegate_->store(d); }

  // For tests and diagnostics.
  bool streamThreadRunning() const { return kz58_thread_running.load(); }
  bool downloadThreadRunning() const { return akDownload_thread_running.load(); }
  uint8_t keyValue() const { return KeyValue.load(std::memory_order_relaxed); }
  uint8_t keyIndex() const { return KeyIndex.load(std::memory_order_relaxed); }
  // Test seam, set before StartKZ58: runs on the heartbeat thread each time it sees its stop flag,
  // before it decides whether to end.
  void setHeartbeatStopHookForTests(std::function<void()> hook) { heartbeatStopHook_ = std::move(hook); }

 private:
  void kz58_thread_func();
  void KZ58_send_thread_func();
  void download_thread_func();
  bool connectStream();
  // The replay request for a new connection (false when none was set): the one set, or the rest
  // of it from the position reached when a frame of it reached the queue on an earlier connection
  // and its end has not come. Stream thread.
  bool replayRequestForConnection(_TALVO_RECORD_REPLAY_T* req);
  // The module's clock set for a live connection, beside the stream; made after the one before
  // when that still waits for the module.
  void setClockBeside();
  void clock_thread_func();
  void receiveLoop();
  void handleVideo(uint8_t* payload, size_t n, uint32_t scramble);
  void updateKeys(uint8_t value, uint8_t index);
  // Any thread: `call` with the delegate on the main queue; reaches nobody once this is gone (or
  // while no delegate is set). The reports below go this way.
  void postToDelegate(std::function<void(Func58Delegate&)> call);
  void postDownloadStatus(int32_t status);
  void postDownloadFailed(const std::string& reason);
  void postDownloadProgress(float fraction);
  void postPhotoFault(PhotoFault fault, const std::string& reason);

  std::thread KZ58_send_thread;
  std::atomic<bool> KZ58_send_thread_stop{false}, KZ58_send_thread_running{false};
  std::thread kz58_thread;
  std::atomic<bool> kz58_thread_stop{false}, kz58_thread_running{false};
  std::thread akDownload_thread;
  std::atomic<bool> akDownload_thread_stop{false}, akDownload_thread_running{false};
  std::thread clock_thread;
  std::atomic<bool> clock_thread_running{false};
  std::mutex clockMutex_;  // starting the clock thread, its end and clockAgain_
  bool clockAgain_ = false;  // a connection asked for a set while one was waiting
  std::atomic<int> downloadNoConnectionMs_{kDownloadNoConnectionMs};
  std::mutex threadsMutex_;  // serialises the Start/Stop of the thread objects
  std::mutex sendThreadMutex_;  // StartKZ58SendThread against the heartbeat thread's end
  std::function<void()> heartbeatStopHook_;

  mutable std::mutex stateMutex_;  // guards preplay and g_heart between threads
  _TALVO_RECORD_REPLAY_T preplay{};
  bool havePreplay_ = false;
  uint32_t replayId_ = 0;         // counts the replay requests set
  // The timestamp of the last frame of the request set that reached the queue, while its end has
  // not come.
  std::optional<uint64_t> replayReachedMs_;
  _TALVO_CMD_HEARTBIT_T g_heart{};
  _TALVO_DOWNLOAD_FILE_SIZE_T gdown_size{};
  std::atomic<uint8_t> KeyValue{0}, KeyIndex{0};
  std::atomic<bool> g_playback_flag{false};
  std::atomic<int32_t> HDPreviewValue{0};
  bool connectionReplay_ = false;  // stream thread only: the mode the connection was made for
  uint32_t connectionReplayId_ = 0;  // stream thread only: the replay request it was made for
  int32_t resumedAt_ = 0;  // stream thread only: a resumed replay's first position (else 0)
  bool firstKey_ = false;      // stream thread only
  bool awaitKeyFrame_ = false;  // stream thread only: a frame was dropped, video resumes at a key frame
  int32_t totalSeconds_ = 0;   // stream thread only

  std::vector<std::string>* fileNameArray;
  std::vector<std::string>* filePathArray;
  std::vector<std::string>* fileArrayStart;
  std::vector<std::string>* fileArrayStop;
  platform::TableView* tableViewPlayback;
  FrameQueue* h264_queue;

  char g_cardFilename[300] = {};
  char g_tmpFilename[300] = {};
  char g_localFilename[300] = {};
  // Shared with the posts to the main queue that may outlive the controller; cleared when it goes.
  std::shared_ptr<std::atomic<Func58Delegate*>> delegate_ = std::make_shared<std::atomic<Func58Delegate*>>(nullptr);
};

}  // namespace skyhop
