#pragma once
// Calls one operation slot of a device the way the manager does: with the device list locked.
#include <chrono>
#include <mutex>
#include <thread>

#include "DEV_Net_SDK/DeviceManager.h"
#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet_test {

template <int Slot, class... A>
auto CallSlot(devnet::DeviceManager& manager, devnet::DeviceObject* d, A... args) {
  std::lock_guard<devnet::LockedList> g(manager.Devices());
  return d->ops.Get<Slot>()(d, args...);
}

// Polls cond every 5 ms until it holds or ms run out.
template <class F>
bool WithinMs(int ms, F cond) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace devnet_test
