#pragma once
#include <cstdint>
#include <mutex>

namespace devnet {

// The 64 local UDP ports that UDP streams take their receive port from: entry i is port
// base + i (udpPortBase, 2000 by default). Lowest free first.
class UdpPortPool {
 public:
  static constexpr int kPorts = 64;
  UdpPortPool() = default;

  // Clears every entry (all free) and sets the first port.
  void Reset(uint16_t base);
  // The lowest free port, flagged in use; 0 with "No ports are available\n" and 2040 when none.
  uint16_t Take();
  // Frees a port taken from this pool; false (nothing changes) for a port outside the pool or
  // one that is not in use, so a port is given back once.
  bool Give(int port);
  uint16_t Base() const { return base_; }
  int InUse() const;

 private:
  mutable std::mutex mutex_;
  uint16_t base_ = 2000;
  bool used_[kPorts] = {};
};

// The process-wide pool, reset by the SDK's start-up.
UdpPortPool& udpPortPool();

}  // namespace devnet
