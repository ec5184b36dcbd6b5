/*
 * Collects talk data for a simulated module. Handle serves only the talk class (10 for Dev61, 15
 * otherwise). Sub 1 replies and then reads unframed packets off the same connection into
 * tcpPackets_. Sub 15 opens one UDP socket the first time, replies with its port and lets UdpLoop
 * append each datagram to datagrams_. Both lists live under lock_, and each append notifies
 * changed_ for the Wait methods. Stop raises stop_, joins the receive thread and closes the
 * socket.
 */
#include "tools/modsim/first/FirstFamilyTalk.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace modsim {
namespace {

constexpr size_t kPacketHead = 82;  // 81-byte header and the spare byte
// A packet whose length field asks for a bigger payload ends the reading.
constexpr size_t kPayloadMax = 4096;

// Reads exactly n bytes, waiting in 50 ms polls; false on close, error or stop.
bool ReadAll(int fd, uint8_t* p, size_t n, const std::atomic<bool>& a, const std::atomic<bool>& b) {
  // recv may return fewer bytes than asked, so the loop advances and reads again. EINTR from poll
  // or recv is retried.
  while (n > 0) {
    if (a.load() || b.load()) return false;
    pollfd pf{fd, POLLIN, 0};
    const int r = poll(&pf, 1, 50);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) continue;
    const ssize_t got = recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

FirstFamilyTalk::FirstFamilyTalk(Options options) : options_(std::move(options)) {}

FirstFamilyTalk::~FirstFamilyTalk() { Stop(); }

void FirstFamilyTalk::Stop() {
  stop_.store(true);
  // The receive thread is joined before its socket is closed, so the fd is never closed while
  // UdpLoop still polls it.
  if (udpThread_.joinable()) udpThread_.join();
  std::lock_guard<std::mutex> g(lock_);
  if (udpFd_ >= 0) close(udpFd_);
  udpFd_ = -1;
}

bool FirstFamilyTalk::Reply(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop,
                            const std::vector<uint8_t>& payload) {
  WirePacket a;
  a.tag = q.tag;
  a.cls = q.cls;
  a.sub = static_cast<uint8_t>(q.sub + 1);
  a.payload = payload;
  std::lock_guard<std::mutex> g(writeLock);
  return WritePieces(fd, SealFrame(options_.key, EncodePacket(a)), {}, 0, StopBounds(stop));
}

bool FirstFamilyTalk::Handle(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  const uint8_t talkClass = options_.family == ModuleFamily::Dev61 ? 10 : 15;
  if (q.cls != talkClass) return false;
  if (q.sub == 1) {
    tcpStarts_.fetch_add(1);  // counted before the phone sees the reply
    Reply(fd, writeLock, q, stop, {});
    // The handler holds the connection thread until ServeTcp returns. The reply's write result is
    // not checked.
    return ServeTcp(fd, stop);
  }
  if (q.sub == 15) {
    // If the socket cannot be opened, false is returned and no reply is sent.
    if (!OpenUdp()) return false;
    const uint16_t port = udpPort_.load();
    // Port in little-endian, so 40000 (0x9C40) is sent as 40 9C.
    Reply(fd, writeLock, q, stop, {static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8)});
    return true;
  }
  return false;
}

bool FirstFamilyTalk::ServeTcp(int fd, const std::atomic<bool>& stop) {
  // From here on the connection carries unframed packets: header, spare byte, payload.
  for (;;) {
    std::vector<uint8_t> bytes(kPacketHead);
    if (!ReadAll(fd, bytes.data(), kPacketHead, stop_, stop)) break;
    // Bytes 79..80 hold the little-endian length field, which counts the payload plus one. A field
    // of 0 or 1 means no payload, and 5 means 4 bytes.
    const size_t field = bytes[79] | (bytes[80] << 8);
    const size_t payload = field < 2 ? 0 : field - 1;
    if (payload > kPayloadMax) break;
    bytes.resize(kPacketHead + payload);
    if (payload > 0 && !ReadAll(fd, bytes.data() + kPacketHead, payload, stop_, stop)) break;
    WirePacket p;
    // DecodePacket fails only on fewer than 81 bytes, and 82 are always present here.
    if (!DecodePacket(bytes, &p)) break;
    std::lock_guard<std::mutex> g(lock_);
    tcpPackets_.push_back(std::move(p));
    changed_.notify_all();
  }
  // True even when reading ends on a close, error or stop, so the start counts as served.
  return true;
}

bool FirstFamilyTalk::OpenUdp() {
  std::lock_guard<std::mutex> g(lock_);
  // Later UDP starts reuse the same socket, thread and port.
  if (udpFd_ >= 0) return true;
  udpFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udpFd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  // The zero port lets bind pick one, and getsockname reads the port it picked into a.
  if (inet_pton(AF_INET, options_.host.c_str(), &a.sin_addr) != 1 ||
      bind(udpFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(udpFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(udpFd_);
    udpFd_ = -1;
    return false;
  }
  udpPort_.store(ntohs(a.sin_port));
  // The port is stored before the thread starts, so the reply and UdpPort already see it.
  udpThread_ = std::thread(&FirstFamilyTalk::UdpLoop, this);
  return true;
}

void FirstFamilyTalk::UdpLoop() {
  std::vector<uint8_t> buf(65536);
  int fd;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The fd is read once. Stop joins this thread before it closes the fd.
    fd = udpFd_;
  }
  while (!stop_.load()) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms timeout lets stop_ be rechecked while no datagrams arrive.
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    // Receive errors are skipped. A zero-length datagram is kept as an empty entry.
    if (n < 0) continue;
    std::lock_guard<std::mutex> g(lock_);
    datagrams_.emplace_back(buf.begin(), buf.begin() + n);
    changed_.notify_all();
  }
}

std::vector<WirePacket> FirstFamilyTalk::TcpPackets() const {
  std::lock_guard<std::mutex> g(lock_);
  // Returns a copy taken under the lock, so callers need no locking.
  return tcpPackets_;
}

bool FirstFamilyTalk::WaitForTcpPackets(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  // True once at least count packets are collected, false on timeout.
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return tcpPackets_.size() >= count; });
}

std::vector<std::vector<uint8_t>> FirstFamilyTalk::Datagrams() const {
  std::lock_guard<std::mutex> g(lock_);
  return datagrams_;
}

bool FirstFamilyTalk::WaitForDatagrams(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return datagrams_.size() >= count; });
}

}  // namespace modsim
