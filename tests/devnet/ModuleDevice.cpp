/*
 * Builds a device object whose command connection is open to a started simulated module. The
 * constructor starts the module, then creates the device object, copies the module's host, port
 * and fixed credentials into it, and opens the command socket. If the start or the creation fails,
 * it returns early and leaves `device` null, which ok() reports. Received filters the module's
 * requests by class and sub-command, and Answer scripts a reply on it.
 */
#include "tests/devnet/ModuleDevice.h"

#include "DEV_Net_SDK/Sockets.h"

namespace devnet_test {

ModuleDevice::ModuleDevice(modsim::ModuleFamily family) : ModuleDevice(family, nullptr) {}

ModuleDevice::ModuleDevice(modsim::ModuleFamily family, decltype(modsim::FirstFamilyModule::Options::handler) handler) {
  modsim::FirstFamilyModule::Options options;
  options.family = family;
  options.handler = std::move(handler);
  module = std::make_unique<modsim::FirstFamilyModule>(options);
  // A module that does not start leaves `device` null.
  if (!module->Start()) return;
  device = devnet::NewDeviceObject(static_cast<int>(family));
  if (device == nullptr) return;
  devnet::CopyTextField(device->address, sizeof device->address, module->host().c_str());
  device->port = module->port();
  devnet::CopyTextField(device->user, sizeof device->user, "admin");
  devnet::CopyTextField(device->password, sizeof device->password, "pw1");
  // The socket result is stored unchecked; ok() treats only a value above 0 as open.
  device->commandSocket = devnet::TCPSocketCreate(device->address, device->port, nullptr, 0);
}

// The device object is deleted first, and the module is released after it.
ModuleDevice::~ModuleDevice() {
  delete device;
  module.reset();
}

std::vector<modsim::WirePacket> ModuleDevice::Received(uint8_t cls, uint8_t sub) const {
  std::vector<modsim::WirePacket> out;
  for (const auto& r : module->Requests()) {
    if (r.packet.cls == cls && r.packet.sub == sub) out.push_back(r.packet);
  }
  return out;
}

// Copies the arguments into a ScriptedReply and hands it to the module, after any replies scripted
// before.
void ModuleDevice::Answer(uint8_t cls, uint8_t sub, std::vector<uint8_t> payload, int uses, uint32_t result) {
  modsim::ScriptedReply r;
  r.cls = cls;
  r.sub = sub;
  r.uses = uses;
  r.result = result;
  r.payload = std::move(payload);
  module->Script(r);
}

}  // namespace devnet_test
