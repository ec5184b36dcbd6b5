// The "IT" frame reader on a stream of untrusted bytes: frames are read one after the other
// from a socket until the stream ends or a frame is refused.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DEV_Net_SDK/AESSocket.h"
#include "DEV_Net_SDK/ItFrame.h"
#include "DEV_Net_SDK/SdkSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static bool quiet = [] {
    devnet::sdkSettings().logToStdout = 0;
    devnet::sdkSettings().frameBodyTimeoutMs = 10;
    return true;
  }();
  (void)quiet;
  std::vector<uint8_t> out(4178);
  size_t used = 0;
  devnet::ItFrameDecode(devnet::sdkSettings().EncryptKey(), data, size, out.data(), 4178, &used);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int bufSize = 1 << 18;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
  size_t at = 0;
  while (at < size) {
    ssize_t w = write(sv[0], data + at, size - at);
    if (w <= 0) break;
    at += static_cast<size_t>(w);
  }
  close(sv[0]);
  for (int i = 0; i < 1000; ++i)
    if (devnet::AESSocketRecv(sv[1], out.data(), 4178, 0) <= 0) break;
  close(sv[1]);
  return 0;
}
