/*
 * Simulates a module's media side. Start requests either stream scripted frames over the same TCP
 * connection or launch a UDP stream thread toward a loopback address. Snapshot requests return a
 * configured picture. The serial channel runs over a shared UDP socket with its own receive thread
 * or over a dedicated TCP connection. Frames are wrapped per family by Wire, and InLoop shifts
 * numbers and timestamps across loops. Shared state lives under lock_, with changed_ signaling
 * stream starts and serial arrivals, and Stop (also run by the destructor) joins every thread it
 * started.
 */
#include "tools/modsim/first/FirstFamilyMedia.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "tools/modsim/AnnexB.h"

namespace modsim {
namespace {

// Longer UDP frames are split into several datagrams with no extra header, keeping each under the
// IPv4 UDP payload limit of 65507 bytes.
constexpr size_t kDatagramMax = 60000;

// Little-endian readers that yield 0 when the payload is too short. A truncated request then gives
// address 0, which fails the loopback check in UdpStreamLoop.
uint32_t Le32(const std::vector<uint8_t>& p, size_t at) {
  return p.size() >= at + 4 ? static_cast<uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) |
                                                    (static_cast<uint32_t>(p[at + 3]) << 24))
                            : 0;
}
uint16_t Le16(const std::vector<uint8_t>& p, size_t at) {
  return p.size() >= at + 2 ? static_cast<uint16_t>(p[at] | (p[at + 1] << 8)) : 0;
}

// Binds a UDP socket to host with port 0, so the system picks a free port, and returns -1 if
// creation or bind fails. An unparsable host leaves the zeroed address, which binds every
// interface.
int UdpBound(const std::string& host) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

}  // namespace

FirstFamilyMedia::FirstFamilyMedia(Options options) : options_(std::move(options)) {}

FirstFamilyMedia::~FirstFamilyMedia() { Stop(); }

void FirstFamilyMedia::Stop() {
  // stop_ is raised before joining because the UDP stream loops and the serial receive loop poll
  // it. The serial socket is closed only after its thread is joined, so that thread never polls a
  // closed descriptor.
  stop_.store(true);
  udpStreams_.joinAll();
  if (serialThread_.joinable()) serialThread_.join();
  std::lock_guard<std::mutex> g(lock_);
  if (serialFd_ >= 0) close(serialFd_);
  serialFd_ = -1;
}

uint8_t FirstFamilyMedia::Tag() const {
  switch (options_.family) {
    case ModuleFamily::Dev61: return 0x61;
    case ModuleFamily::Dev81: return 0x81;
    default: return 0x62;
  }
}

// Dev62 and Dev81 frames use the head format. For Dev61, MakeDev61Frame gets one block-size entry
// per block boundary below the data length, with 8000 as the default size. For 20000 data bytes
// and size 8000 the loop adds two entries (at 8000 and 16000).
std::vector<uint8_t> FirstFamilyMedia::Wire(const MediaFrame& f) const {
  if (options_.family != ModuleFamily::Dev61) return MakeHeadFrame(f);
  std::vector<uint32_t> blocks;
  const uint32_t bs = options_.dev61BlockSize > 0 ? options_.dev61BlockSize : 8000;
  for (size_t done = bs; done < f.data.size(); done += bs) blocks.push_back(bs);
  return MakeDev61Frame(f, blocks);
}

// Without continueAcrossLoops every loop repeats the frames unchanged. With it, loop k shifts
// frame numbers by k*n and timestamps by k*span. Three frames at pts 1000, 1040 and 1080 give step
// 40 and span 120, so loop 1 starts at 1120; frameNum wraps at 256.
MediaFrame FirstFamilyMedia::InLoop(const MediaFrame& f, int loop) const {
  if (!options_.continueAcrossLoops || loop == 0 || options_.frames.empty()) return f;
  MediaFrame out = f;
  const MediaFrame& first = options_.frames.front();
  const MediaFrame& last = options_.frames.back();
  const size_t n = options_.frames.size();
  // One loop spans the frames' own time range plus one step.
  const uint64_t step = n > 1 ? (last.pts - first.pts) / (n - 1) : 40000;
  const uint64_t span = last.pts - first.pts + step;
  out.frameNum = static_cast<uint8_t>(f.frameNum + static_cast<size_t>(loop) * n);
  out.pts = f.pts + static_cast<uint64_t>(loop) * span;
  return out;
}

// Consumes one refusal while refuseStarts_ is positive and answers with result 1, starting no
// stream. The compare-exchange never takes the count below zero.
bool FirstFamilyMedia::Refused(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  int n = refuseStarts_.load();
  while (n > 0 && !refuseStarts_.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return false;
  Reply(fd, writeLock, q, stop, {}, 1);
  return true;
}

// The stall limit comes from the options, sends_ collects the counters, and the stop test is
// Stopped applied to the caller's flag. The lambda holds moduleStop by reference, so the bounds
// must not outlive that flag.
SendBounds FirstFamilyMedia::Bounds(const std::atomic<bool>& moduleStop) {
  SendBounds b;
  b.stallMs = options_.sendStallMs;
  b.stopped = [this, &moduleStop] { return Stopped(moduleStop); };
  b.counters = &sends_;
  return b;
}

bool FirstFamilyMedia::Reply(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop,
                             const std::vector<uint8_t>& payload, uint32_t result) {
  WirePacket a;
  a.result = result;
  a.tag = Tag();
  a.cls = q.cls;
  a.sub = static_cast<uint8_t>(q.sub + 1);
  a.payload = payload;
  std::lock_guard<std::mutex> g(writeLock);
  return fd >= 0 && WritePieces(fd, SealFrame(options_.key, EncodePacket(a)), {}, 0, Bounds(stop));
}

bool FirstFamilyMedia::Handle(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  const bool dev61 = options_.family == ModuleFamily::Dev61;
  const uint8_t serialClass = dev61 ? 15 : 14;
  // Start stream is Dev61 6/5 or 4/1 otherwise. After the reply this call streams until the
  // connection closes or the module stops, so it occupies the connection's thread for that time.
  if ((dev61 && q.cls == 6 && q.sub == 5) || (!dev61 && q.cls == 4 && q.sub == 1)) {
    if (Refused(fd, writeLock, q, stop)) return true;
    Reply(fd, writeLock, q, stop, {});
    streamsStarted_.fetch_add(1);
    changed_.notify_all();
    StreamTcp(fd, writeLock, stop);
    return true;
  }
  if (dev61 && q.cls == 6 && q.sub == 3) {  // ServiceSet: where the UDP stream goes
    std::lock_guard<std::mutex> g(lock_);
    dev61UdpAddr_ = Le32(q.payload, 4);
    dev61UdpPort_ = Le16(q.payload, 8);
    // Recording the destination sends no reply; returning false lets another handler answer.
    return false;
  }
  // UDP start: Dev61 uses the address from the earlier ServiceSet, while other families read
  // address and port from the start payload at offsets 5 and 9.
  if ((dev61 && q.cls == 6 && q.sub == 9) || (!dev61 && q.cls == 4 && q.sub == 23)) {
    uint32_t addr;
    uint16_t port;
    if (dev61) {
      std::lock_guard<std::mutex> g(lock_);
      addr = dev61UdpAddr_;
      port = dev61UdpPort_;
    } else {
      addr = Le32(q.payload, 5);
      port = Le16(q.payload, 9);
    }
    if (Refused(fd, writeLock, q, stop)) return true;
    Reply(fd, writeLock, q, stop, {});
    StartUdpStream(addr, port);
    return true;
  }
  // Each UDP stream has an increasing id and ends once its id is at or below udpStoppedUpTo_, so a
  // start after this stop gets a higher id and keeps running. Returning false leaves the reply to
  // another handler.
  if ((dev61 && q.cls == 6 && q.sub == 11) || (!dev61 && q.cls == 4 && q.sub == 25)) {
    udpStoppedUpTo_.store(udpStarted_.load());  // the streams started so far, not later ones
    return false;
  }
  if ((dev61 && q.cls == 9 && q.sub == 1) || (!dev61 && q.cls == 16 && q.sub == 1))
    return ServeSnapshot(fd, writeLock, q, stop);
  // The phone's port is at offset 8 on Dev61 and 4 otherwise, and the reply carries the module's
  // serial port, low byte first. The trailing || true makes the request count as handled even if
  // the write failed.
  if (q.cls == serialClass && q.sub == 15) {
    OpenSerialUdp(fd, Le16(q.payload, dev61 ? 8 : 4));
    const uint16_t port = serialPort_.load();
    return Reply(fd, writeLock, q, stop, {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)}) || true;
  }
  // After the reply, this connection serves as the serial channel until it closes.
  if (q.cls == serialClass && q.sub == 5) {
    Reply(fd, writeLock, q, stop, {});
    ServeTcpSerial(fd, writeLock, stop);
    return true;
  }
  return false;
}

// Without a picture the request gets only a result-1 reply. With one, the empty reply goes first,
// and the picture follows only when bit 0 of the first payload byte is set.
bool FirstFamilyMedia::ServeSnapshot(int fd, std::mutex& writeLock, const WirePacket& q,
                                     const std::atomic<bool>& stop) {
  const std::vector<uint8_t>& picture = options_.snapshotJpeg;
  if (picture.empty()) {
    Reply(fd, writeLock, q, stop, {}, 1);
    return true;
  }
  if (!Reply(fd, writeLock, q, stop, {})) return true;
  const bool wantPicture = !q.payload.empty() && (q.payload[0] & 1) != 0;
  if (!wantPicture) return true;
  std::vector<uint8_t> bytes;
  if (options_.family == ModuleFamily::Dev61) {
    // A 40-byte head with the picture length at offset 8.
    bytes.assign(40, 0);
    const auto n = static_cast<uint32_t>(picture.size());
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(n >> (8 * i));
    bytes.insert(bytes.end(), picture.begin(), picture.end());
  } else {
    MediaFrame f;
    f.type = 0xA5;  // picture
    f.data = picture;
    bytes = MakeHeadFrame(f);
  }
  std::lock_guard<std::mutex> g(writeLock);
  // snapshotsServed_ counts only pictures fully written.
  if (WritePieces(fd, bytes, {}, 0, Bounds(stop))) snapshotsServed_.fetch_add(1);
  return true;
}

// Waits startDelayMs in 10 ms steps, then sends the optional preamble and every frame in each
// loop; loops < 0 means endless. Each frame takes writeLock separately, so replies on the same
// connection can be written between frames.
bool FirstFamilyMedia::StreamTcp(int fd, std::mutex& writeLock, const std::atomic<bool>& stop) {
  for (int waited = 0; waited < options_.startDelayMs && !Stopped(stop); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!options_.preamble.empty()) {
    std::lock_guard<std::mutex> g(writeLock);
    if (!WritePieces(fd, options_.preamble, {}, 0, Bounds(stop))) return false;
  }
  for (int loop = 0; options_.loops < 0 || loop < options_.loops; ++loop) {
    for (const MediaFrame& f : options_.frames) {
      if (Stopped(stop)) return false;
      {
        std::lock_guard<std::mutex> g(writeLock);
        if (fd < 0 || !WritePieces(fd, Wire(InLoop(f, loop)), {}, 0, Bounds(stop))) return false;
      }
      framesSent_.fetch_add(1);
      if (options_.frameIntervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.frameIntervalMs));
    }
  }
  // Keep the connection open (as a module does) until it is closed or the module stops.
  while (!Stopped(stop)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      uint8_t b;
      // A readable socket whose peek yields 0 or an error means the peer closed; pending data
      // stays unread.
      if (recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return true;
    }
  }
  return true;
}

void FirstFamilyMedia::StartUdpStream(uint32_t addr, uint16_t port) {
  // Ids start at 1, and the counters and notify come before the thread starts, so WaitForStreams
  // sees the start at once.
  const uint64_t id = udpStarted_.fetch_add(1) + 1;
  streamsStarted_.fetch_add(1);
  changed_.notify_all();
  udpStreams_.start([this, id, addr, port] { UdpStreamLoop(id, addr, port); });
}

void FirstFamilyMedia::UdpStreamLoop(uint64_t id, uint32_t addr, uint16_t port) {
  if ((addr >> 24) != 127) return;  // only ever to loopback
  const int s = UdpBound(options_.host);
  if (s < 0) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(addr);
  to.sin_port = htons(port);
  for (int waited = 0; waited < options_.startDelayMs && !stop_.load(); waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Stops on Stop, or once a UDP stop request set udpStoppedUpTo_ to at least this stream's id.
  const auto stopped = [this, id] { return stop_.load() || id <= udpStoppedUpTo_.load(); };
  for (int loop = 0; (options_.loops < 0 || loop < options_.loops) && !stopped(); ++loop) {
    for (const MediaFrame& f : options_.frames) {
      if (stopped()) break;
      const auto bytes = Wire(InLoop(f, loop));
      // A 130000-byte frame goes out as datagrams of 60000, 60000 and 10000 bytes; send errors are
      // ignored and the frame is still counted.
      for (size_t pos = 0; pos < bytes.size(); pos += kDatagramMax)
        sendto(s, bytes.data() + pos, std::min(kDatagramMax, bytes.size() - pos), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
      framesSent_.fetch_add(1);
      // There is at least 1 ms between frames, even with frameIntervalMs 0.
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.frameIntervalMs > 0 ? options_.frameIntervalMs : 1));
    }
  }
  close(s);
}

// Counts TCP and UDP starts together, and refused starts are not counted. Returns false on
// timeout.
bool FirstFamilyMedia::WaitForStreams(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return streamsStarted_.load() >= count; });
}

// The phone host comes from the command connection's peer address, and both host and port are
// replaced on every start. Only the first call binds the serial socket, records its port and
// starts the receive thread.
void FirstFamilyMedia::OpenSerialUdp(int commandFd, uint16_t phonePort) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  getpeername(commandFd, reinterpret_cast<sockaddr*>(&peer), &len);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  std::lock_guard<std::mutex> g(lock_);
  phoneHost_ = text;
  phonePort_ = phonePort;
  if (serialFd_ >= 0) return;  // one serial socket serves every start (a reconnect names it again)
  serialFd_ = UdpBound(options_.host);
  if (serialFd_ < 0) return;
  sockaddr_in a{};
  len = sizeof a;
  getsockname(serialFd_, reinterpret_cast<sockaddr*>(&a), &len);
  serialPort_.store(ntohs(a.sin_port));
  serialThread_ = std::thread(&FirstFamilyMedia::SerialRecvLoop, this);
}

// The descriptor is read under lock_ on each pass, and the 50 ms poll lets the loop notice stop_.
// Each datagram is kept as received, up to 65536 bytes.
void FirstFamilyMedia::SerialRecvLoop() {
  uint8_t buf[65536];
  while (!stop_.load()) {
    int fd;
    {
      std::lock_guard<std::mutex> g(lock_);
      fd = serialFd_;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) continue;
    KeepSerial(std::vector<uint8_t>(buf, buf + n));
  }
}

// Keeps only the last serialWindow datagrams (at least one), while serialCount_ counts every
// datagram received by UDP or TCP. With a window of 2 and five datagrams, the list holds the
// fourth and fifth and the count is 5.
void FirstFamilyMedia::KeepSerial(std::vector<uint8_t> datagram) {
  std::lock_guard<std::mutex> g(lock_);
  serialReceived_.push_back(std::move(datagram));
  while (serialReceived_.size() > std::max<size_t>(options_.serialWindow, 1)) serialReceived_.pop_front();
  ++serialCount_;
  changed_.notify_all();
}

std::vector<std::vector<uint8_t>> FirstFamilyMedia::SerialReceived() const {
  std::lock_guard<std::mutex> g(lock_);
  return {serialReceived_.begin(), serialReceived_.end()};
}

uint64_t FirstFamilyMedia::SerialCount() const {
  std::lock_guard<std::mutex> g(lock_);
  return serialCount_;
}

bool FirstFamilyMedia::WaitForSerial(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return serialCount_ >= count; });
}

std::string FirstFamilyMedia::SerialPhoneHost() const {
  std::lock_guard<std::mutex> g(lock_);
  return phoneHost_;
}

uint16_t FirstFamilyMedia::SerialPhonePort() const {
  std::lock_guard<std::mutex> g(lock_);
  return phonePort_;
}

// Sends one datagram from the serial socket to the last recorded phone host and port. True only if
// every byte went out in that one send; false before any serial start.
bool FirstFamilyMedia::SendSerialToPhone(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(lock_);
  if (serialFd_ < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(phonePort_);
  inet_pton(AF_INET, phoneHost_.c_str(), &to.sin_addr);
  return sendto(serialFd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

// Publishes this connection for SendSerialTcp, then reads frames until the peer closes, a frame
// fails to read or decode, or the module stops. Only serial-data packets (sub 7) are kept;
// everything else read here is dropped.
bool FirstFamilyMedia::ServeTcpSerial(int fd, std::mutex& writeLock, const std::atomic<bool>& stop) {
  {
    std::lock_guard<std::mutex> g(serialTcpMutex_);
    serialTcpFd_ = fd;
    serialTcpLock_ = &writeLock;
    serialTcpStop_ = &stop;
  }
  const uint8_t serialClass = options_.family == ModuleFamily::Dev61 ? 15 : 14;
  while (!Stopped(stop)) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    uint8_t b;
    if (recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
    std::vector<uint8_t> plain;
    if (!ReadFrame(fd, options_.key, 2000, &plain, &stop)) break;
    WirePacket q;
    if (!DecodePacket(plain, &q)) break;
    if (q.cls == serialClass && q.sub == 7) {
      KeepSerial(std::move(q.payload));
    }
  }
  std::lock_guard<std::mutex> g(serialTcpMutex_);  // a send to the channel under way ends first
  serialTcpFd_ = -1;
  serialTcpLock_ = nullptr;
  serialTcpStop_ = nullptr;
  return true;
}

// Sends bytes as serial data (sub 10 of the serial class) on the connection ServeTcpSerial
// published, and returns false when none is open. serialTcpMutex_ is held through the write so the
// channel is not cleared mid-send; the lock order is serialTcpMutex_, then the connection's
// writeLock.
bool FirstFamilyMedia::SendSerialTcp(const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> g(serialTcpMutex_);
  if (serialTcpFd_ < 0 || serialTcpLock_ == nullptr) return false;
  WirePacket a;
  a.tag = Tag();
  a.cls = options_.family == ModuleFamily::Dev61 ? 15 : 14;
  a.sub = 10;
  a.payload = bytes;
  std::lock_guard<std::mutex> w(*serialTcpLock_);
  return WritePieces(serialTcpFd_, SealFrame(options_.key, EncodePacket(a)), {}, 0, Bounds(*serialTcpStop_));
}

// Builds one frame per access unit that holds a slice: key units get type 0xA1 and others 0xA0.
// Frame numbers count from 0 and wrap at 256, and pts starts at 1000 and grows by ptsStep, so the
// third frame with step 40000 gets 81000. Skipped units use up no number.
std::vector<MediaFrame> FirstFamilyMedia::FramesFromH264(const std::vector<uint8_t>& s, uint16_t width,
                                                         uint16_t height, uint64_t ptsStep) {
  std::vector<MediaFrame> frames;
  for (Bytes& unit : splitAccessUnits(s)) {
    if (!holdsSlice(unit)) continue;  // parameter sets left at the end of the stream
    MediaFrame f;
    f.type = isKeyUnit(unit) ? 0xA1 : 0xA0;
    f.frameNum = static_cast<uint8_t>(frames.size());
    f.pts = 1000 + ptsStep * frames.size();
    f.width = width;
    f.height = height;
    f.data = std::move(unit);
    frames.push_back(std::move(f));
  }
  return frames;
}

}  // namespace modsim
