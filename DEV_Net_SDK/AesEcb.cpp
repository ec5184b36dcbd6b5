/*
 * Runs AES-128 ECB over whole 16-byte blocks through OpenSSL, with separate encrypt and decrypt
 * contexts. Each context keeps its own cached key. Run re-initialises a context only when its key
 * changes or after a failure. ForThisThread gives each thread its own instance, because the cached
 * contexts are not shared.
 */
#include "DEV_Net_SDK/AesEcb.h"

#include <openssl/evp.h>

#include <climits>

namespace devnet {

void AesEcb::CtxFree::operator()(evp_cipher_ctx_st* c) const { EVP_CIPHER_CTX_free(c); }

AesEcb::AesEcb() : enc_(EVP_CIPHER_CTX_new()), dec_(EVP_CIPHER_CTX_new()) {}

AesEcb::~AesEcb() = default;

// Returns false for a missing context, a length that is not a multiple of 16, or a length above
// INT_MAX. A length of 0 succeeds without keying the context.
bool AesEcb::Run(Ctx& ctx, bool& keyed, Key& keyOfCtx, const Key& key, bool encrypt, const uint8_t* in,
                 uint8_t* out, size_t n) {
  if (!ctx || n % 16 != 0 || n > static_cast<size_t>(INT_MAX)) return false;
  if (n == 0) return true;
  if (!keyed || keyOfCtx != key) {
    // keyed is cleared before the init, so a failed init forces a full re-init on the next call
    // instead of reusing a half-keyed context.
    keyed = false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1)
      return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    keyOfCtx = key;
    keyed = true;
  }
  // ECB without padding keeps no state between whole blocks, so one keyed context serves
  // every later call.
  int outLen = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &outLen, in, static_cast<int>(n)) != 1 || outLen != static_cast<int>(n)) {
    // A failed update also drops the cached key, so the next call keys the context again from
    // scratch.
    keyed = false;
    return false;
  }
  return true;
}

bool AesEcb::Encrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t n) {
  return Run(enc_, encKeyed_, encKey_, key, true, in, out, n);
}

bool AesEcb::Decrypt(const Key& key, const uint8_t* in, uint8_t* out, size_t n) {
  return Run(dec_, decKeyed_, decKey_, key, false, in, out, n);
}

AesEcb& AesEcb::ForThisThread() {
  // Created on first use in each thread and freed when that thread exits.
  thread_local AesEcb instance;
  return instance;
}

}  // namespace devnet
