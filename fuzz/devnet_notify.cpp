// The notify decoder on untrusted packets. Byte 0 selects the family, byte 1 the data capacity.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DEV_Net_SDK/NotifyPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  static const int kFamilies[] = {1, 7, 8, 255};
  const int family = kFamilies[data[0] % 4];
  // A zero byte gives a 4096-byte buffer; any other value gives 1 to 255 bytes.
  const int capacity = data[1] == 0 ? 4096 : data[1];
  // An exact-size copy, so ASan sees any read past the packet.
  std::vector<uint8_t> packet(data + 2, data + size);
  std::vector<uint8_t> out(static_cast<size_t>(capacity));
  uint8_t code = 0, channel = 0, flag = 0;
  int length = capacity;
  devnet::NotifyDecode(family, packet.data(), static_cast<int>(packet.size()), &code, &channel, &flag, out.data(),
                       &length);
  if (length < 0 || length > capacity) __builtin_trap();
  return 0;
}
