/*
 * Runs the process-wide stream machinery: a receive thread polls every registered stream socket
 * and copies TCP bytes, or bursts of filtered UDP datagrams, into each stream's ring, and a
 * pre-processing thread pulls whole frames from the rings and hands them to the user callback, raw
 * or remuxed to MPEG-TS, and to a local recorder. Each handle is held twice: as a shared owner in
 * registry_, which the receive thread snapshots, and as a raw entry in the locked list, whose
 * recursive lock guards handle fields for the API calls and the pre-processing walk. A per-handle
 * ioLock keeps a receive in progress apart from closing or replacing its socket. Start launches
 * both threads and Stop joins them.
 */
#include "DEV_Net_SDK/StreamContext.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LocalRecord.h"
#include "DEV_Net_SDK/SdkClock.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

// Minimum gap between two logged receive errors of one handle, so a failing socket cannot flood
// the log.
constexpr uint32_t kErrorLogIntervalMs = 1000;
// Room one recvfrom may fill; the scratch buffer must still have this much free before another
// datagram is read.
constexpr uint32_t kMaxDatagram = 65536;

// Set by SetTsMuxerFactory; while null, CreateTsMuxer falls back to TsMuxer::Create.
std::atomic<TsMuxerFactory> g_tsMuxerFactory{nullptr};

// Set while the thread walks the stream list with it held, calling the real-data callbacks.
thread_local bool t_inRealDataWalk = false;

// Scope guard read by InRealDataCallback; the destructor clears the flag even when the walk leaves
// early.
class RealDataWalk {
 public:
  RealDataWalk() { t_inRealDataWalk = true; }
  ~RealDataWalk() { t_inRealDataWalk = false; }
  RealDataWalk(const RealDataWalk&) = delete;
  RealDataWalk& operator=(const RealDataWalk&) = delete;
};

// Holds a LockedList's recursive lock for a scope.
class ListLock {
 public:
  // The lock is taken here and released in the destructor; copying is deleted so it is released
  // exactly once.
  explicit ListLock(LockedList* l) : l_(l) { l_->Lock(); }
  ~ListLock() { l_->Unlock(); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  LockedList* l_;
};

// Classes 13 and 7 each read their own tuning values; any other class (class 1) keeps the
// ParserOptions defaults.
ParserOptions OptionsOfClass(int cls) {
  const SdkTuning& t = sdkTuning();
  ParserOptions o;
  if (cls == 13) {
    o.frameLimitOn = t.frameLimitOn13 != 0;
    o.frameLimit = t.frameLimit13;
    o.waitNextHead = t.waitNextHead13 != 0;
  } else if (cls == 7) {
    o.frameLimitOn = t.frameLimitOn7 != 0;
    o.frameLimit = t.frameLimit7;
    o.waitNextHead = t.waitNextHead7 != 0;
  }
  return o;
}

// Any class other than 1 and 13 gets the class-7 ring size.
uint32_t RingSizeOfClass(int cls) {
  const SdkTuning& t = sdkTuning();
  if (cls == 1) return t.ringSizeClass1;
  if (cls == 13) return t.ringSizeClass13;
  return t.ringSizeClass7;
}

}  // namespace

// Only muxers created after the store use the new factory; a handle that already holds a muxer
// keeps it.
void SetTsMuxerFactory(TsMuxerFactory factory) { g_tsMuxerFactory.store(factory, std::memory_order_relaxed); }

// A null result leaves TS delivery off for the frame; FrameSteps then delivers nothing in mode 1.
std::unique_ptr<TsMuxer> CreateTsMuxer() {
  TsMuxerFactory f = g_tsMuxerFactory.load(std::memory_order_relaxed);
  return f != nullptr ? f() : TsMuxer::Create();
}

// Example: family 1 gives class 1, family 8 gives class 13, and family 3, like every other family,
// gives class 7.
int StreamClassOfFamily(int family) {
  if (family == 1) return 1;
  if (family == 8) return 13;
  return 7;
}

// When LockedList::Create fails list_ stays null: Start then returns 0 and CreateHandle fails.
StreamContext::StreamContext() : list_(LockedList::Create()) {}

// Threads are stopped first so no loop still walks the list; each remaining handle then goes
// through DestroyHandle, so its recording is finished and its socket closed.
StreamContext::~StreamContext() {
  Stop();
  if (list_ == nullptr) return;
  for (StreamHandle* h : list_->SnapshotAs<StreamHandle>()) DestroyHandle(h);
  LockedList::Destroy(list_, false);
}

int StreamContext::Start() {
  if (list_ == nullptr) return 0;
  if (preProcRunning_.load() && recvRunning_.load()) return 1;
  // The flag is set before the thread exists so its loop's first check already sees it running.
  preProcRunning_.store(1);
  try {
    preProcThread_ = std::thread([this] { PreProcLoop(); });
  } catch (const std::system_error&) {
    preProcRunning_.store(0);
    return 0;
  }
  recvRunning_.store(1);
  try {
    recvThread_ = std::thread([this] { RecvLoop(); });
  } catch (const std::system_error&) {
    recvRunning_.store(0);
    return 0;
  }
  return 1;
}

// Clearing the flags ends each loop at its next check; the receive loop returns within its 500 ms
// poll timeout.
void StreamContext::Stop() {
  recvRunning_.store(0);
  preProcRunning_.store(0);
  if (recvThread_.joinable()) recvThread_.join();
  if (preProcThread_.joinable()) preProcThread_.join();
}

// Publishes the handle in two places, registry_ first and then the list; every failure returns
// null with kErrAllocMemory, and once owner holds h, a failure frees it through owner.
StreamHandle* StreamContext::CreateHandle(void* device, int family, int socket, const uint8_t* clientInfo,
                                          int infoLen, uint8_t link, int dataType, RealDataCallBack callback,
                                          void* user, int streamId, const char* deviceIp) {
  auto* h = new (std::nothrow) StreamHandle();
  if (h == nullptr || list_ == nullptr) {
    delete h;
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  // Link 0 is the TCP link served by ServeTcp; Nagle's coalescing is turned off for it.
  if (link == 0 && socket > 0) {
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  h->device = device;
  h->socket.store(socket);
  h->link = link;
  h->dataType = dataType;
  h->callback = callback;
  h->user = user;
  h->streamId = streamId;
  // The stored length is what was copied, so later readers never read past the record.
  const int n = clientInfo != nullptr ? std::clamp(infoLen, 0, kClientInfoMax) : 0;
  if (n > 0) std::memcpy(h->clientInfo, clientInfo, static_cast<size_t>(n));
  h->uCondLen = n;
  if (deviceIp != nullptr && deviceIp[0] != '\0') {
    std::strncpy(h->deviceIp, deviceIp, kDeviceIpMax);
    in_addr a{};
    // When the address parses, ServeUdp accepts datagrams only from that IPv4 source.
    if (inet_pton(AF_INET, h->deviceIp, &a) == 1) h->deviceAddr = a.s_addr;
  }
  // Example: family 8 gives class 13, so the ring takes ringSizeClass13 and the class-13 parser
  // options.
  const int cls = StreamClassOfFamily(family);
  h->buffer = StreamBuffer::Create(cls, RingSizeOfClass(cls), OptionsOfClass(cls));
  if (!h->buffer) {
    delete h;
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  h->context = this;
  std::shared_ptr<StreamHandle> owner;
  try {
    owner.reset(h);
  } catch (const std::bad_alloc&) {
    SetLastError(kErrAllocMemory);
    return nullptr;  // reset released h
  }
  // The list lock keeps DestroyHandle and other creators out until both entries exist, so the
  // pop_back below removes this handle's own registry entry.
  ListLock lock(list_);
  try {
    std::lock_guard<std::mutex> g(registryMutex_);
    registry_.push_back(owner);
  } catch (const std::bad_alloc&) {
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  if (!list_->Append(h)) {
    std::lock_guard<std::mutex> g(registryMutex_);
    registry_.pop_back();
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return h;
}

// Runs under the list lock, so the pre-processing walk, which holds that lock, never sees a
// half-destroyed handle; owner is declared before the locks, so the handle whose ioLock is held
// below is freed only after that lock is released at the block's end.
int StreamContext::DestroyHandle(StreamHandle* h) {
  std::shared_ptr<StreamHandle> owner;
  {
    ListLock lock(list_);
    // An unknown or already destroyed handle gives kErrIllegalHandle and 0.
    if (!Listed(h)) {
      SetLastError(kErrIllegalHandle);
      return 0;
    }
    h->dataType = 0;
    h->callback = nullptr;
    h->user = nullptr;
    StopRecording(h);  // a recording left open is finished, not lost
    list_->Remove(h, false);
    {
      std::lock_guard<std::mutex> g(registryMutex_);
      for (auto it = registry_.begin(); it != registry_.end(); ++it) {
        if (it->get() == h) {
          owner = std::move(*it);
          registry_.erase(it);
          break;
        }
      }
    }
    // Wait for a receive in progress to let go of the socket.
    std::lock_guard<std::mutex> io(h->ioLock);
    // The flag stops a receive thread still holding a snapshot from serving the handle; socket 0
    // keeps it out of the next poll.
    h->destroyed.store(true);
    const int s = h->socket.exchange(0);
    if (s > 0) SocketClose(s);
  }
  return 1;  // released here, or by the receive thread when it drops its last reference
}

// Returns 1 when nothing records, else Finish's result; the recorder is dropped either way, and
// recordStarted 0 makes the next recording wait for a key frame again.
int StreamContext::StopRecording(StreamHandle* h) {
  if (!h->recorder) return 1;
  const int ok = h->recorder->Finish();
  h->recorder.reset();
  h->recordStarted = 0;
  return ok;
}

// A second recording on one handle is refused with kErrIllegalParameter; recordStarted 0 makes
// FrameSteps skip frames until the first key frame, unless mediaSelection is 2.
int StreamContext::StartLocalRecord(StreamHandle* h, const char* path, int mode, int mediaSelection) {
  ListLock lock(list_);
  if (!Listed(h)) {
    SetLastError(kErrIllegalHandle);
    return 0;
  }
  if (h->recorder) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  std::unique_ptr<LocalRecording> r = LocalRecording::Open(path, mode);
  if (!r) return 0;
  h->recorder = std::move(r);
  h->recordStarted = 0;
  h->recordMode = mode;
  h->mediaSelection = mediaSelection;
  return 1;
}

int StreamContext::StopLocalRecord(StreamHandle* h) {
  ListLock lock(list_);
  if (!Listed(h)) {
    SetLastError(kErrIllegalHandle);
    return 0;
  }
  return StopRecording(h);
}

// Takes effect from the next frame the pre-processing walk handles, since that walk holds the same
// list lock.
int StreamContext::SetCallback(StreamHandle* h, int dataType, RealDataCallBack callback, void* user) {
  ListLock lock(list_);
  if (!Listed(h)) {
    SetLastError(kErrIllegalHandle);
    return 0;
  }
  h->dataType = dataType;
  h->callback = callback;
  h->user = user;
  return 1;
}

void StreamContext::CloseSocket(StreamHandle* h) {
  ListLock lock(list_);
  if (!Listed(h)) return;
  std::lock_guard<std::mutex> io(h->ioLock);  // never under a receive in progress
  const int s = h->socket.exchange(0);
  if (s > 0) SocketClose(s);
  // A frame cut by the lost link must not be completed with the next connection's bytes.
  h->buffer->Ring().Reset();
  // Socket 0 already keeps the handle out of the poll until ReplaceSocket gives it a new
  // descriptor.
  h->peerClosed.store(false);
}

// Passing the same descriptor keeps it open and keeps the ring's bytes; only peerClosed and the
// error-log state are reset, so a stream marked closed is polled again.
void StreamContext::ReplaceSocket(StreamHandle* h, int socket) {
  ListLock lock(list_);
  if (!Listed(h)) return;
  std::lock_guard<std::mutex> io(h->ioLock);  // never under a receive in progress
  const int old = h->socket.exchange(socket);
  if (old != socket) {
    if (old > 0) SocketClose(old);
    h->buffer->Ring().Reset();  // the new connection starts at a frame of its own
  }
  if (h->link == 0 && socket > 0) {
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  h->peerClosed.store(false);
  // The first error of the new connection is then logged at once.
  h->errorLogged = false;
}

int StreamContext::SetUdpPort(StreamHandle* h, int port) {
  ListLock lock(list_);
  if (!Listed(h)) {
    SetLastError(kErrIllegalHandle);
    return 0;
  }
  h->udpPort = port;
  return 1;
}

// Returns 0 for an unknown handle as well as for a port of 0.
int StreamContext::GetUdpPort(StreamHandle* h) {
  ListLock lock(list_);
  return Listed(h) ? h->udpPort : 0;
}

// The pointer is into the handle, so it is valid only until the handle is destroyed; the length is
// what CreateHandle copied, at most kClientInfoMax.
const uint8_t* StreamContext::ClientInfo(StreamHandle* h, int* length) {
  ListLock lock(list_);
  if (!Listed(h)) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  if (length != nullptr) *length = h->uCondLen;
  return h->clientInfo;
}

int StreamContext::Socket(StreamHandle* h) {
  ListLock lock(list_);
  return Listed(h) ? h->socket.load() : 0;
}

int StreamContext::StreamId(StreamHandle* h) {
  ListLock lock(list_);
  return Listed(h) ? h->streamId : 0;
}

// ---- StreamRecvThread ----

void StreamContext::LogRecvError(StreamHandle* h, const char* format, int err) {
  // Logs the first error at once, then skips while SdkTickElapsed reports that the interval since
  // the last logged error has not passed.
  const uint32_t now = SdkGetTickCount();
  if (h->errorLogged && !SdkTickElapsed(now, h->lastErrorLog, kErrorLogIntervalMs)) return;
  h->errorLogged = true;
  h->lastErrorLog = now;
  // Every format passed in takes four values in this order: socket, client-info length, errno and
  // its text.
  SdkLog(kLogError, format, h->socket.load(), h->uCondLen, err, std::strerror(err));
}

// A zero return means the peer closed; any error other than would-block or interrupted is fatal
// too. Both set peerClosed, which keeps the handle out of the poll until CloseSocket or
// ReplaceSocket clears it.
void StreamContext::ServeTcp(StreamHandle* h, bool* yielded) {
  // The receive copies straight into the ring's free room without the ring's lock (only this
  // thread writes there, and the parser only consumes held bytes); the lock covers the spans
  // and the commits, so parsing goes on during the copy.
  LoopBuffer& r = h->buffer->Ring();
  LoopBuffer::Span s[2];
  const int spans = r.WriteSpans(s);
  // No free span: nothing is read and yielded stays false.
  if (spans == 0) return;
  const int sock = h->socket.load();
  // Never block here: every stream waits on this thread.
  errno = 0;
  ssize_t got = recv(sock, s[0].data, s[0].size, MSG_DONTWAIT);
  if (got > 0) {
    r.Commit(static_cast<uint32_t>(got));
    *yielded = true;
    // Example: a span of 1000 bytes at the ring's end and one of 3000 at its start; a read of 1000
    // fills the first, so the rest is read into the second, while a read of 600 means the socket
    // is drained.
    if (static_cast<uint32_t>(got) == s[0].size && spans == 2) {
      errno = 0;
      got = recv(sock, s[1].data, s[1].size, MSG_DONTWAIT);
      if (got > 0) {
        r.Commit(static_cast<uint32_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        LogRecvError(h, "StreamRecvThread recv2(tcp|%d|%d) error: %d, %s\n", errno);
        h->peerClosed.store(true);
      }
    }
  } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    LogRecvError(h, "StreamRecvThread recv1(tcp|%d|%d) error: %d, %s\n", errno);
    h->peerClosed.store(true);
  }
}

// Datagrams are gathered in scratch outside the ring lock, then copied in under the lock with one
// commit, so a burst lands whole or not at all.
void StreamContext::ServeUdp(StreamHandle* h, bool* yielded) {
  // The scratch is allocated on the first UDP service and freed when the loop exits; a failed
  // allocation just skips this round.
  if (udpScratch_.empty()) {
    try {
      udpScratch_.resize(kUdpScratchSize);
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  const int sock = h->socket.load();
  uint32_t gathered = 0;
  int err = 0;
  // A datagram is never cut: gathering stops while a whole one may still not fit.
  for (int guard = 0; guard < 4096 && gathered + kMaxDatagram <= udpScratch_.size(); ++guard) {
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    errno = 0;
    const ssize_t n = recvfrom(sock, udpScratch_.data() + gathered, kMaxDatagram, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      err = errno;
      break;
    }
    // Datagrams from any other source are read and dropped without being counted.
    if (h->deviceAddr != 0 && (from.sin_family != AF_INET || from.sin_addr.s_addr != h->deviceAddr)) continue;
    gathered += static_cast<uint32_t>(n);
  }
  // Reached also when every datagram came from another address; the log is rate-limited and
  // yielded stays false.
  if (gathered == 0) {
    LogRecvError(h, "StreamRecvThread recvfrom(%d|%d) error: %d, %s\n", err);
    return;
  }
  *yielded = true;
  LoopBuffer& r = h->buffer->Ring();
  r.Lock();
  LoopBuffer::Span s[2];
  const int spans = r.WriteSpans(s);
  // Summed in 64 bits so the room cannot wrap.
  const uint64_t room = static_cast<uint64_t>(s[0].size) + (spans == 2 ? s[1].size : 0);
  // Example: gathered 5000, spans of 3000 and 4000: 3000 bytes go to the first, 2000 to the
  // second, then one commit of 5000.
  if (gathered <= room) {
    const uint32_t first = std::min(gathered, s[0].size);
    std::memcpy(s[0].data, udpScratch_.data(), first);
    if (gathered > first) std::memcpy(s[1].data, udpScratch_.data() + first, gathered - first);
    r.Commit(gathered);
  }  // else: the burst is dropped whole
  r.Unlock();
}

// Each round snapshots the registry, polls the sockets that can take bytes, then serves each ready
// handle by its link type.
void StreamContext::RecvLoop() {
  SdkLog(kLogTrace, "StreamRecvThread entry\n");
  std::vector<pollfd> fds;
  std::vector<int> ready;
  std::vector<std::shared_ptr<StreamHandle>> handles;
  uint32_t lastPollError = 0;
  bool pollErrorLogged = false;
  while (recvRunning_.load(std::memory_order_relaxed)) {
    if (list_->Count() == 0) {
      SdkSleep(10);
      continue;
    }
    fds.clear();
    {
      std::lock_guard<std::mutex> g(registryMutex_);
      // The copy takes shared references, so a handle destroyed during this round stays alive
      // until handles.clear().
      handles = registry_;
    }
    {
      for (const auto& h : handles) {
        const int s = h->socket.load();
        // A closed peer or a full ring would keep the wait returning at once: leave them out.
        if (s <= 0 || h->peerClosed.load() || h->buffer->Ring().Length() >= h->buffer->Ring().Capacity()) continue;
        fds.push_back(pollfd{s, POLLIN | POLLPRI, 0});
      }
    }
    if (fds.empty()) {
      SdkSleep(10);
      continue;
    }
    // The 500 ms timeout bounds Stop's wait and lets sockets added meanwhile join the next round.
    const int r = poll(fds.data(), fds.size(), 500);
    if (r == 0) {
      SdkLog(kLogTrace, "StreamRecvThread select return 0\n");
      continue;
    }
    if (r < 0) {
      const int err = errno;
      const uint32_t now = SdkGetTickCount();
      // EINTR is never logged; other errors are logged at most once a second, each time with a
      // dump of the listed sockets.
      if (err != EINTR && (!pollErrorLogged || SdkTickElapsed(now, lastPollError, 1000))) {
        pollErrorLogged = true;
        lastPollError = now;
        SdkLog(kLogError, "StreamRecvThread select return -1, err: %d\n", err);
        ListLock lock(list_);
        for (StreamHandle* h : list_->SnapshotAs<StreamHandle>())
          if (h->socket.load() > 0)
            SdkLog(kLogSocket, "StreamRecvThread socket=%d, uCondLen=%d\n", h->socket.load(), h->uCondLen);
      }
      SdkSleep(10);
      continue;
    }
    ready.clear();
    for (const pollfd& p : fds)
      if (p.revents != 0) ready.push_back(p.fd);
    // Sorted so each handle's socket can be found by binary search.
    std::sort(ready.begin(), ready.end());
    // Each ready handle is served under its receive lock only, so parsing and delivery (which
    // hold the list's lock) go on while bytes arrive. Destroying a handle or closing or
    // replacing its socket takes the receive lock too, so no descriptor is closed under a receive.
    for (const auto& h : handles) {
      // Each handle in the snapshot takes its ioLock in turn; the checks are redone under it
      // because DestroyHandle, CloseSocket or ReplaceSocket may have run since the poll.
      std::unique_lock<std::mutex> io(h->ioLock);
      const int s = h->socket.load();
      // A ready socket that gave nothing leaves yielded false, and the thread sleeps 1 ms before
      // the next handle; an unknown link counts as served.
      bool yielded = true;
      if (!h->destroyed.load() && s > 0 && !h->peerClosed.load() &&
          std::binary_search(ready.begin(), ready.end(), s)) {
        h->lastRecvTime = SdkGetTickCount();
        yielded = false;
        if (h->link == 1)
          ServeUdp(h.get(), &yielded);
        else if (h->link == 0)
          ServeTcp(h.get(), &yielded);
        else
          yielded = true;
      }
      io.unlock();
      if (!yielded) SdkSleep(1);
    }
    // Dropping the snapshot frees handles destroyed during this round.
    handles.clear();
  }
  // A stopped loop holds no UDP scratch.
  udpScratch_.clear();
  udpScratch_.shrink_to_fit();
  SdkLog(kLogTrace, "StreamRecvThread exit\n");
}

// ---- StreamPreProcThread ----

void StreamContext::DeliverTsAudio(StreamHandle* h, FrameInfo* info, const uint8_t* head, const uint8_t* frame,
                                   uint32_t length, const uint8_t** ts, uint32_t* tsLength, bool deliver) {
  *ts = nullptr;
  *tsLength = 0;
  // A frame may fill more than one block: an MPEG-TS recording takes the packets of all of them.
  const bool gather = h->recorder && h->recordMode == 1;
  // tsGather is emptied on each call, so it only holds the TS output of this frame's blocks.
  h->tsGather.clear();
  auto emptyCallback = [&] {
    if (deliver && h->callback != nullptr) h->callback(h, 1, info, nullptr, 0, h->user);
  };
  // The encoder opens on the first audio frame with that frame's rate and channelCode + 1
  // channels; a failed open gives an empty type-1 callback.
  if (!h->aac) {
    h->aac = AacEncoder::Open(info->audio.sampleRate, info->channelCode + 1);
    if (!h->aac) {
      SdkLog(kLogError, "faacEncOpen() return fail\n");
      emptyCallback();
      return;
    }
  }
  // Bytes per encoder block: two per 16-bit sample, e.g. 1024 samples give 2048 bytes.
  const uint32_t capacity = 2 * h->aac->InputSamples();
  try {
    if (h->aacOutput.size() < h->aac->MaxOutputBytes()) h->aacOutput.resize(h->aac->MaxOutputBytes());
  } catch (const std::bad_alloc&) {
    SdkLog(kLogError, "aacOutputBuffer malloc(%d) return fail\n", static_cast<int>(h->aac->MaxOutputBytes()));
    return;
  }
  try {
    if (h->pcmGather.size() < capacity) h->pcmGather.resize(capacity);
  } catch (const std::bad_alloc&) {
    SdkLog(kLogError, "pcmInFrameData malloc(%d) return fail\n", static_cast<int>(capacity));
    return;
  }
  // Bytes beyond one block carry over to the next block.
  bool encoded = false;
  uint32_t pos = 0;
  while (pos < length) {
    // Example: capacity 2048, pcmFill 1500, length 1000: 548 bytes complete a block, which is
    // encoded, and the remaining 452 stay in pcmGather with pcmFill 452.
    const uint32_t chunk = std::min(length - pos, capacity - h->pcmFill);
    std::memcpy(h->pcmGather.data() + h->pcmFill, frame + pos, chunk);
    h->pcmFill += chunk;
    pos += chunk;
    if (h->pcmFill < capacity) break;
    h->pcmFill = 0;
    encoded = true;
    int16_t samples[2 * 2048];
    // The count is capped at the stack array's 4096 samples.
    const uint32_t count = std::min<uint32_t>(h->aac->InputSamples(), sizeof samples / sizeof samples[0]);
    std::memcpy(samples, h->pcmGather.data(), count * 2);
    const int n = h->aac->Encode(samples, h->aacOutput.data());
    // No AAC output or no muxer: an empty type-1 callback stands in for the block.
    if (n <= 0 || !h->tsMuxer) {
      emptyCallback();
      continue;
    }
    // When Mux returns false, nothing is delivered or gathered for this block.
    if (!h->tsMuxer->Mux(1, head, h->aacOutput.data(), static_cast<uint32_t>(n), ts, tsLength)) continue;
    if (gather) {
      try {
        h->tsGather.insert(h->tsGather.end(), *ts, *ts + *tsLength);
      } catch (const std::bad_alloc&) {
        SdkLog(kLogError, "ts gather malloc(%d) return fail\n", static_cast<int>(h->tsGather.size() + *tsLength));
      }
    }
    if (deliver && h->callback != nullptr) h->callback(h, 1, info, *ts, static_cast<int>(*tsLength), h->user);
  }
  // For an MPEG-TS recording, ts points at the packets gathered from all blocks, valid until the
  // next call.
  if (gather) {
    *ts = h->tsGather.empty() ? nullptr : h->tsGather.data();
    *tsLength = static_cast<uint32_t>(h->tsGather.size());
  }
  if (!encoded) SdkLog(kLogTrace, "need more pcm data\n");
}

// dataType 0 delivers raw frames, 1 delivers MPEG-TS; then the frame may be written to the
// recorder, reusing TS already made for delivery.
void StreamContext::FrameSteps(StreamHandle* h, const uint8_t* head, uint8_t* frame, uint32_t length) {
  FrameInfo info;
  if (!BuildFrameInfo(head, h->buffer->StreamClass(), &info)) return;
  // Any other dataType delivers and records nothing.
  if (h->dataType != 0 && h->dataType != 1) return;
  const bool picture = info.mediaType == kMediaPicture;
  const bool audio = info.mediaType == kMediaAudio;
  const uint8_t* ts = nullptr;
  uint32_t tsLength = 0;
  bool tsMade = false;
  // In TS mode a picture ends here, so it is neither delivered nor recorded.
  if (h->dataType == 1 && picture) return;
  if (h->callback != nullptr) {
    if (h->dataType == 0) {
      h->callback(h, 0, &info, frame, static_cast<int>(length), h->user);
    } else {
      if (!h->tsMuxer) h->tsMuxer = CreateTsMuxer();
      if (!h->tsMuxer) {
        // No MPEG-TS muxer in this build: nothing to deliver.
      } else if (audio) {
        DeliverTsAudio(h, &info, head, frame, length, &ts, &tsLength, true);
        tsMade = true;
      } else if (h->tsMuxer->Mux(0, head, frame, length, &ts, &tsLength)) {
        h->callback(h, 1, &info, ts, static_cast<int>(tsLength), h->user);
        tsMade = true;
      }
    }
  }
  if (!h->recorder || picture) return;
  if (h->mediaSelection == 1 && audio) return;
  if (h->mediaSelection == 2 && !audio) return;
  // Example: with mediaSelection 0, frames before the first key frame are left out of the file;
  // from that key frame on, all later frames go in.
  if (h->mediaSelection != 2 && !h->recordStarted) {
    if (info.mediaType != kMediaKeyFrame) return;
    h->recordStarted = 1;
  }
  SetFrameInfoRecordLength(&info, length);
  // When delivery already muxed this frame its output is reused, so the muxer and AAC encoder see
  // each frame once.
  if (h->recordMode == 1 && !tsMade) {
    if (!h->tsMuxer) h->tsMuxer = CreateTsMuxer();
    if (audio)
      DeliverTsAudio(h, &info, head, frame, length, &ts, &tsLength, false);
    else if (!h->tsMuxer || !h->tsMuxer->Mux(0, head, frame, length, &ts, &tsLength))
      ts = nullptr, tsLength = 0;
  }
  h->recorder->WriteFrame(info, frame, length, ts, tsLength);
}

// Returns whether any frame came out, which PreProcLoop uses to choose its sleep.
bool StreamContext::PreProcPass(uint8_t* frameBuffer, uint32_t capacity) {
  bool any = false;
  ListLock lock(list_);
  RealDataWalk walk;  // the callbacks run with the list held: the manager refuses them the device list
  for (StreamHandle* h : list_->SnapshotAs<StreamHandle>()) {
    LoopBuffer& ring = h->buffer->Ring();
    // Until the parser neither hands on a frame nor discards bytes.
    for (int guard = 0; guard < 4096; ++guard) {
      // A discard shrinks the ring without a frame, so the parser is tried again; an unchanged
      // length means it waits for more bytes.
      const uint32_t before = ring.Length();
      uint8_t head[kFrameHeadSize];
      uint32_t length = 0;
      if (h->buffer->NextFrame(head, frameBuffer, capacity, &length) == 1) {
        any = true;
        FrameSteps(h, head, frameBuffer, length);
        if (!Listed(h)) break;  // a callback that broke the rules and destroyed its stream
        continue;
      }
      if (ring.Length() == before) break;
    }
  }
  return any;
}

// One frame buffer serves every stream; frames longer than kFrameBufferSize are dropped whole by
// the parser.
void StreamContext::PreProcLoop() {
  SdkLog(kLogTrace, "StreamPreProcThread entry\n");
  std::unique_ptr<uint8_t[]> frame(new (std::nothrow) uint8_t[kFrameBufferSize]);
  if (!frame) {
    SdkLog(kLogError, "StreamPreProcThread exit, malloc(%d) fail\n", static_cast<int>(kFrameBufferSize));
    // Clearing the flag marks the pre-processing thread as no longer running.
    preProcRunning_.store(0);
    return;
  }
  while (preProcRunning_.load(std::memory_order_relaxed)) {
    if (list_->Count() == 0) {
      SdkSleep(10);
      continue;
    }
    // No sleep after a pass that gave frames, 1 ms otherwise.
    SdkSleep(PreProcPass(frame.get(), kFrameBufferSize) ? 0 : 1);
  }
  SdkLog(kLogTrace, "StreamPreProcThread exit\n");
}

// True only on a thread inside PreProcPass's walk, including its callbacks.
bool InRealDataCallback() { return t_inRealDataWalk; }

StreamContext& streamContext() {
  // Created on first use; function-local static initialisation is thread-safe in C++11, and the
  // object is never deleted.
  static StreamContext* context = new StreamContext();  // lives for the process, like its threads
  return *context;
}

// ---- the operations on the process-wide context ----

StreamHandle* StreamHandleCreate(void* device, int family, int socket, const uint8_t* clientInfo, int infoLen,
                                 uint8_t link, int dataType, RealDataCallBack callback, void* user, int streamId,
                                 const char* deviceIp) {
  // Each wrapper forwards to the one process-wide context; none of them calls Start.
  return streamContext().CreateHandle(device, family, socket, clientInfo, infoLen, link, dataType, callback, user,
                                      streamId, deviceIp);
}
int StreamHandleDestroy(StreamHandle* h) { return streamContext().DestroyHandle(h); }
int StreamHandleSetCallback(StreamHandle* h, int dataType, RealDataCallBack callback, void* user) {
  return streamContext().SetCallback(h, dataType, callback, user);
}
void StreamHandleCloseSocket(StreamHandle* h) { streamContext().CloseSocket(h); }
void StreamHandleReplaceSocket(StreamHandle* h, int socket) { streamContext().ReplaceSocket(h, socket); }
int StreamHandleSetUdpPort(StreamHandle* h, int port) { return streamContext().SetUdpPort(h, port); }
int StreamHandleGetUdpPort(StreamHandle* h) { return streamContext().GetUdpPort(h); }
const uint8_t* StreamHandleClientInfo(StreamHandle* h, int* length) { return streamContext().ClientInfo(h, length); }
int StreamHandleSocket(StreamHandle* h) { return streamContext().Socket(h); }
int StreamHandleStreamId(StreamHandle* h) { return streamContext().StreamId(h); }

}  // namespace devnet
