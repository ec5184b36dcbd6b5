/*
 * Client of the module's second protocol family over TCP. One long-lived stream connection is
 * stored in g_Socket and shared by threads under g_streamMutex. Each one-shot command gets its own
 * short connection, owned by a CommandSocket. A command sends one encoded header with any payload,
 * reads a header, checks that it answers the request, then reads a bounded payload. Failures
 * return -1 or 0 and leave a reason in a thread-local text that talvo_command_failure reads.
 * Connects are non-blocking with a time-out; the socket then returns to blocking mode with size
 * and time limits.
 */
#include "app/TalvoClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Endpoints.h"
#include "app/TakenPhoto.h"

namespace skyhop {

namespace {

// -1 means there is no stream connection. It is swapped atomically, so only one closer ever gets
// the descriptor.
std::atomic<int> g_Socket{-1};
// Held while a send uses the stream descriptor and while it is closed or shut down, so that no
// thread writes to a descriptor number that was closed and handed out again.
std::mutex g_streamMutex;

// Requested as both the receive and the send buffer size of every connection.
constexpr int kSocketBufferBytes = 102400;
// Upper bounds on a reply's data_len for each command; a larger one is rejected before any buffer
// is sized.
constexpr size_t kRecPlanReplyBytes = 1024;
constexpr size_t kSnapshotReplyBytes = 1048576;
constexpr size_t kSearchReplyBytes = 65536;

void setTimeout(int fd, int option, int ms) {
  // Splits milliseconds into seconds and microseconds, e.g. 1500 gives {1, 500000}.
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void setBlocking(int fd, bool blocking) {
  int fl = fcntl(fd, F_GETFL, 0);
  // If the flags cannot be read, the mode is left as it is.
  if (fl < 0) return;
  fcntl(fd, F_SETFL, blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK));
}

bool resolve(const std::string& host, uint16_t port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  // A dotted address is used as given. Only a name goes to getaddrinfo, and the first IPv4 result
  // is taken.
  if (inet_pton(AF_INET, host.c_str(), &out->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
  out->sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

// Non-blocking connect with a time-out; the socket is left non-blocking.
bool connectWithin(int fd, uint16_t port, int timeoutMs) {
  sockaddr_in addr;
  if (!resolve(endpoints().secondFamilyHost, port, &addr)) return false;
  setBlocking(fd, false);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return true;
  // A non-blocking connect normally returns EINPROGRESS; any other error is a failure.
  if (errno != EINPROGRESS) return false;
  pollfd p{fd, POLLOUT, 0};
  int r;
  // Waits until the socket is writable, retrying after signals; a result of 0 means the time-out
  // passed.
  do r = poll(&p, 1, timeoutMs);
  while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  int err = 0;
  socklen_t len = sizeof err;
  // Being writable does not prove the connect succeeded; SO_ERROR holds its result.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  return true;
}

// Returns send's count for callers to compare. MSG_NOSIGNAL turns a closed peer into an error
// result instead of SIGPIPE.
ssize_t sendAll(int fd, const void* data, size_t n) { return send(fd, data, n, MSG_NOSIGNAL); }

void closeStream(const char* line) {
  std::lock_guard<std::mutex> lock(g_streamMutex);
  // Swapped under the lock, so a concurrent send never uses a closed number. A second close finds
  // -1 and logs nothing.
  int fd = g_Socket.exchange(-1);
  if (fd < 0) return;
  close(fd);
  std::printf("%s\n", line);
}

void printHeader(const cmd_t& h, bool lineEnd) {
  // head may fill its array with no terminator, so strnlen bounds the printed length.
  std::printf("head %.*s, type %d, flag %d, data len %d%s", static_cast<int>(strnlen(h.head, sizeof h.head)), h.head,
              static_cast<int>(h.type), static_cast<int>(h.cmd_flag), static_cast<int>(h.data_len),
              lineEnd ? "\n" : "");
}

// Kept per thread, so commands running on different threads keep their own failure reasons.
thread_local std::string t_commandFailure;

// Records why the thread's command failed; -1, the commands' failure.
int commandFailed(const char* why) {
  t_commandFailure = why;
  return -1;
}

// A command connection that closes itself. Each failing step records why (talvo_command_failure);
// the connection's start clears it.
struct CommandSocket {
  CommandSocket() : fd(openTcpSocket()) {
    // Cleared at every command's start, so a success leaves it empty; a failed open records the
    // unreachable reason.
    t_commandFailure.clear();
    if (fd < 0) commandFailed(kModuleUnreachable);
  }
  ~CommandSocket() { close_socket(fd); }
  // The reply header `h` (`received` bytes of it) answers `type`; else why is recorded: none came
  // whole in time, or it answers something else.
  static bool accepted(const cmd_t& h, size_t received, uint32_t type) {
    if (talvo_reply_accepted(h, received, type)) return true;
    // Fewer bytes than a header means no full answer came. A full header for another type is a bad
    // reply.
    commandFailed(received < sizeof(cmd_t) ? kModuleNoAnswer : kModuleBadReply);
    return false;
  }
  CommandSocket(const CommandSocket&) = delete;
  CommandSocket& operator=(const CommandSocket&) = delete;
  bool ok() const { return fd >= 0; }
  bool send(const std::vector<uint8_t>& bytes) const {
    if (sendAll(fd, bytes.data(), bytes.size()) >= 1) return true;
    commandFailed(kModuleConnectionBroke);
    return false;
  }
  // Receives a reply header; `received` is what arrived.
  size_t recvHeader(cmd_t* h) const {
    // Zeroed first, so a short read leaves the unread part of *h zero; the returned count tells
    // how much is real.
    uint8_t buf[sizeof(cmd_t)] = {};
    int n = recv_all(fd, buf, sizeof buf);
    std::memcpy(h, buf, sizeof buf);
    return n < 0 ? 0 : static_cast<size_t>(n);
  }
  // Receives the reply's payload into `buf`; false when it does not fit or falls short.
  bool recvPayload(const cmd_t& h, std::vector<uint8_t>& buf, size_t limit) const {
    // Checked before allocation, so a huge data_len cannot size the buffer. A zero length is
    // accepted with an empty buffer.
    if (h.data_len > limit) {
      commandFailed(kModuleBadReply);
      return false;
    }
    buf.assign(h.data_len, 0);
    if (h.data_len == 0 || recv_all(fd, buf.data(), static_cast<int>(h.data_len)) == static_cast<int>(h.data_len))
      return true;
    commandFailed(kModuleNoAnswer);
    return false;
  }

  const int fd;
};

std::vector<uint8_t> encodeNoPayload(uint32_t type, uint32_t flag = 0) {
  return talvo_encode(talvo_make_header(type, flag, 0), nullptr, 0);
}

}  // namespace

const std::string& talvo_command_failure() { return t_commandFailure; }

TalvoTimeouts& talvo_timeouts() {
  static TalvoTimeouts t;
  return t;
}

int talvo_stream_socket() { return g_Socket.load(); }

int connect_stream_socket() {
  int fd = g_Socket.load();
  // An existing stream connection is reused as it is.
  if (fd >= 0) return fd;
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("init socket fail, exit.");
    return -1;
  }
  linger lg{1, 0};
  // Linger on with a zero time makes close drop the connection at once with a reset, rather than
  // closing gracefully.
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  if (!connectWithin(fd, endpoints().secondFamilyStreamPort, talvo_timeouts().connectMs)) {
    close(fd);
    std::printf("----CloseTcpSocket OK.\n");
    return -1;
  }
  // Back to blocking mode for the stream threads. No receive time-out is set here; recv_all sets
  // its own on each call.
  setBlocking(fd, true);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  int expected = -1;
  // If another thread stored a descriptor first, that one wins and is returned.
  if (!g_Socket.compare_exchange_strong(expected, fd)) {
    close(fd);  // another thread connected meanwhile
    return expected;
  }
  return fd;
}

int openTcpSocket() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::printf("init socket fail, exit.\n");
    return -1;
  }
  if (!connectWithin(fd, endpoints().secondFamilyCommandPort, talvo_timeouts().connectMs)) {
    close(fd);
    return -1;
  }
  setBlocking(fd, true);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBufferBytes, sizeof kSocketBufferBytes);
  // recv_all replaces this receive limit with receiveMs on every call. Command receives here all
  // go through recv_all, so commandIoMs acts as their send limit.
  setTimeout(fd, SO_RCVTIMEO, talvo_timeouts().commandIoMs);
  setTimeout(fd, SO_SNDTIMEO, talvo_timeouts().commandIoMs);
  return fd;
}

int recv_all(int fd, void* buffer, int n) {
  // Bad arguments give 0, as does a peer that closes at once; the caller compares the count with
  // n.
  if (fd < 0 || !buffer || n <= 0) return 0;
  setTimeout(fd, SO_RCVTIMEO, talvo_timeouts().receiveMs);
  auto* p = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < n) {
    ssize_t r = recv(fd, p + got, static_cast<size_t>(n - got), 0);
    if (r < 0 && errno == EINTR) continue;
    // 0 means the peer closed. A negative result is an error or the receive time-out, which ends
    // the loop with what has arrived.
    if (r <= 0) break;
    got += static_cast<int>(r);
  }
  return got;
}

void close_socket(int fd) {
  if (fd >= 0) close(fd);
}

void CloseTcpSocket() { closeStream("CloseTcpSocket OK."); }
void CloseTcpSocketRetry() { closeStream("----CloseTcpSocket OK."); }
void CloseRealVideoTcpSocket() { closeStream("CloseRealVideoTcpSocket OK."); }

void talvo_shutdown_stream_socket() {
  std::lock_guard<std::mutex> lock(g_streamMutex);
  int fd = g_Socket.load();
  // Wakes threads blocked on the stream without freeing the descriptor, which stays stored for a
  // later close.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

int talvo_cmd_send(uint32_t type, const void* payload) {
  std::lock_guard<std::mutex> lock(g_streamMutex);
  const int fd = g_Socket.load();
  // Returns 0 when there is no stream; each send gets the stream send limit.
  if (fd < 0) return 0;
  setTimeout(fd, SO_SNDTIMEO, talvo_timeouts().streamSendMs);
  switch (type) {
    // Heartbeat: the result is always 0, whether the send worked or not.
    case TALVO_CMD_HEARTBIT: {
      auto msg = encodeNoPayload(type);
      sendAll(fd, msg.data(), msg.size());
      return 0;
    }
    // Replay: 1 only when the whole message went; 0 without a payload or after a short send.
    case TALVO_CMD_REPLAY: {
      if (!payload) return 0;
      auto msg = talvo_encode(talvo_make_header(type, 0, sizeof(_TALVO_RECORD_REPLAY_T)), payload,
                              sizeof(_TALVO_RECORD_REPLAY_T));
      return sendAll(fd, msg.data(), msg.size()) == static_cast<ssize_t>(msg.size()) ? 1 : 0;
    }
    case TALVO_CMD_DOWNLOADFILE: {
      // Download: -1 without a payload, otherwise 0 whatever the send did.
      if (!payload) return -1;
      auto msg = talvo_encode(talvo_make_header(type, 0, sizeof(_TALVO_DOWNLOAD_INFO_T)), payload,
                              sizeof(_TALVO_DOWNLOAD_INFO_T));
      sendAll(fd, msg.data(), msg.size());
      return 0;
    }
    default: {
      uint32_t flag = 0;
      // Preview carries its int32 argument in cmd_flag rather than in a payload; other types send
      // flag 0. The result is 1 after a whole send, 0 otherwise.
      if (type == TALVO_CMD_PREVIEW && payload) flag = static_cast<uint32_t>(*static_cast<const int32_t*>(payload));
      auto msg = encodeNoPayload(type, flag);
      ssize_t r = sendAll(fd, msg.data(), msg.size());
      if (r == static_cast<ssize_t>(msg.size())) return 1;
      std::printf("ret=%d\n", static_cast<int>(r));
      return 0;
    }
  }
}

// Example: offset 28800 gives utcNow itself; offset 0 gives utcNow - 28800.
int64_t talvo_set_time_value(int64_t utcNow, int64_t utcOffsetSeconds) { return utcNow + utcOffsetSeconds - 28800; }

int sendSetTime(int64_t utcOffsetSeconds) {
  CommandSocket s;
  if (!s.ok()) return 0;
  const int64_t value = talvo_set_time_value(static_cast<int64_t>(std::time(nullptr)), utcOffsetSeconds);
  if (!s.send(talvo_encode(talvo_make_header(TALVO_CMD_SETTIME, 0, sizeof value), &value, sizeof value))) return 0;
  std::printf("current time %lld\n", static_cast<long long>(value));
  cmd_t h;
  size_t n = s.recvHeader(&h);
  printHeader(h, true);
  // Only the reply header decides the result; any payload is not read.
  return talvo_reply_accepted(h, n, TALVO_CMD_SETTIME) ? 1 : 0;
}

int sendGetRecPlan() {
  CommandSocket s;
  if (!s.ok()) return -1;
  if (!s.send(encodeNoPayload(TALVO_CMD_GETRECPLAN))) return -1;
  cmd_t h;
  if (!CommandSocket::accepted(h, s.recvHeader(&h), TALVO_CMD_GETRECPLAN)) return -1;
  std::vector<uint8_t> reply;
  if (!s.recvPayload(h, reply, kRecPlanReplyBytes)) return -1;
  _TALVO_REC_PLAN_T plan;
  if (!talvo_parse_rec_plan(reply.data(), reply.size(), &plan)) return commandFailed(kModuleBadReply);
  std::printf("TALVO_CMD_GETRECPLAN active %d, day %d, start_time %d, end_time %d, rec_time %d\n",
              static_cast<int>(plan.active), static_cast<int>(plan.day_flag), static_cast<int>(plan.start_time),
              static_cast<int>(plan.end_time), static_cast<int>(plan.rec_time));
  // active is read as signed; any positive value gives 1.
  return static_cast<int32_t>(plan.active) > 0 ? 1 : 0;
}

_TALVO_REC_PLAN_T talvo_day_plan(uint32_t active, int weekday) {
  // One bit per weekday, e.g. tm_wday 3 gives day_flag 8. The plan runs from second 0 to 86399 in
  // 300 s files.
  return _TALVO_REC_PLAN_T{active, 1u << (weekday & 7), 0, 86399, 300};
}

int sendChangeRecPlan(uint32_t active) {
  CommandSocket s;
  if (!s.ok()) return -1;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The weekday is taken from local time, not UTC.
  localtime_r(&now, &local);
  const _TALVO_REC_PLAN_T plan = talvo_day_plan(active, local.tm_wday);
  if (!s.send(talvo_encode(talvo_make_header(TALVO_CMD_CHANGERECPLAN, 0, sizeof plan), &plan, sizeof plan)))
    return -1;
  std::printf("record plan info active %d, day_flag %d, start_time %d, end_time %d, record time %d\n",
              static_cast<int>(plan.active), static_cast<int>(plan.day_flag), static_cast<int>(plan.start_time),
              static_cast<int>(plan.end_time), static_cast<int>(plan.rec_time));
  cmd_t h;
  if (!CommandSocket::accepted(h, s.recvHeader(&h), TALVO_CMD_CHANGERECPLAN)) return -1;
  return h.cmd_flag == 0 ? 1 : commandFailed(kModuleRefused);
}

int sendSnapPhoto(const char* path, std::string* placed, std::string* why) {
  // A null or empty path fails before any connection opens.
  if (!path || !*path) return -1;
  CommandSocket s;
  if (!s.ok()) return -1;
  if (!s.send(encodeNoPayload(TALVO_CMD_SNAPPHOTO))) return -1;
  cmd_t h;
  size_t n = s.recvHeader(&h);
  printHeader(h, true);
  if (!CommandSocket::accepted(h, n, TALVO_CMD_SNAPPHOTO)) return -1;
  std::vector<uint8_t> reply;
  if (!s.recvPayload(h, reply, kSnapshotReplyBytes)) return -1;
  const uint8_t* jpeg = nullptr;
  uint32_t jpegLen = 0;
  // jpeg points into reply, so reply must outlive the JPEG check and the save.
  if (!talvo_parse_photo(reply.data(), reply.size(), true, &jpeg, &jpegLen)) return -1;
  if (!jpeg_markers_ok(jpeg, jpegLen)) {
    if (why != nullptr) *why = kPictureDamaged;
    // A damaged photo is deleted from the module's card over a second command connection while
    // this one is still open. That call resets the thread's failure text, so afterwards the text
    // reflects the delete.
    std::string cardPath = talvo_photo_card_path(reply.data(), reply.size());
    sendDeleteFile(cardPath.c_str());
    return -1;
  }
  // A saved photo whose folder could not be synced still gives 1, with the reason in *why.
  return SaveTakenPhoto(path, jpeg, jpegLen, placed, why) ? 1 : -1;
}

int sendDeleteFile(const char* cardPath) {
  char field[100];
  // The path must fit the 100-byte field; an unusable one fails before any connection opens. The
  // whole field is sent, whatever the path's length.
  if (!talvo_copy_field(field, sizeof field, cardPath) || field[0] == 0) return commandFailed(kCardPathUnusable);
  CommandSocket s;
  if (!s.ok()) return -1;
  if (!s.send(talvo_encode(talvo_make_header(TALVO_CMD_DELETEFILE, 0, sizeof field), field, sizeof field)))
    return -1;
  cmd_t h;
  size_t n = s.recvHeader(&h);
  printHeader(h, true);
  if (!CommandSocket::accepted(h, n, TALVO_CMD_DELETEFILE)) return -1;
  std::printf("delete cmd_t.cmd_flag=%d\n", static_cast<int>(h.cmd_flag));
  if (h.cmd_flag != 0) commandFailed(kModuleRefused);
  // The flag is returned as it came: 0 for deleted, the module's own nonzero value otherwise.
  return static_cast<int32_t>(h.cmd_flag);
}

int sendSearchRec(std::vector<record_replay_info>* records) {
  // Cleared first, so every failure leaves the list empty.
  records->clear();
  CommandSocket s;
  if (!s.ok()) {
    std::printf("openTcpSocket error\n");
    return -1;
  }
  _TALVO_SEARCH_REQ_T req{1, 1, 200, static_cast<int64_t>(std::time(nullptr)) + 157680000};
  auto msg = talvo_encode(talvo_make_header(TALVO_CMD_SEARCHREC, 0, sizeof req), &req, sizeof req);
  const bool sent = s.send(msg);
  std::printf("send data len %d sizeof(cmd_t)=%ld\n", static_cast<int>(sizeof req), static_cast<long>(sizeof(cmd_t)));
  if (!sent) return -1;
  cmd_t h;
  // Only a full header is required here; its type is not compared with the request.
  if (s.recvHeader(&h) < sizeof h) return commandFailed(kModuleNoAnswer);
  std::vector<uint8_t> reply;
  if (!s.recvPayload(h, reply, kSearchReplyBytes)) {
    std::printf("search reply of %u bytes not received: %s\n", h.data_len, talvo_command_failure().c_str());
    return -1;
  }
  std::printf("recv data len %zu,sizeof(record_replay_info)=%zu\n", reply.size(), sizeof(record_replay_info));
  // A reply shorter than one record leaves the list empty, yet the call still returns 1.
  if (reply.size() >= sizeof(record_replay_info)) *records = talvo_parse_search(reply.data(), reply.size());
  return 1;
}

int sendCameraFlip() {
  CommandSocket s;
  if (!s.ok()) return -1;
  if (!s.send(encodeNoPayload(TALVO_CMD_GETFLIP))) return -1;
  cmd_t h;
  size_t n = s.recvHeader(&h);
  printHeader(h, true);
  if (!CommandSocket::accepted(h, n, TALVO_CMD_GETFLIP)) return -1;
  // The SETFLIP request reuses the GETFLIP reply header on the same connection. Flag 0 becomes 3,
  // and any other value becomes 0.
  cmd_t set = h;
  set.type = TALVO_CMD_SETFLIP;
  set.cmd_flag = h.cmd_flag == 0 ? 3 : 0;
  if (!s.send(talvo_encode(set, nullptr, 0))) return -1;
  n = s.recvHeader(&h);
  printHeader(h, false);
  if (!CommandSocket::accepted(h, n, TALVO_CMD_SETFLIP)) return -1;
  // The result is the module's flag from the second reply.
  return static_cast<int32_t>(h.cmd_flag);
}

}  // namespace skyhop
