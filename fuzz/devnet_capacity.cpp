// libFuzzer target: the login's capacity reply (68 bytes Dev61, 74 bytes Dev62/Dev81, BCD dates)
// into a DeviceCapacity. Input: byte 0 family, then the reply payload.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/LinkOps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kFamilies[] = {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81};
  const int family = kFamilies[data[0] % 3];
  // An exact-size copy, so ASan sees any read past the reply.
  std::vector<uint8_t> reply(data + 1, data + size);
  const int length = static_cast<int>(reply.size() > 4096 ? 4096 : reply.size());
  devnet::DeviceCapacity c{};
  if (devnet::ParseCapacityReply(family, reply.empty() ? nullptr : reply.data(), length, &c)) {
    if (length != (family == devnet::kFamilyDev61 ? 68 : 74)) abort();
    if (c.btDevType != family || c.btChannelNum != 1 || c.btNetWorkPortNum != 0) abort();
  }
  return 0;
}
