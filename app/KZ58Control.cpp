#include "app/KZ58Control.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "app/DownloadTempFile.h"
#include "app/ReplayPosition.h"
#include "app/TakenPhoto.h"
#include "app/TalvoClient.h"
#include "app/TalvoStreamReader.h"
#include "camlink/iCamera.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/PhotoAlbum.h"
#include "platform/Tick.h"

namespace skyhop {

namespace {

constexpr size_t kStreamBufferBytes = 262144;
// A stream packet longer than the buffer is read past and dropped up to this length; a longer
// one is taken for a stream out of step, and the connection is made anew.
constexpr size_t kStreamSkipLimitBytes = 16u << 20;
constexpr size_t kDownloadBufferBytes = 65536;
constexpr int kStreamWaitForDownloadMs = 6000;
// Why a photo taken on the module is not saved when its packet cannot hold it.
constexpr const char kPhotoCutShort[] = "the module's photo is cut short";
constexpr const char kPhotoTooLarge[] = "the module's photo is too large";
// Why a download failed, where the system gives no text of its own.
constexpr const char kDownloadBadName[] = "the file name cannot be used";
constexpr const char kDownloadCancelled[] = "cancelled";
constexpr const char kDownloadStreamBusy[] = "the video stream did not stop";
constexpr const char kDownloadNoConnection[] = "no connection to the module";
constexpr const char kDownloadConnectionLost[] = "the connection to the module was lost";
constexpr const char kDownloadModuleSilent[] = "the module stopped answering";
constexpr const char kDownloadMalformed[] = "the module sent a malformed reply";
constexpr const char kDownloadNoSuchFile[] = "the module does not have this recording";
constexpr const char kDownloadTempHeld[] = "another download is writing the temporary file";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sleeps about `ms` in 10 ms steps, ending early once `stop` is set.
void sleepUnlessStopped(const std::atomic<bool>& stop, int ms) {
  for (int slept = 0; slept < ms && !stop.load(); slept += 10) sleepMs(std::min(10, ms - slept));
}

enum class WhileRunning { Revive, Ignore };

// Starts `fn` on `t` when no run is going. A run that is still going keeps running with its stop
// flag cleared (Revive), or is left to end as it was told (Ignore: the caller asks again later).
template <class Fn>
void startThread(std::thread& t, std::atomic<bool>& stop, std::atomic<bool>& running, Fn fn,
                 WhileRunning policy = WhileRunning::Revive) {
  if (running.load()) {
    if (policy == WhileRunning::Revive) stop.store(false);
    return;
  }
  stop.store(false);
  if (t.joinable()) t.join();  // a run that has just ended
  running.store(true);
  t = std::thread(fn);
}

// Joins `t` once it has ended, keeping the main queue running when called on the main thread.
void joinThread(std::thread& t, std::atomic<bool>& running) {
  if (!t.joinable()) return;
  const bool onMain = platform::MainQueue::isMainThread();
  while (running.load()) {
    if (onMain) platform::MainQueue::drain();
    sleepMs(1);
  }
  t.join();
}

// Why a file of `got` bytes is not the one of `announced` bytes.
std::string sizeMismatch(uint32_t got, uint32_t announced) {
  return std::string(got < announced ? "the file came short" : "the file came longer than announced") + " (" +
         std::to_string(got) + " of " + std::to_string(announced) + " bytes)";
}

// Why a complete download could not take the name `localPath` or a free "_NN" one (errno `e`).
std::string notPlaced(const std::string& localPath, int e) {
  return e == EEXIST ? "no free name for " + std::filesystem::path(localPath).filename().string()
                     : std::string(std::strerror(e));
}

bool fileNameOf(const char* path, std::string* name) {
  *name = std::filesystem::path(path).filename().string();
  return talvo_safe_file_name(*name);
}

}  // namespace

uint32_t KZ58Control::GetTickCount() { return platform::GetTickCount(); }

KZ58Control::KZ58Control(FrameQueue* queue, std::vector<std::string>* names, std::vector<std::string>* paths,
                         std::vector<std::string>* starts, std::vector<std::string>* stops, platform::TableView* table)
    : fileNameArray(names), filePathArray(paths), fileArrayStart(starts), fileArrayStop(stops),
      tableViewPlayback(table), h264_queue(queue) {}

KZ58Control::~KZ58Control() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  kz58_thread_stop.store(true);
  akDownload_thread_stop.store(true);
  talvo_shutdown_stream_socket();  // ends a blocking receive at once
  joinThread(kz58_thread, kz58_thread_running);
  joinThread(akDownload_thread, akDownload_thread_running);
  KZ58_send_thread_stop.store(true);
  joinThread(KZ58_send_thread, KZ58_send_thread_running);
  // A clock set still waiting for the module ends at its reply limit; none follows it, as the
  // stream is told to stop (and the stream thread, the one that starts them, has ended).
  joinThread(clock_thread, clock_thread_running);
  delegate_->store(nullptr);
}

void KZ58Control::setHDMode(int32_t value) { HDPreviewValue.store(value); }
void KZ58Control::setPlaybackStatus(bool replay) { g_playback_flag.store(replay); }

void KZ58Control::setPlayback(bool flag, const char* cardPath, int32_t start, int32_t end) {
  if (cardPath) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    std::memset(&preplay, 0, sizeof preplay);
    havePreplay_ = true;
    ++replayId_;
    replayReachedMs_.reset();
    // A path that does not fit is refused whole (an empty file field), never cut to another.
    if (!talvo_copy_field(preplay.file, sizeof preplay.file, cardPath))
      std::printf("replay path too long for the request: %zu bytes\n", std::strlen(cardPath));
    preplay.start = static_cast<uint32_t>(start);
    preplay.end = static_cast<uint32_t>(end);
  }
  g_playback_flag.store(flag);
}

void KZ58Control::StartKZ58() {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  // A stream thread that was told to stop is not revived: its connection was made for the mode
  // of its time (live or replay). The manage thread's next pass starts a new one.
  startThread(kz58_thread, kz58_thread_stop, kz58_thread_running, [this] { kz58_thread_func(); },
              WhileRunning::Ignore);
}

void KZ58Control::StopKZ58() { kz58_thread_stop.store(true); }

void KZ58Control::StopKZ58Now() {
  kz58_thread_stop.store(true);
  // A download has the connection to itself (it waits for this thread to end first).
  if (kz58_thread_running.load() && !akDownload_thread_running.load()) talvo_shutdown_stream_socket();
}

bool KZ58Control::StopKZ58Asked() const { return kz58_thread_stop.load(); }

void KZ58Control::StartKZ58SendThread() {
  // Under the lock the heartbeat thread decides to end with: a thread that is leaving is either
  // kept (its flag cleared in time) or has ended, and is then replaced.
  std::lock_guard<std::mutex> lock(sendThreadMutex_);
  startThread(KZ58_send_thread, KZ58_send_thread_stop, KZ58_send_thread_running,
              [this] { KZ58_send_thread_func(); });
}

void KZ58Control::StopKZ58SendThread() { KZ58_send_thread_stop.store(true); }

void KZ58Control::StartDownload(const char* cardPath, const char* tmpPath, const char* localPath) {
  std::lock_guard<std::mutex> lock(threadsMutex_);
  if (akDownload_thread_running.load()) {
    // The running download keeps its file names; this request is refused.
    std::printf("a download is running, request refused.\n");
    return;
  }
  std::string localName;
  if (!cardPath || !tmpPath || !localPath || !fileNameOf(localPath, &localName) ||
      !talvo_copy_field(g_cardFilename, sizeof g_cardFilename, cardPath) ||
      !talvo_copy_field(g_tmpFilename, sizeof g_tmpFilename, tmpPath) ||
      !talvo_copy_field(g_localFilename, sizeof g_localFilename, localPath)) {
    std::printf("download request refused: bad file name.\n");
    postDownloadFailed(kDownloadBadName);
    return;
  }
  startThread(akDownload_thread, akDownload_thread_stop, akDownload_thread_running,
              [this] { download_thread_func(); });
}

void KZ58Control::StopDownload() {
  akDownload_thread_stop.store(true);
  // A receive waiting on the module ends at once; the thread then fails the download.
  if (akDownload_thread_running.load()) talvo_shutdown_stream_socket();
}

uint32_t KZ58Control::getCardStatus() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return g_heart.sdcard;
}

// ---- stream thread ----

bool KZ58Control::connectStream() {
  const int fd = connect_stream_socket();
  if (fd < 0) {
    sleepMs(50);
    std::printf("-----g_Socket=%d\n", fd);
    return false;
  }
  // Told to stop while it connected: nothing is asked of the module.
  if (kz58_thread_stop.load()) return false;
  connectionReplay_ = g_playback_flag.load();
  if (connectionReplay_) {
    _TALVO_RECORD_REPLAY_T req;
    const bool have = replayRequestForConnection(&req);
    std::printf("record replay start %d, end %d, file %s", static_cast<int>(req.start), static_cast<int>(req.end),
                talvo_field_text(req.file, sizeof req.file).c_str());
    talvo_cmd_send(TALVO_CMD_REPLAY, have ? &req : nullptr);
  } else {
    const int32_t hd = HDPreviewValue.load();
    talvo_cmd_send(TALVO_CMD_PREVIEW, &hd);
  }
  // Reported as soon as the stream is up (a stopped thread reports nothing): the control frames
  // wait for no command exchange.
  if (Func58Delegate* d = delegate(); d && !kz58_thread_stop.load()) d->DidConnectSuccess();
  if (!connectionReplay_) setClockBeside();
  firstKey_ = true;
  awaitKeyFrame_ = false;
  std::printf("-----g_Socket=%d\n", fd);
  return true;
}

void KZ58Control::setClockBeside() {
  std::lock_guard<std::mutex> lock(clockMutex_);
  if (clock_thread_running.load()) {
    // That one began before this connection: it may fail with the connection before, or reach a
    // module that has since restarted. This connection's set follows it.
    clockAgain_ = true;
    std::printf("the clock set before is still waiting for the module: this connection's follows it\n");
    return;
  }
  if (clock_thread.joinable()) clock_thread.join();  // one that has ended
  clock_thread_running.store(true);
  clock_thread = std::thread([this] { clock_thread_func(); });
}

void KZ58Control::clock_thread_func() {
  for (;;) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::printf("zone=%ld\n", static_cast<long>(local.tm_gmtoff));
    std::printf("%s\n", local.tm_isdst > 0 ? "Yes" : "No");
    sendSetTime(local.tm_gmtoff);
    std::lock_guard<std::mutex> lock(clockMutex_);
    // Asked again meanwhile by a connection of a stream that goes on: once more, now.
    const bool again = clockAgain_ && !kz58_thread_stop.load();
    clockAgain_ = false;
    if (!again) {
      clock_thread_running.store(false);
      return;
    }
  }
}

bool KZ58Control::replayRequestForConnection(_TALVO_RECORD_REPLAY_T* req) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  *req = preplay;
  connectionReplayId_ = replayId_;
  resumedAt_ = 0;
  if (havePreplay_ && replayReachedMs_) {
    // From the whole second reached: frames of that second may come again, none after is missed.
    req->start = replay_resume_start(*replayReachedMs_, preplay.start, preplay.end);
    resumedAt_ = static_cast<int32_t>(req->start - preplay.start);
  }
  return havePreplay_;
}

void KZ58Control::kz58_thread_func() {
  StartKZ58SendThread();
  firstKey_ = false;
  awaitKeyFrame_ = false;
  totalSeconds_ = 0;
  while (!kz58_thread_stop.load()) {
    if (talvo_stream_socket() < 0) {
      connectStream();
      continue;
    }
    receiveLoop();
    CloseTcpSocketRetry();
    if (kz58_thread_stop.load()) break;
    if (Func58Delegate* d = delegate()) d->DidConnectionLost();
  }
  CloseRealVideoTcpSocket();
  StopKZ58SendThread();
  queue_drain_frames(h264_queue);
  kz58_thread_running.store(false);
}

void KZ58Control::receiveLoop() {
  TalvoStreamReader reader(kStreamBufferBytes);
  const int fd = talvo_stream_socket();
  auto recv = [fd](uint8_t* b, size_t n) { return static_cast<size_t>(recv_all(fd, b, static_cast<int>(n))); };
  // Reading past a long payload ends at a stop, as the connection is then closed anyway.
  auto skipRecv = [&](uint8_t* b, size_t n) { return kz58_thread_stop.load() ? size_t{0} : recv(b, n); };
  const bool replay = connectionReplay_;
  while (!kz58_thread_stop.load()) {
    if (replay && queue_is_full(h264_queue)) {
      std::printf("wait....\n");
      sleepMs(10);
      continue;
    }
    switch (reader.next(recv)) {
      case TalvoStreamReader::Result::Short:
        return;
      case TalvoStreamReader::Result::Oversize: {
        const cmd_t& h = reader.header();
        const bool skip = h.data_len <= kStreamSkipLimitBytes;
        std::printf("stream packet type %d: data length %u exceeds the buffer, %s.\n", static_cast<int>(h.type),
                    h.data_len, skip ? "dropped" : "reconnecting");
        if (h.type == TALVO_PKT_PHOTO && !replay) postPhotoFault(PhotoFault::NotSaved, kPhotoTooLarge);
        if (!skip || !reader.skipPayload(skipRecv)) return;
        // The frames that follow a dropped one refer to it, up to the next key frame.
        if (h.type == TALVO_PKT_VIDEO || h.type == TALVO_PKT_VIDEO2) awaitKeyFrame_ = true;
        continue;
      }
      case TalvoStreamReader::Result::BadHead:
        continue;
      case TalvoStreamReader::Result::Packet:
        break;
    }
    const cmd_t& h = reader.header();
    switch (h.type) {
      case TALVO_CMD_HEARTBIT: {
        std::lock_guard<std::mutex> lock(stateMutex_);
        talvo_parse_heartbeat(reader.payload(), reader.payloadSize(), &g_heart);
        break;
      }
      case TALVO_PKT_VIDEO:
      case TALVO_PKT_VIDEO2:
        handleVideo(reader.payload(), reader.payloadSize(), h.scramble);
        break;
      case TALVO_PKT_REPLAY_END:
        if (replay) {
          // Ended: a later connection asks for the whole recording again.
          std::lock_guard<std::mutex> lock(stateMutex_);
          if (connectionReplayId_ == replayId_) replayReachedMs_.reset();
        }
        if (Func58Delegate* d = delegate()) {
          const int32_t total = totalSeconds_;
          platform::MainQueue::sync([d, total] { d->DidPlaybackCurrentTime(total, total); });
        }
        break;
      case TALVO_PKT_PHOTO: {
        const uint8_t* jpeg = nullptr;
        uint32_t len = 0;
        if (!talvo_parse_photo(reader.payload(), reader.payloadSize(), false, &jpeg, &len)) {
          std::printf("module photo: JPEG length exceeds the packet, dropped.\n");
          if (!replay) postPhotoFault(PhotoFault::NotSaved, kPhotoCutShort);
        } else if (!replay) {
          SavePhotoFromDevice(jpeg, static_cast<int32_t>(len));
        }
        break;
      }
      default:
        break;  // read and dropped
    }
  }
}

void KZ58Control::handleVideo(uint8_t* payload, size_t n, uint32_t scramble) {
  _TALVO_FRAME_HEAD_T fh;
  const uint8_t* frame = nullptr;
  if (!talvo_parse_video(payload, n, &fh, &frame)) {
    std::printf("video packet: frame size %d exceeds the packet, dropped.\n", n >= 8 ? static_cast<int>(fh.size) : -1);
    return;
  }
  uint8_t* au = payload + sizeof fh;
  const bool replay = connectionReplay_;
  Func58Delegate* d = delegate();
  if (replay) {
    int32_t cur;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      totalSeconds_ = replay_total_seconds(preplay.start, preplay.end);
      // A resumed request's frames may begin before the second asked for (at a key frame).
      cur = std::max(resumedAt_, replay_position_seconds(fh.timestamp, preplay.start, preplay.end));
    }
    if (d) {
      const int32_t total = totalSeconds_;
      platform::MainQueue::sync([d, cur, total] { d->DidPlaybackCurrentTime(cur, total); });
    }
  }
  // A stream told to stop, or of a family that is not the one connected, queues, drains and
  // records nothing: the decoder gets one module's pictures. Should they be taken again, they
  // resume at a key frame.
  if (kz58_thread_stop.load() || (d && !d->MayQueueFrame58())) {
    if (!replay) updateKeys(fh.key_value, fh.key_index);
    awaitKeyFrame_ = true;
    return;
  }
  if (!replay && fh.frame_type == 1 && queue_count(h264_queue) >= 6) {
    queue_drain_frames(h264_queue);  // a key frame lets the decoder skip the backlog
  }
  if (awaitKeyFrame_ && fh.frame_type != 1) {
    // Refers to a dropped frame: not decodable. Its module keys still count.
    if (!replay) updateKeys(fh.key_value, fh.key_index);
    return;
  }
  awaitKeyFrame_ = false;
  // The inverted byte is restored in the receive buffer, so the queued copy and the delegate's
  // buffer both hold the restored unit.
  if (scramble == 1) talvo_unscramble(au, fh.size, fh.timestamp);
  FrameItem* item = frame_item_new(au, fh.size, fh.timestamp, fh.frame_type == 1);
  if (!replay) updateKeys(fh.key_value, fh.key_index);
  if (!item) return;
  if (!queue_push(h264_queue, item)) {
    frame_item_free(item);
    return;
  }
  if (replay) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (connectionReplayId_ == replayId_) replayReachedMs_ = fh.timestamp;
  }
  if ((d = delegate())) d->DidStampedFrameData58(au, static_cast<int>(fh.size), fh.timestamp);
}

void KZ58Control::updateKeys(uint8_t value, uint8_t index) {
  if (firstKey_) {
    KeyIndex.store(index);
  } else if (index != KeyIndex.load()) {
    KeyValue.store(value);
    KeyIndex.store(index);
    if (value >= 2 && value <= 4) {
      if (Func58Delegate* d = delegate()) platform::MainQueue::sync([d, value] { d->DidRecordFromDevice(value); });
    }
  }
  firstKey_ = false;
}

// ---- heartbeat thread ----

void KZ58Control::KZ58_send_thread_func() {
  uint32_t last = GetTickCount();
  for (;;) {
    if (KZ58_send_thread_stop.load()) {
      if (heartbeatStopHook_) heartbeatStopHook_();
      std::lock_guard<std::mutex> lock(sendThreadMutex_);
      if (KZ58_send_thread_stop.load()) {
        KZ58_send_thread_running.store(false);
        return;
      }
      continue;  // started again meanwhile: this thread goes on
    }
    if (GetTickCount() - last > 1000) {
      talvo_cmd_send(TALVO_CMD_HEARTBIT, nullptr);
      last = GetTickCount();
    }
    sleepMs(10);
  }
}

// ---- download thread ----

void KZ58Control::postToDelegate(std::function<void(Func58Delegate&)> call) {
  platform::MainQueue::async([target = delegate_, call = std::move(call)] {
    if (Func58Delegate* d = target->load()) call(*d);
  });
}

void KZ58Control::postDownloadStatus(int32_t status) {
  postToDelegate([status](Func58Delegate& d) { d.DidDownloadStatus(status); });
}

void KZ58Control::postDownloadFailed(const std::string& reason) {
  postToDelegate([reason](Func58Delegate& d) { d.DidDownloadFailed(reason); });
}

void KZ58Control::postDownloadProgress(float fraction) {
  postToDelegate([fraction](Func58Delegate& d) { d.DidDownloadProgress(fraction); });
}

void KZ58Control::download_thread_func() {
  // The names are written only while no download thread runs.
  const std::string cardName = talvo_field_text(g_cardFilename, sizeof g_cardFilename);
  const std::string tmpPath = talvo_field_text(g_tmpFilename, sizeof g_tmpFilename);
  const std::string localPath = talvo_field_text(g_localFilename, sizeof g_localFilename);
  _TALVO_DOWNLOAD_INFO_T info{};
  talvo_copy_field(info.file_name, sizeof info.file_name, cardName.c_str());
  std::printf("info.file_name=%s\n", info.file_name);
  postDownloadStatus(1);
  postDownloadProgress(0);
  uint32_t heartTick = GetTickCount();
  DownloadTempFile tmp;
  std::vector<uint8_t> chunkBuf;
  TalvoStreamReader reader(kDownloadBufferBytes);

  // Every end other than a file in place is a failure: reported once with its reason ("cancelled"
  // once a cancel came, whatever it cut short), the temporary file gone when it is this download's
  // (a file another download holds is never touched).
  bool reported = false;
  auto fail = [&](const char* line, const std::string& reason) {
    std::printf("%s\n", line);
    if (!reported) postDownloadFailed(akDownload_thread_stop.load() ? kDownloadCancelled : reason);
    reported = true;
    tmp.Remove();
  };

  // The stream connection is one for both: let a stream thread that is still ending go first.
  for (int waited = 0; kz58_thread_running.load() && !akDownload_thread_stop.load(); waited += 10) {
    if (waited >= kStreamWaitForDownloadMs) {
      fail("the stream thread is still running, download failed.", kDownloadStreamBusy);
      akDownload_thread_stop.store(true);
      break;
    }
    kz58_thread_stop.store(true);
    talvo_shutdown_stream_socket();
    sleepMs(10);
  }

  // Time without a connection counts from the first attempt and from each loss of the connection.
  const int noConnectionLimitMs = std::max(0, downloadNoConnectionMs_.load());
  uint64_t noConnectionSince = platform::MonotonicMs();
  bool connected = false, everConnected = false, retryLogged = false;
  bool finished = akDownload_thread_stop.load();
  while (!finished) {
    const int fd = talvo_stream_socket();
    if (fd < 0) {
      if (connected) noConnectionSince = platform::MonotonicMs();
      connected = false;
      if (connect_stream_socket() >= 0) {
        talvo_cmd_send(TALVO_CMD_DOWNLOADFILE, &info);
        std::printf("TALVO_CMD_DOWNLOADFILE\n");
      } else {
        const uint64_t without = platform::MonotonicMs() - noConnectionSince;
        if (without >= static_cast<uint64_t>(noConnectionLimitMs)) {
          fail("no connection to the module, break.",
               everConnected ? kDownloadConnectionLost : kDownloadNoConnection);
          break;
        }
        if (!retryLogged)
          platform::Log("download: no connection to the module, retrying for %d ms", noConnectionLimitMs);
        retryLogged = true;
        // Again in 500 ms, or at the limit when that comes first; a cancel ends the wait.
        sleepUnlessStopped(akDownload_thread_stop,
                           static_cast<int>(std::min<uint64_t>(500, noConnectionLimitMs - without)));
      }
      sleepMs(10);
    } else {
      connected = everConnected = true;
      retryLogged = false;
      bool silent = false;  // the last receive that fell short ran into its time-out
      auto recv = [fd, &silent](uint8_t* b, size_t n) {
        errno = 0;
        const int got = recv_all(fd, b, static_cast<int>(n));
        silent = got < static_cast<int>(n) && (errno == EAGAIN || errno == EWOULDBLOCK);
        return static_cast<size_t>(got);
      };
      switch (reader.next(recv)) {
        case TalvoStreamReader::Result::Short:
          fail("receive stream head error.", silent ? kDownloadModuleSilent : kDownloadConnectionLost);
          finished = true;
          break;
        case TalvoStreamReader::Result::BadHead:
          fail("wrong stream head, break.", kDownloadMalformed);
          finished = true;
          break;
        case TalvoStreamReader::Result::Oversize:
          fail("download packet larger than the buffer, break.", kDownloadMalformed);
          finished = true;
          break;
        case TalvoStreamReader::Result::Packet:
          break;
      }
      if (finished) break;
      const cmd_t& h = reader.header();
      if (h.type == TALVO_CMD_HEARTBIT) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        talvo_parse_heartbeat(reader.payload(), reader.payloadSize(), &g_heart);
        sleepMs(10);
      } else if (h.type == TALVO_PKT_DOWNLOAD) {
        if (GetTickCount() - heartTick > 1000) {
          talvo_cmd_send(TALVO_CMD_HEARTBIT, nullptr);
          heartTick = GetTickCount();
        }
        _TALVO_DOWNLOAD_INFO_T got;
        const uint8_t* chunk = nullptr;
        const bool ok = talvo_parse_download(reader.payload(), reader.payloadSize(), &got, &chunk);
        std::printf("size %d, length %d\n", ok ? static_cast<int>(got.length) : -1,
                    static_cast<int>(reader.payloadSize()));
        if (!ok) {
          fail("not equal", kDownloadMalformed);
          break;
        }
        info = got;
        switch (got.status) {
          case 0:
            fail("file not exists, break.", kDownloadNoSuchFile);
            finished = true;
            break;
          case 1:
            if (!tmp.Open(tmpPath)) {
              const std::string why = errno == EWOULDBLOCK ? kDownloadTempHeld : std::strerror(errno);
              std::printf("%s: %s\n", tmpPath.c_str(), why.c_str());
              fail("can not open file, break.", why);
              finished = true;
            } else {
              gdown_size = {0, 0, got.file_size};
            }
            break;
          case 2:
            if (tmp.isOpen()) {
              if (!tmp.Write(chunk, got.length)) {
                fail("write file error, break.", std::strerror(errno));
                finished = true;
                break;
              }
              gdown_size.recv_size += got.length;
              gdown_size.has_new = 1;
              const uint32_t fileSize = gdown_size.file_size;
              const float fraction =
                  fileSize == 0 ? 0.f : static_cast<float>(static_cast<double>(gdown_size.recv_size) / fileSize * 0.9);
              postDownloadProgress(fraction);
            }
            break;
          case 3: {
            if (!tmp.isOpen()) {
              fail("error file type, break.", kDownloadMalformed);
              finished = true;
              break;
            }
            CloseTcpSocket();
            // A module that announced no size gives the file as it arrived; else only the whole
            // file it announced takes a final name.
            if (gdown_size.file_size != 0 && gdown_size.recv_size != gdown_size.file_size) {
              fail("incomplete file, break.", sizeMismatch(gdown_size.recv_size, gdown_size.file_size));
              finished = true;
              break;
            }
            std::printf("Get a full file, end\n");
            postDownloadProgress(0.95f);
            // Never over a local file: a name taken gets the next free "_NN" one.
            std::string placed, notSynced;
            if (!tmp.Place(localPath, &placed, &notSynced)) {
              const int e = errno;
              std::printf("%s: %s\n", localPath.c_str(), std::strerror(e));
              fail("can not rename file, break.", notPlaced(localPath, e));
              finished = true;
              break;
            }
            reported = true;
            saveVideoToSystemGallery(placed);
            platform::TableView* table = tableViewPlayback;
            platform::MainQueue::async([target = delegate_, table, notSynced] {
              if (Func58Delegate* d = target->load()) {
                d->DidDownloadProgress(1.0f);
                d->DidDownloadStatus(3);
                if (!notSynced.empty()) d->DidDownloadNotSynced(notSynced);
              }
              if (table) table->reloadData();
            });
            finished = true;
            break;
          }
          default:
            fail("error file type, break.", kDownloadMalformed);
            finished = true;
            break;
        }
      } else {
        sleepMs(10);
      }
    }
    if (akDownload_thread_stop.load()) finished = true;
  }
  if (!reported) fail("download stopped, break.", kDownloadCancelled);
  CloseTcpSocket();
  akDownload_thread_running.store(false);
}

// ---- commands ----

bool KZ58Control::searchCardRecordings(std::vector<CardRecording>* out) {
  out->clear();
  std::vector<record_replay_info> records;
  if (sendSearchRec(&records) != 1) return false;
  for (const record_replay_info& rec : records) {
    const std::string path = talvo_field_text(rec.path, sizeof rec.path);
    const std::string name = talvo_card_file_name(path);
    if (!talvo_safe_file_name(name)) {
      std::printf("card recording with an unusable name skipped: %s\n", path.c_str());
      continue;
    }
    out->push_back({path, name, std::to_string(rec.start), std::to_string(static_cast<uint64_t>(rec.start) + rec.length)});
  }
  return true;
}

void KZ58Control::showCardRecordings(const std::vector<CardRecording>& list) {
  fileNameArray->clear();
  filePathArray->clear();
  fileArrayStart->clear();
  fileArrayStop->clear();
  for (const CardRecording& r : list) {
    filePathArray->push_back(r.path);
    fileNameArray->push_back(r.name);
    fileArrayStart->push_back(r.start);
    fileArrayStop->push_back(r.stop);
  }
  if (tableViewPlayback) tableViewPlayback->reloadData();
}

void KZ58Control::SearchRemoteRec() {
  std::vector<CardRecording> list;
  searchCardRecordings(&list);
  showCardRecordings(list);
}

int32_t KZ58Control::deleteCardFile(const char* cardPath) { return sendDeleteFile(cardPath); }
int32_t KZ58Control::getRecPlanStatus() { return sendGetRecPlan(); }
int32_t KZ58Control::changeRecPlan(int32_t active) { return sendChangeRecPlan(static_cast<uint32_t>(active)); }
int32_t KZ58Control::CameraFlip(std::string* why) {
  const int32_t state = sendCameraFlip();
  if (state < 0 && why != nullptr) *why = talvo_command_failure();
  return state;
}

bool KZ58Control::snapPhoto(const std::string& path, std::string* placed, std::string* why) {
  char buf[500];
  if (!talvo_copy_field(buf, sizeof buf, path.c_str())) {  // never a cut path
    if (why != nullptr) *why = std::strerror(ENAMETOOLONG);
    return false;
  }
  if (sendSnapPhoto(buf, placed, why) == 1) return true;
  if (why != nullptr && why->empty()) *why = talvo_command_failure();  // the module's part, when it failed there
  return false;
}

void KZ58Control::SavePhotoFromDevice(const uint8_t* bytes, int32_t length) {
  if (length < 0) return;
  std::string why;  // empty unless a step fails, or the save leaves its folder not synced
  const std::string path = camlink::iCamera::GetImageSavePath(&why);
  std::string placed;
  if (path.empty() || !SaveTakenPhoto(path, bytes, static_cast<size_t>(length), &placed, &why)) {
    std::printf("photo from the module not saved: %s\n", why.c_str());
    postPhotoFault(PhotoFault::NotSaved, why);
    return;
  }
  KeepTakenPhoto(placed, why,
                 [this](PhotoFault fault, const std::string& reason) { postPhotoFault(fault, reason); });
}

void KZ58Control::postPhotoFault(PhotoFault fault, const std::string& reason) {
  postToDelegate([fault, reason](Func58Delegate& d) { d.DidPhotoFault(fault, reason); });
}

void KZ58Control::saveVideoToSystemGallery(const std::string& path) {
  if (!platform::PhotoAlbum::isVideoCompatible(path)) return;
  const std::string url = "file://" + path;
  platform::PhotoAlbum::saveVideo(path, [url](const std::filesystem::path&, const std::string& error) {
    if (!error.empty())
      std::printf("File %s is saved fail!\n", url.c_str());
    else
      std::printf("File %s is saved success!\n", url.c_str());
  });
}

}  // namespace skyhop
