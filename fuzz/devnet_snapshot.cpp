// libFuzzer target: the device snapshot as a device answers it: the shot reply, then the plain
// picture head (40 bytes Dev61, 44 otherwise) with the announced picture length, then the
// picture bytes, into a buffer of exactly the caller's capacity.
// Input: byte 0 family (bits 0-3), flag (bit 4), buffer given (bit 5), length given (bit 6);
// bytes 1-2 the capacity; then one reply record (devnet_device_link.h); the rest is sent plain.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DEV_Net_SDK/DeviceSnapshot.h"
#include "fuzz/devnet_device_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz_devnet::QuietSdk();
  const uint8_t mode = data[0];
  const int family = fuzz_devnet::FamilyOf(mode & 0x0F);
  const uint32_t capacity = static_cast<uint32_t>(data[1] | data[2] << 8);
  data += 3;
  size -= 3;
  fuzz_devnet::DeviceLink link(family);
  if (!link.ok()) return 0;
  std::vector<uint8_t> wire;
  const uint8_t sub = 1;
  fuzz_devnet::AppendScript(wire, family, family == devnet::kFamilyDev61 ? 9 : 16, &sub, 1, data, size, 1);
  wire.insert(wire.end(), data, data + size);
  link.DeviceSends(wire);

  std::vector<uint8_t> buffer(capacity);  // exactly the capacity: ASan sees a write past it
  uint32_t length = capacity;
  uint8_t* b = (mode & 0x20) != 0 && capacity > 0 ? buffer.data() : nullptr;
  uint32_t* l = (mode & 0x40) != 0 ? &length : nullptr;
  const int r = devnet::DevShotOn(link.device(), link.sdkEnd(), (mode & 0x10) != 0 ? 1 : 0, b, l);
  if (r == 1 && b != nullptr && l != nullptr && length > capacity) abort();
  return 0;
}
