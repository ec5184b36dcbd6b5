/*
 * Builds and reads the IT frames declared in ItFrame.h. Encoding zero-pads the plain bytes to a
 * 16-byte multiple inside the output vector and encrypts them in place. Reading is split two ways:
 * a header check and a body opener serve a reader that receives the six header bytes first, and a
 * separate decoder handles a whole frame already in memory. Every cipher call goes through the
 * calling thread's AesEcb instance.
 */
#include "DEV_Net_SDK/ItFrame.h"

#include <cstring>

namespace devnet {
namespace {

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Rounds up to whole 16-byte blocks: 1 gives 16, 16 gives 16 and 17 gives 32. Zero or a negative
// length gives 0, so such a frame carries no ciphertext.
int CipherBytes(int length) { return length <= 0 ? 0 : (length + 15) / 16 * 16; }

}  // namespace

int ItFrameWireSize(int length) { return 10 + CipherBytes(length); }

bool ItFrameEncode(const AesEcb::Key& key, const uint8_t* data, int length, std::vector<uint8_t>& out) {
  const int cipher = CipherBytes(length);
  out.resize(static_cast<size_t>(10 + cipher));
  uint8_t* p = out.data();
  p[0] = static_cast<uint8_t>(kItMagic & 0xFF);
  p[1] = static_cast<uint8_t>(kItMagic >> 8);
  // N counts the 4-byte L field plus the ciphertext, not the magic or N itself.
  WriteU32(p + 2, static_cast<uint32_t>(4 + cipher));
  WriteU32(p + 6, static_cast<uint32_t>(length < 0 ? 0 : length));
  // An empty frame is just the 10-byte header; data is never read, so it may be null.
  if (cipher == 0) return true;
  std::memcpy(p + 10, data, static_cast<size_t>(length));
  std::memset(p + 10 + length, 0, static_cast<size_t>(cipher - length));
  return AesEcb::ForThisThread().Encrypt(key, p + 10, p + 10, static_cast<size_t>(cipher));
}

uint32_t ItFrameCheckHeader(const uint8_t header[kItHeaderBytes], int capacity) {
  const uint16_t magic = static_cast<uint16_t>(header[0] | header[1] << 8);
  if (magic != kItMagic) return 0;
  const uint32_t n = ReadU32(header + 2);
  // The slack of 20 admits any frame whose plain bytes fit, since N is at most 4 + L + 15. For
  // example, capacity 100 accepts N up to 120, and a 100-byte payload needs N = 116.
  if (n == 0 || capacity < 0 || n > static_cast<uint32_t>(capacity) + 20u) return 0;
  return n;
}

int ItFrameOpenBody(const AesEcb::Key& key, uint8_t* body, uint32_t n, uint8_t* out, int capacity) {
  if (n < 4) return 0;
  const uint32_t plain = ReadU32(body);
  const uint32_t cipher = n - 4;
  if (cipher % 16 != 0 || plain > cipher || capacity < 0 || plain > static_cast<uint32_t>(capacity)) return 0;
  if (cipher > 0 && !AesEcb::ForThisThread().Decrypt(key, body + 4, body + 4, cipher)) return 0;
  if (plain > 0) std::memcpy(out, body + 4, plain);
  return static_cast<int>(plain);
}

int ItFrameDecode(const AesEcb::Key& key, const uint8_t* wire, size_t wireLength, uint8_t* out, int capacity,
                  size_t* used) {
  if (wire == nullptr || wireLength < static_cast<size_t>(kItHeaderBytes)) return 0;
  const uint32_t n = ItFrameCheckHeader(wire, capacity);
  // N includes the 4-byte L field, so this check also proves that L and the whole ciphertext are
  // inside the given bytes.
  if (n < 4 || wireLength - kItHeaderBytes < n) return 0;
  const uint32_t plainLength = ReadU32(wire + kItHeaderBytes);
  const uint32_t cipher = n - 4;
  int plain = 0;
  if (cipher % 16 == 0 && plainLength <= cipher && plainLength <= static_cast<uint32_t>(capacity)) {
    const uint8_t* in = wire + kItHeaderBytes + 4;
    if (cipher <= static_cast<uint32_t>(capacity)) {
      // The whole ciphertext fits the caller's buffer: decrypt straight into it.
      if (cipher == 0 || AesEcb::ForThisThread().Decrypt(key, in, out, cipher)) plain = static_cast<int>(plainLength);
    } else {
      // This branch handles plain bytes that fit when the padded ciphertext does not (capacity 20,
      // L 20, cipher 32). It decrypts into a per-thread buffer that is reused and grown across
      // calls, then copies only L bytes out.
      thread_local std::vector<uint8_t> scratch;
      scratch.resize(cipher);
      if (AesEcb::ForThisThread().Decrypt(key, in, scratch.data(), cipher)) {
        if (plainLength > 0) std::memcpy(out, scratch.data(), plainLength);
        plain = static_cast<int>(plainLength);
      }
    }
  }
  // *used is written only for a non-zero plain length.
  if (plain > 0 && used != nullptr) *used = kItHeaderBytes + n;
  return plain;
}

}  // namespace devnet
