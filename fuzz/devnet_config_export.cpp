// libFuzzer target: configuration export replies as a device sends them (Dev61: the announced
// total, then pieces answering the echoed payloads; Dev62/Dev81: pieces until one with
// continuation byte 1), gathered into a buffer of exactly the caller's capacity.
// Input: byte 0 family, bytes 1-2 the capacity (in 4-byte units), then reply records
// (devnet_device_link.h).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DEV_Net_SDK/ConfigTransfer.h"
#include "fuzz/devnet_device_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz_devnet::QuietSdk();
  const int family = fuzz_devnet::FamilyOf(data[0]);
  const uint32_t capacity = static_cast<uint32_t>(data[1] | data[2] << 8) * 4u;
  data += 3;
  size -= 3;
  fuzz_devnet::DeviceLink link(family);
  if (!link.ok()) return 0;
  const bool dev61 = family == devnet::kFamilyDev61;
  const uint8_t sub = dev61 ? 15 : 27;
  std::vector<uint8_t> wire;
  // Few enough replies that the requests the SDK sends meanwhile fit the pair's buffer.
  fuzz_devnet::AppendScript(wire, family, dev61 ? 12 : 7, &sub, 1, data, size, 32);
  link.DeviceSends(wire);

  std::vector<uint8_t> buffer(capacity);  // exactly the capacity: ASan sees a write past it
  uint32_t length = 0;
  const int r = devnet::ExportConfigOn(link.device(), link.sdkEnd(), capacity > 0 ? buffer.data() : nullptr,
                                       capacity, &length);
  if (r == 1 && length > capacity) abort();
  return 0;
}
