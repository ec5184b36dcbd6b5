/*
 * Holds the process-wide settings and tuning as function-local statics, created on first use.
 */
#include "DEV_Net_SDK/SdkSettings.h"

#include <algorithm>

namespace devnet {

std::array<uint8_t, 16> SdkSettings::EncryptKey() const {
  // Returns a copy taken under the lock, so a concurrent SetEncryptKey never yields a half-written
  // key.
  std::lock_guard<std::mutex> g(keyLock_);
  return encryptKey_;
}

void SdkSettings::SetEncryptKey(const uint8_t key[16]) {
  std::lock_guard<std::mutex> g(keyLock_);
  std::copy(key, key + 16, encryptKey_.begin());
}

SdkSettings& sdkSettings() {
  static SdkSettings s;
  return s;
}

SdkTuning& sdkTuning() {
  static SdkTuning t;
  return t;
}

}  // namespace devnet
