// libFuzzer target: firmware part tables, storage state replies and switch replies as a module
// or a file may present them. A table that passes the check must lie inside the image and fit
// one announcement packet.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceStorage.h"
#include "DEV_Net_SDK/FirmwareUpgrade.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/SystemCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  // An exact-size copy, so ASan sees any read past the input.
  std::vector<uint8_t> bytes(data + 1, data + size);
  const uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  const int n = static_cast<int>(bytes.size() > 4096 ? 4096 : bytes.size());
  switch (mode % 3) {
    case 0: {
      devnet::PartImageLayout layout;
      if (devnet::CheckPartImage(p, bytes.size(), &layout)) {
        if (layout.headerLength + layout.dataLength > bytes.size() || layout.headerLength + 1 > devnet::kCmdPayloadMax)
          abort();
        uint64_t sum = 0;
        for (uint32_t k = 0; k < layout.partCount; ++k) sum += devnet::ReadLe32(p + 20 + 28 * k + 4);
        if (sum != layout.dataLength) abort();
      }
      break;
    }
    case 1: {
      devnet::StorageState s;
      if (devnet::DecodeStorageState(p, n, &s)) {
        const devnet::StorageInfo info = devnet::StorageInfoFromState(s);
        if (info.state > 0x0F) abort();
        const int state = devnet::StorageOpStateFromFlags(s.flags);
        if (state != 1 && state != 2 && state != 4) abort();
      }
      break;
    }
    default: {
      int state = 0;
      const int families[] = {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81};
      devnet::DecodeSwitchReply(families[(mode >> 2) % 3], (mode & 0x40) != 0, p, n, &state);
      break;
    }
  }
  return 0;
}
