// libFuzzer target: log search replies of both layouts (fixed 84-byte Dev61 records, 85 + n byte
// Dev62/Dev81 records whose length comes from the device), decoded into 336-byte log records.
#include <cstdint>
#include <cstdlib>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/LogSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool dev61 = (data[0] & 0x80) != 0;
  const int zone = data[0] & 0x3F;  // 0..63: table zones and ones outside it
  const uint8_t* reply = data + 1;
  const int length = static_cast<int>(size - 1 > devnet::kCmdPayloadMax ? devnet::kCmdPayloadMax : size - 1);
  devnet::SearchHandle* list = devnet::LockedList::Create(+[](void* p) { std::free(p); });
  if (list == nullptr) return 0;
  if (dev61)
    devnet::ParseDev61LogReply(zone, reply, length, list);
  else
    devnet::ParseDev62LogReply(reply, length, list);
  for (void* r : list->Snapshot()) {
    const auto* record = static_cast<const devnet::LogRecord*>(r);
    // Both texts must end within their fields.
    if (record->text1[31] != '\0' || record->text2[31] != '\0') std::abort();
  }
  devnet::LockedList::Destroy(list, true);
  return 0;
}
