/*
 * Hands out local UDP ports from a window of 64 starting at base, with one mutex guarding every
 * entry. Take picks the lowest free entry, Give frees it, and Reset clears them all.
 */
#include "DEV_Net_SDK/UdpPortPool.h"

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkLog.h"

namespace devnet {

void UdpPortPool::Reset(uint16_t base) {
  std::lock_guard<std::mutex> g(mutex_);
  base_ = base;
  for (bool& u : used_) u = false;
}

uint16_t UdpPortPool::Take() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (int i = 0; i < kPorts; ++i) {
      const int port = base_ + i;
      // Entries that would pass 65535 are skipped: with base 65500, entry 40 would be 65540.
      if (!used_[i] && port > 0 && port <= 0xFFFF) {
        used_[i] = true;
        return static_cast<uint16_t>(port);
      }
    }
  }
  // Logged once the lock is released.
  SdkLog(kLogError, "No ports are available\n");
  SetLastError(kErrUnknown);
  return 0;
}

bool UdpPortPool::Give(int port) {
  std::lock_guard<std::mutex> g(mutex_);
  const int i = port - base_;
  if (port <= 0 || i < 0 || i >= kPorts || !used_[i]) return false;
  used_[i] = false;
  return true;
}

int UdpPortPool::InUse() const {
  std::lock_guard<std::mutex> g(mutex_);
  int n = 0;
  for (bool u : used_) n += u ? 1 : 0;
  return n;
}

UdpPortPool& udpPortPool() {
  static UdpPortPool pool;
  return pool;
}

}  // namespace devnet
