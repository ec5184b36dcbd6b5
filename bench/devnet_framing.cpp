// Throughput of the "IT" framing on 4 KiB payloads (encrypt + frame, parse + decrypt), each next
// to raw OpenSSL AES-128-ECB over the same bytes measured in the same run; prints the ratios.
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "DEV_Net_SDK/ItFrame.h"
#include "DEV_Net_SDK/SdkSettings.h"

namespace {

// Bytes per timed call; MegabytesPerSecond multiplies its call count by this, so every measured
// lambda must process exactly this many bytes.
constexpr int kPayload = 4096;

// Deleter for unique_ptr, so both cipher contexts are freed on every return from main, the
// mismatch exit included.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Best MB/s of several rounds of about 200 ms each.
double MegabytesPerSecond(const std::function<void()>& once) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    long n = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::chrono::duration<double> spent{};
    // The clock is read only after each batch of 64 calls, so reading it adds little to the time;
    // n is therefore always a multiple of 64. Example: 640 calls in 0.25 s give 640 × 4096 / 0.25
    // / 1e6 ≈ 10.5 MB/s.
    do {
      for (int i = 0; i < 64; ++i) once();
      n += 64;
      spent = std::chrono::steady_clock::now() - t0;
    } while (spent.count() < 0.2);
    double mbs = static_cast<double>(n) * kPayload / spent.count() / 1e6;
    if (mbs > best) best = mbs;
  }
  return best;
}

}  // namespace

int main() {
  const auto key = devnet::sdkSettings().EncryptKey();
  std::vector<uint8_t> plain(kPayload);
  for (int i = 0; i < kPayload; ++i) plain[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> scratch(kPayload), frame, out(kPayload);

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> enc(EVP_CIPHER_CTX_new()), dec(EVP_CIPHER_CTX_new());
  EVP_EncryptInit_ex(enc.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // Padding is off because 4096 is a whole number of 16-byte AES blocks: each update turns out all
  // 4096 bytes and no final call is needed between repeats.
  EVP_CIPHER_CTX_set_padding(enc.get(), 0);
  EVP_DecryptInit_ex(dec.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(dec.get(), 0);
  int len = 0;

  const double rawEncrypt = MegabytesPerSecond([&] { EVP_EncryptUpdate(enc.get(), scratch.data(), &len, plain.data(), kPayload); });
  const double frameEncrypt = MegabytesPerSecond([&] { devnet::ItFrameEncode(key, plain.data(), kPayload, frame); });

  // One more encode of each kind outside the timing, so that frame and scratch hold the encodings
  // of plain for the decode runs.
  devnet::ItFrameEncode(key, plain.data(), kPayload, frame);
  EVP_EncryptUpdate(enc.get(), scratch.data(), &len, plain.data(), kPayload);
  // The raw decrypt writes into scratch, so its input has to be a separate copy of the ciphertext.
  std::vector<uint8_t> cipher = scratch;
  const double rawDecrypt = MegabytesPerSecond([&] { EVP_DecryptUpdate(dec.get(), scratch.data(), &len, cipher.data(), kPayload); });
  size_t used = 0;
  const double frameDecrypt =
      MegabytesPerSecond([&] { devnet::ItFrameDecode(key, frame.data(), frame.size(), out.data(), kPayload, &used); });
  // Only the framed path is checked: out holds what the last timed ItFrameDecode produced.
  if (std::memcmp(out.data(), plain.data(), kPayload) != 0) {
    std::fprintf(stderr, "round trip mismatch\n");
    return 1;
  }

  std::printf("4 KiB payloads, MB/s (best of 5 rounds)\n");
  std::printf("  raw AES-128-ECB encrypt  %9.1f\n", rawEncrypt);
  // A ratio below 1 is what the framing costs on top of the bare cipher.
  std::printf("  encrypt + frame          %9.1f   ratio %.2f\n", frameEncrypt, frameEncrypt / rawEncrypt);
  std::printf("  raw AES-128-ECB decrypt  %9.1f\n", rawDecrypt);
  std::printf("  parse + decrypt          %9.1f   ratio %.2f\n", frameDecrypt, frameDecrypt / rawDecrypt);
  return 0;
}
