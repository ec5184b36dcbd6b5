/*
 * Serves recorded media frames as the playback part of a simulated module's request handler.
 * Handle picks the path by family: Dev62/Dev81 answer the 5/1 start and stream on that connection,
 * while Dev61 keeps the UDP address and port from 7/3 and an armed flag from 7/9 under lock_, and
 * 7/5 uses both to stream either on the connection or from a sender thread. Every frame sent goes
 * through Counted, which wakes WaitForFrames through changed_. Stop raises stop_ and joins the UDP
 * senders, and the destructor calls it.
 */
#include "tools/modsim/first/FirstFamilyPlayback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace modsim {
namespace {

// Largest datagram sent; a longer wire frame is split over several sendto calls.
constexpr size_t kDatagramMax = 60000;
// Dev61 frames are cut into blocks of this size; the rest goes in the last block.
constexpr uint32_t kDev61Block = 8000;

// Little-endian value of `bytes` bytes at `at`. Bytes past the end of p read as zero, so a short
// payload gives 0 rather than failing. Example: bytes 0x90 0x1F at `at` give 0x1F90 = 8080.
uint32_t Le(const std::vector<uint8_t>& p, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i)
    v = (v << 8) | (p.size() > at + static_cast<size_t>(i) ? p[at + static_cast<size_t>(i)] : 0);
  return v;
}

}  // namespace

FirstFamilyPlayback::FirstFamilyPlayback(Options options) : options_(std::move(options)) {}

FirstFamilyPlayback::~FirstFamilyPlayback() { Stop(); }

void FirstFamilyPlayback::Stop() {
  stop_.store(true);
  udpSenders_.joinAll();
}

std::vector<uint8_t> FirstFamilyPlayback::Wire(const MediaFrame& f) const {
  if (options_.family != ModuleFamily::Dev61) return MakeHeadFrame(f);
  std::vector<uint32_t> blocks;
  // One 8000 entry for each full block before the last. 20000 bytes give {8000, 8000} and blocks
  // of 8000, 8000 and 4000. 8000 bytes give no entries and one block of 8000.
  for (size_t done = kDev61Block; done < f.data.size(); done += kDev61Block) blocks.push_back(kDev61Block);
  return MakeDev61Frame(f, blocks);
}

bool FirstFamilyPlayback::Reply(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop,
                                const std::vector<uint8_t>& payload) {
  WirePacket a;
  a.tag = q.tag;
  a.cls = q.cls;
  // The answer echoes tag and cls, and sub is the request's sub plus one. The result stays at its
  // default of zero.
  a.sub = static_cast<uint8_t>(q.sub + 1);
  a.payload = payload;
  // writeLock keeps this frame from interleaving with other writers on the same connection.
  std::lock_guard<std::mutex> g(writeLock);
  return WritePieces(fd, SealFrame(options_.key, EncodePacket(a)), {}, 0, StopBounds(stop));
}

void FirstFamilyPlayback::Counted() {
  // The count is raised under lock_ so that WaitForFrames cannot check its predicate between the
  // increment and the notify and then sleep through it.
  std::lock_guard<std::mutex> g(lock_);
  framesSent_.fetch_add(1);
  changed_.notify_all();
}

bool FirstFamilyPlayback::Handle(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  if (options_.family != ModuleFamily::Dev61) {
    // Only 5/1 is served for these families. False leaves the request to whatever else handles it.
    if (q.cls != 5 || q.sub != 1) return false;
    starts_.fetch_add(1);  // counted before the phone sees the reply
    Reply(fd, writeLock, q, stop, {});
    // The handler holds this connection thread until StreamTcp returns. The reply's write result
    // is not checked.
    StreamTcp(fd, writeLock, stop);
    return true;
  }
  if (q.cls != 7) return false;
  const uint32_t id = options_.playbackId;
  // Little-endian id, so 0x11223344 goes out as 44 33 22 11.
  const std::vector<uint8_t> idBytes = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8),
                                        static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 24)};
  switch (q.sub) {
    case 3: {
      {
        std::lock_guard<std::mutex> g(lock_);
        // Address from payload bytes 4..7 and port from bytes 8..9, both little-endian and kept in
        // host order. A payload too short for them gives zeros.
        udpAddr_ = Le(q.payload, 4, 4);
        udpPort_ = static_cast<uint16_t>(Le(q.payload, 8, 2));
      }
      Reply(fd, writeLock, q, stop, options_.serviceReply);
      return true;
    }
    case 9: {
      {
        std::lock_guard<std::mutex> g(lock_);
        udpArmed_ = true;
      }
      Reply(fd, writeLock, q, stop, {});
      return true;
    }
    case 5: {
      bool udp;
      uint32_t addr;
      uint16_t port;
      {
        std::lock_guard<std::mutex> g(lock_);
        udp = udpArmed_;
        // The arm is used up here, so a later start without a new 7/9 streams on TCP.
        udpArmed_ = false;
        addr = udpAddr_;
        port = udpPort_;
      }
      starts_.fetch_add(1);
      Reply(fd, writeLock, q, stop, idBytes);
      if (!udp) {
        StreamTcp(fd, writeLock, stop);
        return true;
      }
      // Cleared before the sender starts, so a stop from an earlier playback does not end this one
      // at once.
      udpStop_.store(false);
      // addr and port are captured by value from the snapshot taken under lock_.
      udpSenders_.start([this, addr, port] { StreamUdp(addr, port); });
      return true;
    }
    case 7:
      // StreamUdp checks udpStop_ before each frame. No reply is sent and false is returned.
      udpStop_.store(true);
      return false;
    default:
      return false;
  }
}

void FirstFamilyPlayback::StreamTcp(int fd, std::mutex& writeLock, const std::atomic<bool>& stop) {
  for (const MediaFrame& f : options_.frames) {
    // Checked before each frame, so a stop ends streaming between frames.
    if (stop_.load() || stop.load()) return;
    {
      std::lock_guard<std::mutex> g(writeLock);
      if (!WritePieces(fd, Wire(f), {}, 0, StopBounds(stop))) return;
    }
    // Counted only after a successful write. A failed write returns without counting that frame.
    Counted();
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.frameIntervalMs));
  }
  // The recorded span is over; the connection stays until the phone closes it.
  while (!stop_.load() && !stop.load()) {
    pollfd p{fd, POLLIN, 0};
    // Polls in 50 ms steps so the stop flags are rechecked.
    if (poll(&p, 1, 50) > 0) {
      uint8_t b;
      // The peek leaves any data in the socket. Zero (the peer closed) or an error ends the wait.
      if (recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) return;
    }
  }
}

void FirstFamilyPlayback::StreamUdp(uint32_t addr, uint16_t port) {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // The port stays zero, so bind takes an ephemeral port on options_.host.
  inet_pton(AF_INET, options_.host.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(addr);
  to.sin_port = htons(port);
  // Only ever to loopback.
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 && (addr >> 24) == 127) {
    // The phone makes its stream handle after the start reply: give it a moment.
    for (int waited = 0; waited < 200 && !stop_.load(); waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const MediaFrame& f : options_.frames) {
      if (stop_.load() || udpStop_.load()) break;
      const auto bytes = Wire(f);
      // A 130000-byte frame goes out as datagrams of 60000, 60000 and 10000. sendto results are
      // ignored, and the frame is counted either way.
      for (size_t pos = 0; pos < bytes.size(); pos += kDatagramMax)
        sendto(s, bytes.data() + pos, std::min(kDatagramMax, bytes.size() - pos), 0,
               reinterpret_cast<sockaddr*>(&to), sizeof to);
      Counted();
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.frameIntervalMs));
    }
  }
  close(s);
}

bool FirstFamilyPlayback::WaitForFrames(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  // True once framesSent_ reaches count, false if the timeout passes first.
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return framesSent_.load() >= count; });
}

}  // namespace modsim
