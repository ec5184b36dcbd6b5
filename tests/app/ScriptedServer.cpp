/*
 * Runs a loopback TCP test server and builds and parses messages that start with a 46-byte header
 * of little-endian fields at fixed offsets: type at 10, flag at 14, length at 22 and scramble at
 * 26. The constructor binds a free port, then a thread accepts one connection at a time, gives it
 * a 3 s receive limit, runs the handler and closes it. The destructor sets stopping, joins the
 * thread and closes the listener. m_ guards requests_, because record can run on the server thread
 * while tests read the list.
 */
#include "tests/app/ScriptedServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace skyhop_test {

ScriptedServer::ScriptedServer(Handler handler) : handler_(std::move(handler)) {
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(listen_, 8);
  socklen_t len = sizeof sa;
  // Port 0 in bind lets the system pick a port, and getsockname reads back the one it chose.
  getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  thread_ = std::thread([this] {
    while (!stopping.load()) {
      pollfd p{listen_, POLLIN, 0};
      // The 50 ms poll timeout lets the loop see stopping soon after the destructor sets it,
      // rather than blocking in accept.
      if (poll(&p, 1, 50) <= 0) continue;
      int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      accepted_.fetch_add(1);
      timeval tv{3, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // Connections are served one after another, so a handler that never returns holds up the
      // next connection and the destructor's join.
      handler_(fd, *this);
      close(fd);
    }
  });
}

ScriptedServer::~ScriptedServer() {
  stopping.store(true);
  thread_.join();
  close(listen_);
}

static bool readExact(int fd, uint8_t* b, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = recv(fd, b + got, n - got, 0);
    // A result of 0 means the peer closed. A negative result includes the 3 s SO_RCVTIMEO running
    // out.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Little-endian: the bytes 01 00 00 00 give 1. The cast on p[3] keeps the shift by 24 out of
// signed int.
static uint32_t get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

ScriptedServer::Msg ScriptedServer::readMsg(int fd) {
  Msg m;
  m.head.resize(46);
  if (!readExact(fd, m.head.data(), 46)) {
    m.head.clear();  // the peer closed or went quiet
    return m;
  }
  m.type = get32(&m.head[10]);
  m.flag = get32(&m.head[14]);
  m.len = get32(&m.head[22]);
  // A length over 1 MiB returns with ok false and no payload read, leaving the stream in the
  // middle of a message.
  if (m.len > (1u << 20)) return m;
  m.payload.resize(m.len);
  if (m.len && !readExact(fd, m.payload.data(), m.len)) return m;
  m.ok = true;
  return m;
}

void ScriptedServer::put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void ScriptedServer::put64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<uint8_t> ScriptedServer::header(uint32_t type, uint32_t flag, uint32_t len, const char* head,
                                            uint32_t scramble) {
  std::vector<uint8_t> h(46, 0);
  // Copies up to 10 bytes of the tag with no terminator; a shorter tag leaves the rest of the
  // field zero.
  std::memcpy(h.data(), head, std::min<size_t>(std::strlen(head), 10));
  put32(h, 10, type);
  put32(h, 14, flag);
  put32(h, 22, len);
  put32(h, 26, scramble);
  return h;
}

bool ScriptedServer::write(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail here instead of raising SIGPIPE.
    ssize_t r = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

bool ScriptedServer::writeMsg(int fd, uint32_t type, uint32_t flag, const std::vector<uint8_t>& payload,
                              uint32_t scramble) {
  auto m = header(type, flag, static_cast<uint32_t>(payload.size()), "talvo_cmd", scramble);
  m.insert(m.end(), payload.begin(), payload.end());
  return write(fd, m);
}

std::vector<uint8_t> ScriptedServer::downloadPacket(uint32_t status, const std::vector<uint8_t>& chunk,
                                                    uint32_t fileSize, int lengthDelta) {
  std::vector<uint8_t> p(196, 0);
  put32(p, 0, status);
  // With lengthDelta the claimed length can differ from the real one: a 100-byte chunk with -1
  // writes 99.
  put32(p, 4, static_cast<uint32_t>(chunk.size() + lengthDelta));
  put32(p, 8, fileSize);
  p.insert(p.end(), chunk.begin(), chunk.end());
  // The message length counts the 196-byte head plus the chunk, so a 100-byte chunk gives 296.
  std::vector<uint8_t> m = header(0x106, 0, static_cast<uint32_t>(p.size()));
  m.insert(m.end(), p.begin(), p.end());
  return m;
}

void ScriptedServer::record(Msg m) {
  std::lock_guard<std::mutex> lock(m_);
  requests_.push_back(std::move(m));
}

std::vector<ScriptedServer::Msg> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(m_);
  return requests_;
}

}  // namespace skyhop_test
