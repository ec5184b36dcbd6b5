// libFuzzer target: device replies to the user list and the configuration reads, decoded into
// caller records of exactly the documented sizes (so ASan sees any write past them).
#include <cstdint>
#include <cstring>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceConfig.h"
#include "DEV_Net_SDK/DeviceUsers.h"

namespace {

const int kTypes[] = {12, 54, 55, 1026, 47, 45, 1, 1004, 999};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int families[] = {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81};
  const int family = families[data[0] % 3];
  const bool users = (data[1] & 0x80) != 0;
  const int capacity = data[2];
  const uint8_t* reply = data + 3;
  const int length = static_cast<int>(size - 3 > 4096 ? 4096 : size - 3);
  if (users) {
    std::vector<devnet::UserRecord> records(static_cast<size_t>(capacity % 33));
    int count = 0;
    devnet::DecodeUserList(family, reply, length, records.data(), static_cast<int>(records.size()), &count);
    return 0;
  }
  const int type = kTypes[(data[1] & 0x7F) % (sizeof kTypes / sizeof kTypes[0])];
  const int bufferSize = capacity == 0 ? 1 : capacity * 16;
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  int returned = 0;
  devnet::DecodeConfigReply(family, type, reply, length, buffer.data(), bufferSize, &returned);
  return 0;
}
