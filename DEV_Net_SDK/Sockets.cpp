/*
 * Wraps POSIX IPv4 sockets for the SDK. TCP sockets are connected while non-blocking, so that each
 * attempt is bounded by poll, and are then switched back to blocking with the configured
 * time-outs. UDP sockets are bound, made non-blocking and drained with MSG_DONTWAIT. Framed
 * traffic goes through AESSocketRecv and AESSocketSend, plain traffic through recv and send. Every
 * public function records its failure code with SetLastError, and the file-local helpers share the
 * steps of parsing, binding, polling and time-out setup.
 */
#include "DEV_Net_SDK/Sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DEV_Net_SDK/AESSocket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkClock.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"

namespace devnet {
namespace {

// Upper bound of datagrams one UdpRecvFrom call takes from the socket, so that a steady flood
// from a foreign sender cannot hold the caller.
constexpr int kMaxDatagramsPerGather = 4096;

// A null or empty text means any local address; otherwise only a dotted IPv4 text parses
// (inet_pton returns 1).
bool ParseAddress(const char* ip, in_addr* out) {
  if (ip == nullptr || ip[0] == '\0') {
    out->s_addr = htonl(INADDR_ANY);
    return true;
  }
  return inet_pton(AF_INET, ip, out) == 1;
}

bool SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

// Polls one descriptor and restarts after EINTR with only the time left; for example, with ms 500
// interrupted after 120 ticks, the next poll gets 380. A negative ms polls without waiting. The
// unsigned tick difference stays right across a counter wrap.
int PollFor(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  uint32_t start = SdkGetTickCount();
  int left = ms < 0 ? 0 : ms;
  for (;;) {
    int r = poll(&p, 1, left);
    if (r >= 0) return r;
    if (errno != EINTR) return -1;
    uint32_t spent = SdkGetTickCount() - start;
    left = spent >= static_cast<uint32_t>(ms) ? 0 : ms - static_cast<int>(spent);
  }
}

// Time-outs are whole seconds; a failing setsockopt is logged and the socket is still used.
void SetTimeouts(int fd) {
  const SdkTuning& t = sdkTuning();
  if (t.sndTimeoutOn) {
    timeval tv{static_cast<time_t>(t.sndTimeoutSec), 0};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
      SdkLog(kLogError, "setsockopt(SO_SNDTIMEO, %d) fail, err: %d\n", static_cast<int>(t.sndTimeoutSec), errno);
  }
  if (t.rcvTimeoutOn) {
    timeval tv{static_cast<time_t>(t.rcvTimeoutSec), 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
      SdkLog(kLogError, "setsockopt(SO_RCVTIMEO, %d) fail, err: %d\n", static_cast<int>(t.rcvTimeoutSec), errno);
  }
}

// The result is ignored: a socket without SO_REUSEADDR is still usable.
void SetReuse(int fd) {
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool BindTo(int fd, const char* localIp, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // errno is set so that the caller's log line, which prints errno, shows a reason for a bad local
  // text.
  if (!ParseAddress(localIp, &a.sin_addr)) {
    errno = EINVAL;
    return false;
  }
  return bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

// One connect attempt on the non-blocking socket: 0 connected, else the error code it sets.
int ConnectOnce(int fd, const sockaddr_in& remote) {
  // An interrupted connect is restarted; EINPROGRESS, EALREADY or EAGAIN then mean the connect is
  // still pending.
  int r;
  do {
    r = connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return 0;
  if (errno != EINPROGRESS && errno != EALREADY && errno != EAGAIN) {
    int e = errno;
    SdkLog(kLogError, "connect() error: %d, %s\n", e, std::strerror(e));
    return kErrUnableToConnect;
  }
  // Writability within connectTimeoutMs ends the wait; whether the connect succeeded is then read
  // from SO_ERROR.
  int w = PollFor(fd, POLLOUT, sdkSettings().connectTimeoutMs.load(std::memory_order_relaxed));
  if (w == 0) return kErrConnectTimeout;
  if (w < 0) {
    int e = errno;
    SdkLog(kLogError, "connect() select error: %d, %s\n", e, std::strerror(e));
    return kErrUnableToConnect;
  }
  int soError = 0;
  socklen_t len = sizeof soError;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) return kErrConfigSocket;
  return 0;
}

// Shared by both UDP creators. Descriptor 0 counts as a failure and is closed, so that every
// descriptor returned is above 0.
int CreateUdp(const char* localIp, bool portFromDescriptor, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 1) {
    if (fd == 0) close(fd);
    SetLastError(kErrCreateSocket);
    return -1;
  }
  SetReuse(fd);
  // The port is taken only after the socket exists because it can depend on the descriptor's
  // number, for example base 6000 with descriptor 7 gives 6007.
  const uint16_t local = portFromDescriptor ? UdpPortForDescriptor(port, fd) : port;
  if (!BindTo(fd, localIp, local)) {
    SdkLog(kLogError, "bind fail, err: %d\n", errno);
    close(fd);
    SetLastError(kErrBindSocket);
    return -1;
  }
  if (!SetNonBlocking(fd, true)) {
    SdkLog(kLogError, "ioctlsocket(FIONBIO) fail, err: %d\n", errno);
    close(fd);
    SetLastError(kErrConfigSocket);
    return -1;
  }
  const SdkTuning& t = sdkTuning();
  // Unlike the time-outs, a receive buffer that cannot be set fails the whole creation.
  if (t.rcvBufOn) {
    int size = static_cast<int>(t.rcvBufSize);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
      SdkLog(kLogError, "setsockopt(SO_RCVBUF) fail, err: %d\n", errno);
      close(fd);
      SetLastError(kErrConfigSocket);
      return -1;
    }
  }
  SetTimeouts(fd);
  return fd;
}

// Returns recv's own result: 0 for a closed peer, negative with errno on error.
int ReceivePlain(int socket, uint8_t* buffer, int capacity) {
  ssize_t r;
  do {
    r = recv(socket, buffer, static_cast<size_t>(capacity), 0);
  } while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}

void LogReceiveError(bool framed) {
  int e = errno;
  if (framed)
    SdkLog(kLogError, "AESSocketRecv() error: %d, %s\n", e, std::strerror(e));
  else
    SdkLog(kLogError, "recv() error: %d, %s\n", e, std::strerror(e));
}

}  // namespace

// The remote must be a non-empty dotted IPv4 text. The socket stays non-blocking only while it
// connects.
int TCPSocketCreate(const char* remoteIp, uint16_t remotePort, const char* localIp, uint16_t localPort) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(remotePort);
  if (remoteIp == nullptr || remoteIp[0] == '\0' || inet_pton(AF_INET, remoteIp, &remote.sin_addr) != 1) {
    SetLastError(kErrIllegalParameter);
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 1) {
    if (fd == 0) close(fd);
    SetLastError(kErrCreateSocket);
    return -1;
  }
  SetReuse(fd);
  if (!BindTo(fd, localIp, localPort)) {
    SdkLog(kLogError, "bind fail, err: %d\n", errno);
    close(fd);
    SetLastError(kErrBindSocket);
    return -1;
  }
  if (!SetNonBlocking(fd, true)) {
    SdkLog(kLogError, "ioctlsocket(FIONBIO=1) fail, err: %d\n", errno);
    close(fd);
    SetLastError(kErrConfigSocket);
    return -1;
  }
  // connectRetries 2 gives three attempts; each failure records its code, so the last attempt's
  // code is the one left.
  const int attempts = sdkSettings().connectRetries.load(std::memory_order_relaxed) + 1;
  int error = kErrUnableToConnect;
  for (int i = 0; i < attempts; ++i) {
    error = ConnectOnce(fd, remote);
    if (error == 0) break;
    SetLastError(error);
  }
  if (error != 0) {
    close(fd);
    return -1;
  }
  // Back to blocking, so that sends and receives are bounded by SO_SNDTIMEO and SO_RCVTIMEO
  // instead.
  if (!SetNonBlocking(fd, false)) {
    SdkLog(kLogError, "ioctlsocket(FIONBIO=0) fail, err: %d\n", errno);
    close(fd);
    SetLastError(kErrConfigSocket);
    return -1;
  }
  SetTimeouts(fd);
  SdkLog(kLogSocket, "TCPSocketCreate() return %d\n", fd);
  return fd;
}

// The sum is cut to 16 bits: base 65000 with descriptor 1000 gives 66000, which becomes 464.
uint16_t UdpPortForDescriptor(uint16_t basePort, int descriptor) {
  return static_cast<uint16_t>(basePort + static_cast<uint32_t>(descriptor) % 65535u);
}

int UdpSocketCreate(const char* localIp, uint16_t basePort) { return CreateUdp(localIp, true, basePort); }

int UdpSocketCreateOnPort(const char* localIp, uint16_t port) { return CreateUdp(localIp, false, port); }

// Appends each waiting datagram at the current fill point, so one call can return several
// datagrams back to back.
int UdpRecvFrom(int socket, uint8_t* buffer, int capacity, const char* peerIp) {
  if (socket <= 0 || buffer == nullptr || capacity <= 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  const bool filter = peerIp != nullptr && peerIp[0] != '\0';
  int gathered = 0;
  ssize_t r = 0;
  // The loop stops at an empty queue or error, at a full buffer, or after kMaxDatagramsPerGather
  // reads; an EINTR retry also uses one of those reads.
  for (int i = 0; i < kMaxDatagramsPerGather && gathered < capacity; ++i) {
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // A datagram larger than the room left is truncated to that room, and only the truncated bytes
    // count.
    r = recvfrom(socket, buffer + gathered, static_cast<size_t>(capacity - gathered), MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    // The source is compared as inet_ntop text, so a peer text with leading zeros never matches. A
    // rejected datagram leaves gathered unchanged, and the next read overwrites its bytes.
    if (filter) {
      char text[INET_ADDRSTRLEN] = "";
      if (from.sin_family != AF_INET || inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr ||
          std::strcmp(text, peerIp) != 0)
        continue;  // not the device's datagram
    }
    gathered += static_cast<int>(r);
  }
  // The log shows the last recvfrom result and errno.
  if (gathered == 0) SdkLog(kLogError, "recvfrom(%d) return %d, err: %d\n", capacity, static_cast<int>(r), errno);
  return gathered;
}

uint32_t SocketLocalAddress(int socket) {
  if (socket < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Zero also for a socket that is not IPv4.
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return ntohl(a.sin_addr.s_addr);
}

int SocketWaitReadable(int socket, int ms) { return PollFor(socket, POLLIN, ms); }

int SocketRecvTimeout(int socket, uint8_t* buffer, int capacity, int ms, bool framed, bool reportTimeout) {
  if (socket < 1) {
    SetLastError(kErrSocketException);
    return -1;
  }
  if (buffer == nullptr || capacity <= 0) {
    SetLastError(kErrIllegalParameter);
    return -1;
  }
  // poll also reports a hung-up peer as readable; the receive then returns 0 and is logged and
  // reported as an exception, yet 0 is returned.
  int w = SocketWaitReadable(socket, ms);
  if (w == 0) {
    if (reportTimeout) SetLastError(kErrRecvTimeout);
    return 0;
  }
  if (w < 0) {
    SetLastError(kErrSocketException);
    return -1;
  }
  int r = framed ? AESSocketRecv(socket, buffer, capacity, 0) : ReceivePlain(socket, buffer, capacity);
  if (r > 0) return r;
  LogReceiveError(framed);
  SetLastError(kErrSocketException);
  return r;
}

int SocketSendAll(int socket, const uint8_t* data, int length, bool framed) {
  if (socket <= 0 || data == nullptr || length <= 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // A framed send must pass the whole length in one AESSocketSend call.
  if (framed) {
    if (AESSocketSend(socket, data, length, 0) != length) {
      int e = errno;
      SdkLog(kLogError, "AESSocketSend() error: %d, %s\n", e, std::strerror(e));
      SetLastError(kErrSendFailed);
      return 0;
    }
    return 1;
  }
  const uint8_t* p = data;
  int left = length;
  while (left > 0) {
    // Partial sends advance through the data. MSG_NOSIGNAL turns a closed peer into EPIPE instead
    // of SIGPIPE, and a 0 return is logged as EPIPE.
    ssize_t r = send(socket, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      int e = r < 0 ? errno : EPIPE;
      SdkLog(kLogError, "send() error: %d, %s\n", e, std::strerror(e));
      SetLastError(kErrSendFailed);
      return 0;
    }
    p += r;
    left -= static_cast<int>(r);
  }
  return 1;
}

// The descriptor is not checked here; both 0 and negative results are logged and set 2009.
int SocketRecvOnce(int socket, uint8_t* buffer, int capacity, bool framed) {
  if (buffer == nullptr || capacity <= 0) {
    SetLastError(kErrIllegalParameter);
    return -1;
  }
  int r = framed ? AESSocketRecv(socket, buffer, capacity, 0) : ReceivePlain(socket, buffer, capacity);
  if (r < 1) {
    LogReceiveError(framed);
    SetLastError(kErrSocketException);
  }
  return r;
}

// Descriptor 0 is never closed; otherwise close's result is returned.
int SocketClose(int socket) {
  if (socket <= 0) return -1;
  SdkLog(kLogSocket, "SocketClose(%d)\n", socket);
  return close(socket);
}

// The variable gets `after` even when nothing was open.
void SocketRelease(int& socket, int after) {
  if (socket > 0) SocketClose(socket);
  socket = after;
}

}  // namespace devnet
