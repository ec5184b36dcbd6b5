#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_cipher_ctx_st;

namespace devnet {

// AES-128 in ECB mode without any fill scheme, through OpenSSL's EVP interface. Owns one
// encryption and one decryption context; the key schedule is derived again only when the key
// differs from the one of the previous call. Not shared between threads: see ForThisThread.
class AesEcb {
 public:
  using Key = std::array<uint8_t, 16>;

  AesEcb();
  ~AesEcb();
  AesEcb(const AesEcb&) = delete;
  AesEcb& operator=(const AesEcb&) = delete;

  // n must be a multiple of 16; in and out may be the same buffer. false on any cipher failure.
  bool Encrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t n);
  bool Decrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t n);

  // The calling thread's own instance.
  static AesEcb& ForThisThread();

 private:
  struct CtxFree {
    void operator()(evp_cipher_ctx_st* c) const;
  };
  using Ctx = std::unique_ptr<evp_cipher_ctx_st, CtxFree>;
  bool Run(Ctx& ctx, bool& keyed, Key& keyOfCtx, const Key& key, bool encrypt, const uint8_t* in, uint8_t* out,
           size_t n);

  Ctx enc_;
  Ctx dec_;
  bool encKeyed_ = false;
  bool decKeyed_ = false;
  Key encKey_{};
  Key decKey_{};
};

}  // namespace devnet
