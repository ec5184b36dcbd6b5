#pragma once
#include <memory>
#include <vector>

#include "DEV_Net_SDK/DeviceObject.h"
#include "tools/modsim/first/FirstFamilyModule.h"

namespace devnet_test {

// A device object of a family whose command connection is open to a simulated module on
// loopback, as a login would leave it (address, port, user "admin", password "pw1").
struct ModuleDevice {
  explicit ModuleDevice(modsim::ModuleFamily family);
  // The same with a request handler installed on the module (see FirstFamilyModule::Options).
  ModuleDevice(modsim::ModuleFamily family, decltype(modsim::FirstFamilyModule::Options::handler) handler);
  ~ModuleDevice();
  bool ok() const { return device != nullptr && device->commandSocket > 0; }
  // The requests of a class and sub-command the module received, in order.
  std::vector<modsim::WirePacket> Received(uint8_t cls, uint8_t sub) const;
  // Scripts answers (once by default; -1 every time) to cls/sub, after those scripted before.
  void Answer(uint8_t cls, uint8_t sub, std::vector<uint8_t> payload, int uses = 1, uint32_t result = 0);

  std::unique_ptr<modsim::FirstFamilyModule> module;
  devnet::DeviceObject* device = nullptr;
};

}  // namespace devnet_test
