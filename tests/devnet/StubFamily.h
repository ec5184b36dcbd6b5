#pragma once
#include <atomic>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/FamilyConstructors.h"

namespace devnet_test {

// A small stand-in protocol family for the device manager's tests: its login continuation opens
// and registers the notify connection and opens the heartbeat connection, its keep-alive, logout,
// cut, reconnect, live-view and key-frame slots send the family's requests through SendCommand,
// and every slot call is counted. Slots 12 and 64 stay empty.
struct StubStats {
  std::atomic<int> constructed{0};
  std::atomic<int> heartbeats{0};
  std::atomic<int> connectCuts{0};
  std::atomic<int> connectCut2s{0};
  std::atomic<int> logoutsTelling{0};
  std::atomic<int> logoutsLocal{0};
  std::atomic<int> stopsTelling{0};
  std::atomic<int> stopsLocal{0};
  std::atomic<int> lastFamily{0};
  std::atomic<int> failCompleteLogin{0};
};
StubStats& stubStats();
void ResetStubStats();

// Constructors of the three families built on the stub slots.
devnet::DeviceConstructors StubConstructors();

// A play handle made by the stub StartRealPlay (an opaque object of its own).
devnet::StreamHandle* NewFakeStream();

}  // namespace devnet_test
