#include "DEV_Net_SDK/AESSocket.h"

#include <sys/socket.h>

#include <cerrno>
#include <new>
#include <vector>

#include "DEV_Net_SDK/ItFrame.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

// Sends all n bytes; the negative send result on failure (a send of 0 bytes counts as failure).
int SendFully(int socket, const uint8_t* p, size_t n, int flags) {
  while (n > 0) {
    ssize_t r = send(socket, p, n, flags | MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? static_cast<int>(r) : -1;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 1;
}

// Reads exactly n bytes into p; the first receive is made at once, later ones after the
// readability wait. 1 when complete, else the ending value (0 time-out or closed, negative error).
int RecvFully(int socket, uint8_t* p, size_t n, int flags, bool waitFirst) {
  const int waitMs = sdkSettings().frameBodyTimeoutMs.load(std::memory_order_relaxed);
  bool wait = waitFirst;
  while (n > 0) {
    if (wait) {
      int w = SocketWaitReadable(socket, waitMs);
      if (w <= 0) return w;
    }
    wait = true;
    ssize_t r = recv(socket, p, n, flags);
    if (r < 0 && errno == EINTR) {
      wait = false;
      continue;
    }
    if (r <= 0) return static_cast<int>(r);
    p += r;
    n -= static_cast<size_t>(r);
  }
  return 1;
}

}  // namespace

int AESSocketSend(int socket, const uint8_t* data, int length, int flags) {
  thread_local std::vector<uint8_t> frame;
  try {
    if (!ItFrameEncode(sdkSettings().EncryptKey(), data, length, frame)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int r = SendFully(socket, frame.data(), frame.size(), flags);
  if (r < 0) return r;
  return length;
}

int AESSocketRecv(int socket, uint8_t* buffer, int capacity, int flags) {
  if (buffer == nullptr || capacity < 0) return 0;
  uint8_t header[kItHeaderBytes];
  // First receive at once: the caller has waited for readability.
  ssize_t first;
  do {
    first = recv(socket, header, sizeof header, flags);
  } while (first < 0 && errno == EINTR);
  if (first <= 0) return static_cast<int>(first);
  if (first < kItHeaderBytes) {
    int r = RecvFully(socket, header + first, sizeof header - static_cast<size_t>(first), flags, true);
    if (r <= 0) return r;
  }
  const uint32_t n = ItFrameCheckHeader(header, capacity);
  if (n == 0) return 0;

  thread_local std::vector<uint8_t> scratch;
  try {
    if (scratch.size() < static_cast<size_t>(capacity) + 26) scratch.resize(static_cast<size_t>(capacity) + 26);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  int r = RecvFully(socket, scratch.data(), n, flags, true);
  if (r <= 0) return r;
  return ItFrameOpenBody(sdkSettings().EncryptKey(), scratch.data(), n, buffer, capacity);
}

}  // namespace devnet
