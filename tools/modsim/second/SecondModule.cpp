/*
 * Simulates a second-family module on a loopback address, with a TCP stream port, a TCP command
 * port and a UDP control port, each served by its own thread that start() creates and stop()
 * joins. Every message begins with a 46-byte header that holds a magic text, the type, a flag, the
 * payload length and a scramble word, all little-endian. The stream port keeps one connection at a
 * time: its reader thread parses requests and starts one sender thread per live, replay or
 * download request, and a new connection ends the previous one. The command port answers one
 * connection at a time on its own thread, and the control port counts framed datagrams. Counters
 * live in stats_ under m_, and each connection's writes are serialised by its sendMutex, which is
 * taken before m_ wherever both are needed.
 */
#include "tools/modsim/second/SecondModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

namespace modsim {

namespace {

// Byte offsets of the wire format.
constexpr size_t kHeaderBytes = 46;
// kFrameHeadBytes precedes each access unit in a frame message. The photo and download sizes are
// the fixed info blocks placed before a JPEG and before a download chunk, and kRecordBytes is the
// size of one entry in the recording list.
constexpr size_t kFrameHeadBytes = 32;
constexpr size_t kPhotoInfoBytes = 128;
constexpr size_t kDownloadInfoBytes = 196;
constexpr size_t kRecordBytes = 116;

// Monotonic microseconds, used for frame pacing and for the sentAt_ ring rather than as wall time.
uint64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Little-endian writers into a buffer that is already sized; they never grow it, so off plus the
// width must lie inside b. For example, put32(b, 10, 0x107) writes 07 01 00 00 at bytes 10-13.
void put32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(Bytes& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Little-endian readers. The top byte is widened to uint32_t before its shift, so a set high bit
// never passes through a signed int.
uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return get32(p) | static_cast<uint64_t>(get32(p + 4)) << 32; }
// Stops at the first NUL or at max bytes, whichever comes first, so an unterminated field still
// ends at max.
std::string text(const uint8_t* p, size_t max) { return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), max)); }
// Copies at most max-1 bytes and writes no terminator; it relies on the buffer being zero-filled
// so the field still ends in a NUL. A longer string is cut short.
void putText(Bytes& b, size_t off, size_t max, const std::string& s) {
  std::memcpy(b.data() + off, s.data(), std::min(s.size(), max - 1));
}

// Places the magic text at 0, the type at 10, the flag at 14, the payload length at 22 and the
// scramble word at 26; all other bytes stay zero. Byte 9 is zero, so the 10-byte magic compares
// below include it.
Bytes header(uint32_t type, uint32_t flag, uint32_t len, uint32_t scramble = 0) {
  Bytes h(kHeaderBytes, 0);
  std::memcpy(h.data(), "talvo_cmd", 9);
  put32(h, 10, type);
  put32(h, 14, flag);
  put32(h, 22, len);
  put32(h, 26, scramble);
  return h;
}

Bytes message(uint32_t type, uint32_t flag, const Bytes& payload, uint32_t scramble = 0) {
  Bytes m = header(type, flag, static_cast<uint32_t>(payload.size()), scramble);
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

bool isLoopback(const std::string& host, in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) != 1) return false;
  return (ntohl(out->s_addr) >> 24) == 127;
}

// Returns the descriptor, or -1 after closing it on any failure. The bound port is read back, so
// asking for port 0 reports whatever port the kernel chose.
int bindSocket(int type, const in_addr& addr, uint16_t port, uint16_t* bound) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
    close(fd);
    return -1;
  }
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  *bound = ntohs(sa.sin_port);
  return fd;
}

// Waits up to 100 ms for `fd` to be readable.
bool readable(int fd) {
  // The 100 ms timeout bounds every wait, so each loop that polls through this rechecks its stop
  // flag at least that often.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 100) > 0;
}

// An accept that failed for want of descriptors or memory: a pause, as the listener stays
// readable and the loop would otherwise spin.
void pauseAfterFailedAccept() {
  if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Reads exactly n bytes unless the peer closes, an error occurs or `stop` is raised.
bool readExact(int fd, uint8_t* b, size_t n, const std::atomic<bool>& stop) {
  // A recv of 0 (the peer closed) or an error returns false and leaves a partial buffer, which
  // callers discard. A poll timeout only loops round to recheck stop.
  size_t got = 0;
  while (got < n) {
    if (stop.load()) return false;
    if (!readable(fd)) continue;
    ssize_t r = recv(fd, b + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Sender modes, passed to startSender and streamSender as an int.
enum SenderMode { kLive, kReplay, kDownload };

}  // namespace

// Used whenever no snapshot JPEG is given, and whenever an empty one is set.
Bytes SecondModule::builtinJpeg() {
  // A baseline JPEG of one grey 8x8 block: every table holds the one code its block needs.
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};  // SOI; DQT: table 0, all ones
  jpeg.insert(jpeg.end(), 64, 0x01);
  const Bytes rest = {
      0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00,  // SOF0: 8x8, one component
      0xFF, 0xC4, 0x00, 0x14, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,  // DC: "0" = no change
      0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00,  // AC: "0" = end of block
      0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00,  // SOS
      0x3F,                                                        // the block: "0" "0", padded with ones
      0xFF, 0xD9};                                                 // EOI
  jpeg.insert(jpeg.end(), rest.begin(), rest.end());
  return jpeg;
}

// Any width other than 1280 gives 15, including 0 when the clip's size could not be read.
double SecondModule::recordingRate(int width) { return width == 1280 ? 20 : 15; }

// Rounds up so that a partial second counts: 100 frames at 15 fps gives ceil(6.67) = 7. A zero,
// negative or NaN rate falls back to 25.
uint32_t SecondModule::clipSeconds(size_t frames, double fps) {
  if (!(fps > 0)) fps = 25;
  return static_cast<uint32_t>(std::ceil(static_cast<double>(frames) / fps));
}

// sentAt_ is a ring of 4096 send times, indexed by frame number modulo its size.
SecondModule::SecondModule(Options options) : o_(std::move(options)), sentAt_(4096, 0) {
  if (o_.snapshotJpeg.empty()) o_.snapshotJpeg = builtinJpeg();
  stats_.recPlanActive = o_.recPlanActive;
}

SecondModule::~SecondModule() { stop(); }

// If a bind fails, stop() closes whichever sockets did open; no thread exists yet, so its joins do
// nothing. stopping_ is cleared before the threads start, so the module can be started again after
// a stop().
bool SecondModule::start() {
  in_addr addr;
  if (!isLoopback(o_.host, &addr)) {
    std::fprintf(stderr, "modsim: %s is not a numeric loopback address (127.x.x.x); refusing to bind\n", o_.host.c_str());
    return false;
  }
  streamListen_ = bindSocket(SOCK_STREAM, addr, o_.streamPort, &streamPort_);
  commandListen_ = bindSocket(SOCK_STREAM, addr, o_.commandPort, &commandPort_);
  controlSock_ = bindSocket(SOCK_DGRAM, addr, o_.controlPort, &controlPort_);
  if (streamListen_ < 0 || commandListen_ < 0 || controlSock_ < 0) {
    std::fprintf(stderr, "modsim: cannot bind %s (ports %u, %u, %u)\n", o_.host.c_str(), o_.streamPort,
                 o_.commandPort, o_.controlPort);
    stop();
    return false;
  }
  stopping_ = false;
  streamThread_ = std::thread([this] { streamAcceptLoop(); });
  commandThread_ = std::thread([this] { commandAcceptLoop(); });
  controlThread_ = std::thread([this] { controlLoop(); });
  return true;
}

void SecondModule::stop() {
  // Every wait ends within its next turn; the stream thread ends its connection as it goes.
  stopping_ = true;
  for (std::thread* t : {&streamThread_, &commandThread_, &controlThread_})
    if (t->joinable()) t->join();
  // The sockets close only after the joins, so no loop polls or accepts on a descriptor that has
  // already been closed or reused.
  for (int* fd : {&streamListen_, &commandListen_, &controlSock_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// The send counters are atomics kept outside m_ and read separately, so they can be a moment out
// of step with the rest of the snapshot.
SecondModule::Stats SecondModule::stats() const {
  std::lock_guard<std::mutex> lock(m_);
  Stats s = stats_;
  s.sendsStalled = sends_.stalled.load();
  s.peersGivenUp = sends_.givenUp.load();
  return s;
}

// Returns 0 for a frame not yet sent, or for one whose slot the ring has since overwritten. With
// framesSent at 5000, frame 500 is 4500 back, more than 4096, so the result is 0; frame 1000 is
// 4000 back and reads slot 1000.
uint64_t SecondModule::frameSentAtUs(uint64_t n) const {
  std::lock_guard<std::mutex> lock(m_);
  if (n >= stats_.framesSent || stats_.framesSent - n > sentAt_.size()) return 0;
  return sentAt_[n % sentAt_.size()];
}

// The value and the index go into bytes 17 and 18 of every later frame head. The index wraps from
// 255 to 0, so a client sees each press as a change of index.
void SecondModule::pressKey(uint8_t value) {
  std::lock_guard<std::mutex> lock(m_);
  keyValue_ = value;
  keyIndex_ = static_cast<uint8_t>(keyIndex_ + 1);
}

// A negative announcedLength sends the true size; any other value is written even if it disagrees
// with the bytes. With no stream connection, the photo is dropped. The connection is copied under
// m_ and the send happens outside m_, so a slow send never holds m_.
void SecondModule::sendModulePhoto(const Bytes& jpeg, int64_t announcedLength) {
  Bytes payload(kPhotoInfoBytes, 0);
  put32(payload, 0, static_cast<uint32_t>(announcedLength >= 0 ? announcedLength : int64_t(jpeg.size())));
  payload.insert(payload.end(), jpeg.begin(), jpeg.end());
  std::shared_ptr<StreamConnection> c;
  {
    std::lock_guard<std::mutex> lock(m_);
    c = stream_;
  }
  if (c) sendLocked(*c, message(0x107, 0, payload));
}

void SecondModule::setSnapshotJpeg(Bytes jpeg) {
  std::lock_guard<std::mutex> lock(m_);
  o_.snapshotJpeg = jpeg.empty() ? builtinJpeg() : std::move(jpeg);
}

// Only shuts the socket down. The reader then sees the close and serveStream does the cleanup, so
// this never waits on a thread.
void SecondModule::dropStreamConnection() {
  std::lock_guard<std::mutex> lock(m_);
  if (stream_ && stream_->fd >= 0) shutdown(stream_->fd, SHUT_RDWR);
}

bool SecondModule::sendAll(int fd, const uint8_t* b, size_t n, const std::function<bool()>& stopped) {
  return SendBounded(fd, b, n, SendBounds{o_.sendStallMs, stopped, &sends_});
}

// Holding sendMutex keeps whole messages from interleaving and keeps serveStream from closing fd
// during a send. A sender's sends give up when its own stop is raised, so a replacing request can
// join it; all other sends give up only on module stop or connection end.
bool SecondModule::sendLocked(StreamConnection& c, const Bytes& bytes, bool fromSender) {
  std::lock_guard<std::mutex> lock(c.sendMutex);
  if (c.fd < 0) return false;
  return sendAll(c.fd, bytes.data(), bytes.size(), [this, &c, fromSender] {
    return fromSender ? !senderGoesOn(c) : stopping_.load() || c.ended.load();
  });
}

bool SecondModule::senderGoesOn(const StreamConnection& c) const {
  return !c.senderStop.load() && !c.ended.load() && !stopping_.load();
}

// senderStop is cleared after the join so the next sender starts unstopped; the join also means a
// connection never runs two senders at once.
void SecondModule::stopSender(StreamConnection& c) {
  c.senderStop = true;
  if (c.sender.joinable()) c.sender.join();
  c.senderStop = false;
}

// If the thread cannot be created, the request is dropped, but the connection goes on being
// served.
void SecondModule::startSender(StreamConnection& c, int mode) {
  stopSender(c);
  try {
    c.sender = std::thread([this, &c, mode] { streamSender(c, mode); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "modsim: stream request refused, its sender cannot start: %s\n", e.what());
  }
}

// ---- stream port ----

void SecondModule::streamAcceptLoop() {
  while (!stopping_) {
    if (!readable(streamListen_)) continue;
    int fd = accept4(streamListen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      pauseAfterFailedAccept();
      continue;
    }
    // The previous connection is ended and its reader joined before the new one is published, so
    // stream_ names at most one live connection.
    endStreamConnection();
    auto c = std::make_shared<StreamConnection>();
    c->fd = fd;
    {
      std::lock_guard<std::mutex> lock(m_);
      stats_.streamConnections++;
      stream_ = c;
    }
    try {
      c->reader = std::thread([this, c] { serveStream(c); });
    } catch (const std::system_error& e) {
      // The connection is unpublished and its descriptor closed, and accepting goes on.
      std::fprintf(stderr, "modsim: stream connection refused, its reader cannot start: %s\n", e.what());
      std::lock_guard<std::mutex> lock(m_);
      stream_.reset();
      close(fd);
    }
  }
  // On stop, the last connection is ended and its reader joined.
  endStreamConnection();
}

// stream_ is moved out under m_, so two callers can never end the same connection. A replacement
// is counted only when the module is not stopping and the old peer had not already hung up, which
// is checked by a poll that does not wait. The reader is joined after m_ is released, because
// serveStream takes m_ before it returns.
void SecondModule::endStreamConnection() {
  std::shared_ptr<StreamConnection> c;
  {
    std::lock_guard<std::mutex> lock(m_);
    c = std::move(stream_);
    stream_.reset();
    if (!c) return;
    c->ended = true;
    if (c->fd >= 0) {
      pollfd p{c->fd, POLLRDHUP, 0};
      if (!stopping_ && !(poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))))
        stats_.streamConnectionsReplaced++;
      shutdown(c->fd, SHUT_RDWR);  // a send or a read waiting on it returns now
    }
  }
  if (c->reader.joinable()) c->reader.join();
}

// Runs on the reader thread. Once requests end, the sender is joined; then sendMutex and m_ are
// taken, in the same order as elsewhere, so no send and no dropStreamConnection touches fd while
// it is closed and set to -1.
void SecondModule::serveStream(const std::shared_ptr<StreamConnection>& conn) {
  StreamConnection& c = *conn;
  serveStreamRequests(c);
  stopSender(c);
  std::lock_guard<std::mutex> send(c.sendMutex);
  std::lock_guard<std::mutex> lock(m_);
  close(c.fd);
  c.fd = -1;
}

// A header without the magic is skipped as a whole 46 bytes, with no resync. An oversized or
// wrongly sized payload ends the connection, and unknown types are read and then ignored.
void SecondModule::serveStreamRequests(StreamConnection& c) {
  const int fd = c.fd;
  uint8_t h[kHeaderBytes];
  for (;;) {
    if (!readExact(fd, h, sizeof h, stopping_)) return;
    if (std::memcmp(h, "talvo_cmd", 10) != 0) continue;  // the client's requests are always whole
    const uint32_t type = get32(h + 10), flag = get32(h + 14), len = get32(h + 22);
    if (len > 4096) return;
    Bytes payload(len);
    if (len && !readExact(fd, payload.data(), len, stopping_)) return;
    switch (type) {
      case 1: {
        // The heartbeat reply puts the card state at 0 and two 64-bit sizes, 32 GiB and 16 GiB, at
        // 4 and 12.
        Bytes hb(64, 0);
        put32(hb, 0, o_.sdcard);
        put64(hb, 4, 32ull << 30);
        put64(hb, 12, 16ull << 30);
        {
          std::lock_guard<std::mutex> lock(m_);
          stats_.heartbeats++;
        }
        sendLocked(c, message(1, 0, hb));
        break;
      }
      case 2:
        {
          std::lock_guard<std::mutex> lock(m_);
          stats_.previewRequests++;
          stats_.lastPreviewFlag = static_cast<int32_t>(flag);
        }
        startSender(c, kLive);
        break;
      case 9:
        // A replay request is exactly 124 bytes: start seconds at 0, end seconds at 4, and the
        // file name from 24, up to 100 bytes.
        if (len != 124) return;
        {
          std::lock_guard<std::mutex> lock(m_);
          stats_.replayRequests++;
          stats_.lastReplayStart = get32(payload.data());
          stats_.lastReplayEnd = get32(payload.data() + 4);
          stats_.lastReplayFile = text(payload.data() + 24, 100);
        }
        startSender(c, kReplay);
        break;
      case 18:
        // The download name at 16 is stored in lastReplayFile, which streamSender reads back as
        // the file to send.
        if (len != kDownloadInfoBytes) return;
        {
          std::lock_guard<std::mutex> lock(m_);
          stats_.downloadRequests++;
          stats_.lastReplayFile = text(payload.data() + 16, 180);
        }
        startSender(c, kDownload);
        break;
      default:
        break;
    }
  }
}

// Runs on the sender thread. A download answers with status messages: 0 for an unknown file, 1 for
// the start with its size, 2 for each chunk and 3 for the end. Live and replay modes send one
// frame message per access unit.
void SecondModule::streamSender(StreamConnection& c, int mode) {
  const int fd = c.fd;  // open until this sender has been joined
  auto send = [&](const Bytes& bytes) { return sendLocked(c, bytes, true); };
  if (mode == kDownload) {
    std::string name;
    {
      std::lock_guard<std::mutex> lock(m_);
      name = stats_.lastReplayFile;
    }
    auto info = [&](uint32_t status, const uint8_t* chunk, uint32_t n, uint32_t fileSize) {
      Bytes p(kDownloadInfoBytes + n, 0);
      put32(p, 0, status);
      put32(p, 4, n);
      put32(p, 8, fileSize);
      putText(p, 16, 180, name);
      if (n) std::memcpy(p.data() + kDownloadInfoBytes, chunk, n);
      return message(0x106, 0, p);
    };
    auto it = o_.cardFiles.find(name);
    if (it == o_.cardFiles.end()) {
      send(info(0, nullptr, 0, 0));
      return;
    }
    const Bytes& file = it->second;
    // When downloadAnnouncedSize is not negative, it replaces the real size in every message,
    // while the chunks still cover the real file.
    const uint32_t announced = static_cast<uint32_t>(o_.downloadAnnouncedSize >= 0 ? o_.downloadAnnouncedSize
                                                                                     : int64_t(file.size()));
    if (!send(info(1, nullptr, 0, announced))) return;
    int chunks = 0;
    for (size_t off = 0; off < file.size() && senderGoesOn(c); off += o_.downloadChunk, ++chunks) {
      // Once the count of chunks sent reaches downloadHoldAfterChunks, sending stops there. With a
      // value of 0, nothing after the start message is sent.
      if (chunks == o_.downloadHoldAfterChunks) {
        // Holds the connection open, silent, until it ends.
        while (senderGoesOn(c)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return;
      }
      const size_t n = std::min(o_.downloadChunk, file.size() - off);
      if (!send(info(2, file.data() + off, static_cast<uint32_t>(n), announced))) return;
    }
    send(info(3, nullptr, 0, announced));
    return;
  }
  if (o_.clip.empty()) return;
  // A replay streams the clip once from the requested start, on the clock of the card list's
  // times, and ends before its frames' timestamps reach the requested end.
  uint64_t replayStartMs = 0, replayEndMs = 0;
  if (mode == kReplay) {
    std::lock_guard<std::mutex> lock(m_);
    // Seconds from the request become milliseconds, the unit of ts.
    replayStartMs = uint64_t{stats_.lastReplayStart} * 1000;
    replayEndMs = uint64_t{stats_.lastReplayEnd} * 1000;
  }
  // Timestamps advance at fps (25 if unset), while pacing uses fps times speed. Speed 0 gives a
  // periodUs of 0, so frames go out as fast as the sends complete; 15 fps at speed 2 gives 33333
  // us.
  const double fps = o_.fps > 0 ? o_.fps : 25;
  const double rate = o_.fps * o_.speed;
  const uint64_t periodUs = rate > 0 ? static_cast<uint64_t>(1e6 / rate) : 0;
  const uint64_t t0 = nowUs();
  std::mt19937 rng(1);
  for (uint64_t n = 0; senderGoesOn(c); ++n) {
    // At 15 fps, frame 15 is stamped one second after the start, and a live stream starts at 0. A
    // replay of a 10-frame clip from 100 s to 200 s ends after frame 9, because n reaches the clip
    // size first, and it ends with an empty 0x105 message.
    const uint64_t ts = replayStartMs + static_cast<uint64_t>(n * 1000 / fps);
    if (mode == kReplay && (n >= o_.clip.size() || ts >= replayEndMs)) {
      send(header(0x105, 0, 0));
      return;
    }
    if (periodUs) {
      // Deadlines count from t0 rather than from the last send, so one slow send does not shift
      // later frames. Sleeps are capped at 20 ms so a stop is seen soon.
      const uint64_t due = t0 + n * periodUs;
      while (senderGoesOn(c) && nowUs() < due)
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<uint64_t>(due - nowUs(), 20000)));
    }
    // The modulo makes a live stream loop the clip without end.
    const Bytes& au = o_.clip[n % o_.clip.size()];
    const bool key = isKeyUnit(au);
    Bytes p(kFrameHeadBytes, 0);
    put32(p, 0, key ? 1 : 0);
    put32(p, 4, static_cast<uint32_t>(au.size()));
    put64(p, 8, ts);
    {
      std::lock_guard<std::mutex> lock(m_);
      p[17] = keyValue_;
      p[18] = keyIndex_;
    }
    p.insert(p.end(), au.begin(), au.end());
    uint32_t scramble = 0;
    // Frames 2, 5, 8 and so on are scrambled. With s = 10 and t = 40: ~10 is odd, so 1 + 10 +
    // (40^10 = 34) = 45, then 45^10 = 39, and 39 mod 10 flips payload byte 9. A scramble word of 1
    // in the header marks the frame.
    if (o_.scramble && n % 3 == 2 && !au.empty()) {
      // The module inverts one byte: v = (((~s) & 1) + s + (t ^ s)) ^ s; index v mod s.
      const uint32_t s = static_cast<uint32_t>(au.size()), t = static_cast<uint32_t>(ts);
      const uint32_t v = (((~s) & 1u) + s + (t ^ s)) ^ s;
      p[kFrameHeadBytes + v % s] ^= 0xFF;
      scramble = 1;
    }
    // Even frames go out as type 0x101 and odd frames as 0x103.
    const Bytes msg = message(n % 2 ? 0x103 : 0x101, 0, p, scramble);

    bool act = false;
    {
      std::lock_guard<std::mutex> lock(m_);
      // Faults apply only to live streams and never to frame 0. Garbage fires on every multiple of
      // misbehaveAfter. The other faults fire once, at frame misbehaveAfter, and misbehaved_ stays
      // set so that later connections do not repeat them.
      if (mode == kLive && o_.misbehave != Misbehave::None && n > 0 && o_.misbehaveAfter > 0) {
        if (o_.misbehave == Misbehave::Garbage)
          act = n % static_cast<uint64_t>(o_.misbehaveAfter) == 0;
        else if (!misbehaved_ && n == static_cast<uint64_t>(o_.misbehaveAfter))
          act = misbehaved_ = true;
      }
    }
    if (act) {
      switch (o_.misbehave) {
        // Sends half of the frame and then shuts the socket, so the client sees a cut message; the
        // reader then ends the connection.
        case Misbehave::CloseMidStream: {
          std::lock_guard<std::mutex> lock(c.sendMutex);
          sendAll(fd, msg.data(), msg.size() / 2, [&] { return !senderGoesOn(c); });
          shutdown(fd, SHUT_RDWR);
          return;
        }
        case Misbehave::Stall:
          for (int waited = 0; waited < o_.stallMs && senderGoesOn(c); waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          break;
        // A junk header whose first byte is 'x', so the magic cannot match, is followed by a
        // well-formed message of unknown type 0x2222. The rng is seeded with 1, so every run sends
        // the same bytes.
        case Misbehave::Garbage: {
          Bytes junk(kHeaderBytes);
          for (auto& b : junk) b = static_cast<uint8_t>(rng());
          junk[0] = 'x';
          send(junk);
          Bytes unknown(300);
          for (auto& b : unknown) b = static_cast<uint8_t>(rng());
          send(message(0x2222, 0, unknown));
          break;
        }
        // Announces a payload of 0x7fffffff bytes but sends only 1000 filler bytes before the real
        // frame follows.
        case Misbehave::Oversize: {
          Bytes h = header(0x101, 0, 0x7fffffff);
          send(h);
          Bytes filler(1000, 0xAB);
          send(filler);
          break;
        }
        case Misbehave::None:
          break;
      }
    }
    {
      // The time is taken before the send, and framesSent grows even if the send then fails.
      std::lock_guard<std::mutex> lock(m_);
      sentAt_[stats_.framesSent % sentAt_.size()] = nowUs();
      stats_.framesSent++;
    }
    if (!send(msg)) return;
  }
}

// ---- command port ----

void SecondModule::holdCommands(bool hold) {
  {
    std::lock_guard<std::mutex> lock(m_);
    holdCommands_ = hold;
  }
  cv_.notify_all();
}

// This thread serves one command connection at a time, so a held command blocks every later one.
void SecondModule::commandAcceptLoop() {
  while (!stopping_) {
    if (!readable(commandListen_)) continue;
    int fd = accept4(commandListen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      pauseAfterFailedAccept();
      continue;
    }
    serveCommand(fd);
    close(fd);
  }
}

void SecondModule::serveCommand(int fd) {
  auto writeAll = [&](const uint8_t* bytes, size_t n) {
    return sendAll(fd, bytes, n, [this] { return stopping_.load(); });
  };
  uint8_t h[kHeaderBytes];
  // At most two exchanges take place. Only type 33 goes on to read a second request on the same
  // connection; every other type answers and returns.
  for (int exchange = 0; exchange < 2; ++exchange) {
    if (!readExact(fd, h, sizeof h, stopping_)) return;
    if (std::memcmp(h, "talvo_cmd", 10) != 0) return;
    const uint32_t type = get32(h + 10), flag = get32(h + 14), len = get32(h + 22);
    if (len > 65536) return;
    Bytes payload(len);
    if (len && !readExact(fd, payload.data(), len, stopping_)) return;
    std::unique_lock<std::mutex> lock(m_);
    stats_.commands++;
    // While commands are held, wait_for releases m_ between 20 ms wakes, so holdCommands and stats
    // can run. Any readable byte or hang-up counts as the client giving up, and then no reply is
    // sent.
    if (holdCommands_) {
      stats_.commandsHeld++;
      bool abandoned = false;
      while (holdCommands_ && !stopping_ && !abandoned) {
        cv_.wait_for(lock, std::chrono::milliseconds(20));
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        abandoned = poll(&p, 1, 0) > 0;  // a client that gave up closed the connection
      }
      stats_.commandsHeld--;
      if (abandoned) stats_.commandsAbandoned++;
      if (abandoned || stopping_) return;
    }
    switch (type) {
      case 4:
        // A set-time payload of any size other than 8 bytes is counted but leaves lastSetTime as
        // it was.
        if (len == 8) stats_.lastSetTime = static_cast<int64_t>(get64(payload.data()));
        stats_.setTimeCount++;
        lock.unlock();
        writeAll(header(4, 0, 0).data(), kHeaderBytes);
        return;
      case 6: {
        stats_.recPlanReads++;
        Bytes plan(20, 0);
        put32(plan, 0, static_cast<uint32_t>(stats_.recPlanActive));
        put32(plan, 4, 0x7f);
        put32(plan, 12, 86399);
        put32(plan, 16, 300);
        lock.unlock();
        Bytes m = message(6, 0, plan);
        writeAll(m.data(), m.size());
        return;
      }
      case 17:
        // A nonzero changeRecPlanFlag refuses the change: the plan stays as it was, and the flag
        // is echoed in the reply.
        if (len == 20 && o_.changeRecPlanFlag == 0) stats_.recPlanActive = static_cast<int>(get32(payload.data()));
        lock.unlock();
        writeAll(header(17, o_.changeRecPlanFlag, 0).data(), kHeaderBytes);
        return;
      case 19: {
        Bytes p(kPhotoInfoBytes, 0);
        // The reply is the 128-byte info block (size at 0, path at 12) followed by the JPEG, which
        // is copied under m_ because setSnapshotJpeg can replace it.
        put32(p, 0, static_cast<uint32_t>(o_.snapshotJpeg.size()));
        putText(p, 12, 116, "/mnt/sd/photo/IMG0001.jpg");
        p.insert(p.end(), o_.snapshotJpeg.begin(), o_.snapshotJpeg.end());
        lock.unlock();
        Bytes m = message(19, 0, p);
        writeAll(m.data(), m.size());
        return;
      }
      case 20: {
        // Removes the path from both the recording list and the card files. The result is 0 if
        // either held it and 1 otherwise, and every requested path is logged in deleted, found or
        // not. With deleteReplyLost set, no reply is sent.
        const std::string path = len >= 1 ? text(payload.data(), std::min<size_t>(len, 100)) : "";
        uint32_t result = 1;
        for (auto it = o_.recordings.begin(); it != o_.recordings.end(); ++it)
          if (it->path == path) {
            o_.recordings.erase(it);
            result = 0;
            break;
          }
        if (o_.cardFiles.erase(path)) result = 0;
        stats_.deleted.push_back(path);
        lock.unlock();
        if (!o_.deleteReplyLost) writeAll(header(20, result, 0).data(), kHeaderBytes);
        return;
      }
      case 33:
        lock.unlock();
        writeAll(header(33, stats_.flipState, 0).data(), kHeaderBytes);
        continue;  // the set request follows on this connection
      case 34:
        stats_.flipState = flag;
        lock.unlock();
        writeAll(header(34, flag, 0).data(), kHeaderBytes);
        return;
      case 8: {
        // Each recording is a 116-byte entry: start at 0, length at 4, and the path from 16, up to
        // 100 bytes. An empty card gives an empty payload.
        Bytes p(o_.recordings.size() * kRecordBytes, 0);
        for (size_t i = 0; i < o_.recordings.size(); ++i) {
          put32(p, i * kRecordBytes, o_.recordings[i].start);
          put32(p, i * kRecordBytes + 4, o_.recordings[i].length);
          putText(p, i * kRecordBytes + 16, 100, o_.recordings[i].path);
        }
        lock.unlock();
        Bytes m = message(8, 0, p);
        writeAll(m.data(), m.size());
        return;
      }
      default:
        lock.unlock();
        writeAll(header(type, 0, 0).data(), kHeaderBytes);
        return;
    }
  }
}

// ---- control frames ----

void SecondModule::controlLoop() {
  // A datagram longer than 64 bytes is truncated and so counts as bad, as does any size other than
  // 8.
  uint8_t b[64];
  while (!stopping_) {
    if (!readable(controlSock_)) continue;
    ssize_t n = recv(controlSock_, b, sizeof b, 0);
    if (n < 0) continue;
    // A valid frame starts with 0x66, ends with 0x99, and holds at byte 6 the XOR of bytes 1-5;
    // for example, 01 02 03 00 00 gives 1^2^3 = 0.
    const bool ok = n == 8 && b[0] == 0x66 && b[7] == 0x99 && b[6] == (b[1] ^ b[2] ^ b[3] ^ b[4] ^ b[5]);
    std::lock_guard<std::mutex> lock(m_);
    if (ok) {
      stats_.controlFrames++;
      std::memcpy(stats_.lastControlFrame, b, 8);
    } else {
      stats_.badControlFrames++;
    }
  }
}

}  // namespace modsim
