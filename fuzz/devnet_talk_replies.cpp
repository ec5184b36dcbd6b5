// libFuzzer target: what a talk channel reads from the device: the UDP talk start's reply (the
// device's port, exactly 2 bytes), then the replies to the talk switch, the talk parameter query
// and the stop, on the command connection, in that order.
// Input: byte 0 family (bits 0-3), audio format (bits 4-7); then reply records
// (devnet_device_link.h) for the start (15), the switch (11), the query (13) and the stop (17).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DEV_Net_SDK/RecordOps.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/TalkChannel.h"
#include "fuzz/devnet_device_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz_devnet::QuietSdk();
  // The talk socket takes any free port here: nothing is sent on it.
  devnet::SdkSettings& s = devnet::sdkSettings();
  s.udpBasePortDev61 = 0;
  s.udpBasePortDev62 = 0;
  s.udpBasePortDev81 = 0;
  const int family = fuzz_devnet::FamilyOf(data[0] & 0x0F);
  devnet::TalkParam param{0, static_cast<uint8_t>(data[0] >> 4)};
  ++data;
  --size;
  fuzz_devnet::DeviceLink link(family);
  if (!link.ok()) return 0;
  const uint8_t subs[] = {15, 11, 13, 17};
  std::vector<uint8_t> wire;
  fuzz_devnet::AppendScript(wire, family, family == devnet::kFamilyDev61 ? 10 : 15, subs, 4, data, size, 8);
  link.DeviceSends(wire);

  devnet::DeviceObject* d = link.device();
  devnet::TalkHandle* h = devnet::StartTalkEx(d, 0, 1, 0, &param, nullptr, nullptr);
  if (h != nullptr) {
    if (h->socket <= 0 || h->link != 1 || h->audioFormat > 6) abort();
    devnet::TalkCtrl(d, h, 1);
  }
  int value = -7;
  if (devnet::GetTalkParam(d, &value) == 0 && value != -7) abort();  // a refused reply leaves it alone
  if (h != nullptr && devnet::StopTalk(d, h, 1) != 1) abort();
  return 0;
}
