/*
 * Encodes the module's command protocol and reads it back. EncodePacket lays out the 82-byte head
 * and payload, and SealFrame zero-fills it to whole AES blocks, encrypts it with the key and wraps
 * it in an "IT" frame through RawFrame. ReadFrame reverses this: it reads the 10-byte head, checks
 * magic and sizes, reads and decrypts the body and trims it to L. WritePieces sends bytes in sized
 * pieces with pauses, and StopBounds ties each send to a stop flag.
 */
#include "tools/modsim/first/FirstFamilyWire.h"

#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace modsim {
namespace {

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// p[3] is widened before the shift because a byte of 0x80 or more shifted by 24 would not fit in
// an int.
uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Waits for readability in short steps so that a stop flag ends the wait.
bool WaitReadable(int fd, int ms, const std::atomic<bool>* stop) {
  // One deadline covers the whole wait, and each poll lasts at most 50 ms. For ms = 120 with no
  // data, the polls take 50, 50 and 20 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count() < 50 ? left.count() : 50));
    if (r > 0) return true;
    // A timed-out poll or EINTR loops back until the deadline or a stop.
    if (r < 0 && errno != EINTR) return false;
  }
}

bool ReadExact(int fd, uint8_t* p, size_t n, int ms, const std::atomic<bool>* stop) {
  while (n > 0) {
    // The ms limit restarts for each wait, so a slow trickle of bytes can take longer than ms in
    // total.
    if (!WaitReadable(fd, ms, stop)) return false;
    ssize_t r = recv(fd, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

ModuleKey DefaultModuleKey() {
  const char* text = "9517538642086420";
  ModuleKey k{};
  // Exactly 16 characters are copied, with no terminator.
  std::memcpy(k.data(), text, 16);
  return k;
}

bool ModuleAes(const ModuleKey& key, bool encrypt, const uint8_t* in, uint8_t* out, size_t n) {
  // Only whole 16-byte blocks are accepted. Zero bytes succeed with nothing written.
  if (n % 16 != 0) return false;
  if (n == 0) return true;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
    return false;
  // Without padding the output is exactly as long as the input, which the len == n check relies
  // on.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int len = 0;
  return EVP_CipherUpdate(ctx.get(), out, &len, in, static_cast<int>(n)) == 1 && len == static_cast<int>(n);
}

std::vector<uint8_t> SealFrame(const ModuleKey& key, const std::vector<uint8_t>& plain) {
  // Rounds up to whole blocks. A 90-byte packet becomes 96 zero-filled bytes, so N = 100 and L =
  // 90.
  const size_t cipher = (plain.size() + 15) / 16 * 16;
  std::vector<uint8_t> body(cipher, 0);
  std::copy(plain.begin(), plain.end(), body.begin());
  ModuleAes(key, true, body.data(), body.data(), cipher);
  return RawFrame(0x5449, static_cast<uint32_t>(4 + cipher), static_cast<uint32_t>(plain.size()), body);
}

std::vector<uint8_t> RawFrame(uint16_t magic, uint32_t n, uint32_t l, const std::vector<uint8_t>& body) {
  // Bytes 0..1 hold the magic, 2..5 hold N and 6..9 hold L, all little-endian, with the body from
  // byte 10.
  std::vector<uint8_t> f(10 + body.size());
  Put16(&f[0], magic);
  Put32(&f[2], n);
  Put32(&f[6], l);
  std::copy(body.begin(), body.end(), f.begin() + 10);
  return f;
}

std::vector<uint8_t> EncodePacket(const WirePacket& p) {
  std::vector<uint8_t> b(82 + p.payload.size(), 0);
  b[0] = p.tag;
  b[1] = p.headerLength;
  b[2] = p.byte2;
  b[3] = p.cls;
  b[4] = p.sub;
  Put32(&b[5], p.result);
  // User gets at most 31 bytes and password at most 35, so bytes 41 and 77 stay zero as
  // terminators within the 32- and 36-byte reads of DecodePacket.
  std::memcpy(&b[10], p.user.data(), p.user.size() < 31 ? p.user.size() : 31);
  std::memcpy(&b[42], p.password.data(), p.password.size() < 35 ? p.password.size() : 35);
  b[78] = p.continuation;
  // By default the field is the payload size plus one, so a 6-byte payload writes 7.
  Put16(&b[79], p.lengthField >= 0 ? static_cast<uint32_t>(p.lengthField) : static_cast<uint32_t>(p.payload.size() + 1));
  b[81] = p.byte81;
  std::copy(p.payload.begin(), p.payload.end(), b.begin() + 82);
  return b;
}

bool DecodePacket(const std::vector<uint8_t>& b, WirePacket* out) {
  // 81 header bytes are enough. byte81 and the payload are read only when present.
  if (b.size() < 81) return false;
  WirePacket p;
  p.tag = b[0];
  p.headerLength = b[1];
  p.byte2 = b[2];
  p.cls = b[3];
  p.sub = b[4];
  p.result = Get32(&b[5]);
  p.user.assign(reinterpret_cast<const char*>(&b[10]), strnlen(reinterpret_cast<const char*>(&b[10]), 32));
  p.password.assign(reinterpret_cast<const char*>(&b[42]), strnlen(reinterpret_cast<const char*>(&b[42]), 36));
  p.continuation = b[78];
  p.lengthField = b[79] | b[80] << 8;
  if (b.size() > 81) p.byte81 = b[81];
  // The payload length is the field minus one, cut to the bytes actually given. With field 7, ten
  // bytes after the head give 6 and three bytes give 3.
  size_t n = p.lengthField > 1 ? static_cast<size_t>(p.lengthField - 1) : 0;
  if (b.size() > 82) {
    n = n < b.size() - 82 ? n : b.size() - 82;
    p.payload.assign(b.begin() + 82, b.begin() + 82 + static_cast<long>(n));
  }
  *out = p;
  return true;
}

bool ReadFrame(int fd, const ModuleKey& key, int ms, std::vector<uint8_t>* plain, const std::atomic<bool>* stop) {
  uint8_t header[10];
  if (!ReadExact(fd, header, sizeof header, ms, stop)) return false;
  // The magic is stored little-endian, as bytes 0x49 0x54.
  if ((header[0] | header[1] << 8) != 0x5449) return false;
  const uint32_t n = Get32(&header[2]);
  const uint32_t l = Get32(&header[6]);
  // N counts the L field plus the encrypted body, so the body must be whole blocks and L must fit
  // in it. For N = 100 the body is 96 bytes and L is at most 96.
  if (n < 4 || n > 65536 || (n - 4) % 16 != 0 || l > n - 4) return false;
  std::vector<uint8_t> body(n - 4);
  if (!ReadExact(fd, body.data(), body.size(), ms, stop)) return false;
  if (!ModuleAes(key, false, body.data(), body.data(), body.size())) return false;
  // Trimming to L drops the zero fill added before encryption.
  body.resize(l);
  *plain = std::move(body);
  return true;
}

bool WritePieces(int fd, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces, int pauseMs,
                 const SendBounds& bounds) {
  size_t at = 0;
  auto writeSome = [&](size_t n) {
    if (!SendBounded(fd, bytes.data() + at, n, bounds)) return false;
    at += n;
    return true;
  };
  // Each piece is cut to what is left, and a pause follows every listed piece. 100 bytes with
  // pieces {30, 30} go out as 30, pause, 30, pause, 40. With no pieces everything goes in one
  // send.
  for (size_t piece : pieces) {
    if (at >= bytes.size()) break;
    size_t n = piece < bytes.size() - at ? piece : bytes.size() - at;
    if (!writeSome(n)) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(pauseMs);
    while (std::chrono::steady_clock::now() < end) {
      // A stop ends the pause with false, and the rest is not sent.
      if (bounds.stopped && bounds.stopped()) return false;
      // Sleeps in steps of at most 10 ms. A pauseMs of 0 skips the pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs < 10 ? pauseMs : 10));
    }
  }
  return writeSome(bytes.size() - at);
}

SendBounds StopBounds(const std::atomic<bool>& stop) {
  SendBounds b;
  // The lambda holds a reference to stop, so the bounds must not outlive the flag.
  b.stopped = [&stop] { return stop.load(); };
  return b;
}

}  // namespace modsim
