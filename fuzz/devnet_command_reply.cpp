// The command transaction's reply side: untrusted packets, each carried in a valid "IT" frame,
// read by SendCommand waiting for the reply to one request; and the packet parser alone.
// Input: byte 0 family selector, byte 1 class, byte 2 sub-command, then packets each preceded
// by a u16 length.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ItFrame.h"
#include "DEV_Net_SDK/SdkSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  static bool quiet = [] {
    devnet::sdkSettings().logToStdout = 0;
    devnet::sdkSettings().frameBodyTimeoutMs = 10;
    return true;
  }();
  (void)quiet;
  static const int kFamilies[] = {1, 7, 8, 255, 3};
  const int family = kFamilies[data[0] % 5];
  const uint8_t cls = data[1];
  const uint8_t sub = data[2];

  std::vector<uint8_t> stream, frame;
  const auto key = devnet::sdkSettings().EncryptKey();
  size_t at = 3;
  while (at + 2 <= size) {
    size_t n = data[at] | data[at + 1] << 8;
    at += 2;
    if (n > size - at) n = size - at;
    devnet::CommandPacketView view;
    devnet::ParseCommandPacket(data + at, static_cast<int>(n), &view);
    if (n <= 4178 && devnet::ItFrameEncode(key, data + at, static_cast<int>(n), frame))
      stream.insert(stream.end(), frame.begin(), frame.end());
    at += n;
  }

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int bufSize = 1 << 19;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &bufSize, sizeof bufSize);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &bufSize, sizeof bufSize);
  size_t off = 0;
  while (off < stream.size()) {
    ssize_t w = write(sv[0], stream.data() + off, stream.size() - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  close(sv[0]);
  std::vector<uint8_t> payload(4096);
  int length = 0;
  uint8_t cont = 0;
  devnet::SendCommand(family, sv[1], 1, devnet::kCmdWait, "u", "p", cls, static_cast<uint8_t>(sub - 1), 0, 0,
                      payload.data(), &length, &cont, 10, true);
  close(sv[1]);
  return 0;
}
