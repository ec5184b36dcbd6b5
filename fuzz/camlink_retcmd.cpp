// Third-family camera-command replies as the key poll, the parameter reads and the payload
// copies see them; the input is one received datagram (at most the 1024-byte reply buffer).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "camlink/CameraCommandWire.h"

using namespace camlink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kCmdBufferBytes)) size = kCmdBufferBytes;
  // A copy of exactly the received bytes, so that any read beyond them is caught.
  uint8_t* datagram = new uint8_t[size > 0 ? size : 1];
  if (size > 0) std::memcpy(datagram, data, size);
  RetCmdReply r;
  if (ParseRetCmd(datagram, static_cast<int>(size), &r)) {
    uint8_t key = 0, counter = 0;
    if (KeyPollEvent(r, r.sequence, 0, &key, &counter)) (void)LowestKeyBit(key);
    int32_t sum = 0;
    for (int i = 0; i < 30; ++i) sum ^= PayloadInt(r, i);
    (void)sum;
    uint8_t out[16];
    const int n = CopyablePayload(r, sizeof out);
    if (n > 0) std::memcpy(out, r.payload, static_cast<size_t>(n));
  }
  (void)IsLegacyAck(datagram, static_cast<int>(size), "RestartServerok");
  delete[] datagram;
  return 0;
}
