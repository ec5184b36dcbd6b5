// libFuzzer target: the configuration records of the three families in both directions. Replies
// and caller records are copied into buffers of exactly the record's sizes, so ASan sees any
// field that reads or writes past them; the same bytes also go through the full reply check
// with an arbitrary length, the Dev61 overlay parts and the title glyphs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ConfigFields.h"
#include "DEV_Net_SDK/ConfigRecords61.h"
#include "DEV_Net_SDK/ConfigRecords62.h"
#include "DEV_Net_SDK/DeviceConfig.h"
#include "DEV_Net_SDK/LoadGlyphs.h"

namespace {

std::vector<uint8_t> Exactly(const uint8_t* data, size_t size, int n) {
  std::vector<uint8_t> b(static_cast<size_t>(n), 0);
  std::memcpy(b.data(), data, std::min(size, b.size()));
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int families[] = {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81};
  const int family = families[data[0] % 3];
  const bool dev61 = family == devnet::kFamilyDev61;
  const uint8_t mode = data[2];
  const uint8_t* body = data + 3;
  const size_t length = size - 3;

  if (dev61 && (mode & 0xC0) == 0xC0) {  // the overlay parts and the title glyphs
    static const int kPartLength[3] = {13, 1, devnet::kTitleHeader61};
    const int part = data[1] % 3;
    std::vector<uint8_t> wire = Exactly(body, length, kPartLength[part]);
    std::vector<uint8_t> caller(devnet::kOverlay61Size, 0);
    devnet::DecodeOverlayPart61(part, wire.data(), caller.data());
    std::vector<uint8_t> record = Exactly(body, length, devnet::kOverlay61Size);
    std::vector<uint8_t> request(devnet::kCmdPayloadMax, 0);
    devnet::EncodeTitle61(record.data(), request.data());
    std::vector<uint8_t> glyphs(static_cast<size_t>(mode & 0x3F) * 8);
    int count = 0;
    std::vector<uint8_t> text = Exactly(body, length, 32);
    devnet::LoadGlyphs(text.data(), 32, glyphs.data(), static_cast<int>(glyphs.size()), &count);
    return 0;
  }

  const std::span<const devnet::RecordLayout> records = dev61 ? devnet::ConfigRecords61() : devnet::ConfigRecords62();
  const devnet::RecordLayout& r = records[data[1] % records.size()];
  if (r.getWire > 0) {
    std::vector<uint8_t> wire = Exactly(body, length, r.getWire);
    std::vector<uint8_t> caller(static_cast<size_t>(r.getCaller), 0);
    devnet::DecodeRecord(r, wire.data(), caller.data());
    // The whole read path with the reply's own length and a caller buffer of a fuzzed size.
    std::vector<uint8_t> reply(body, body + std::min(length, static_cast<size_t>(devnet::kCmdPayloadMax)));
    std::vector<uint8_t> buffer(static_cast<size_t>(mode) * 8 + 1);
    int returned = 0;
    devnet::DecodeConfigReply(family, r.type, reply.data(), static_cast<int>(reply.size()), buffer.data(),
                              static_cast<int>(buffer.size()), &returned);
  }
  if (r.setWire > 0) {
    std::vector<uint8_t> caller = Exactly(body, length, r.setCaller);
    std::vector<uint8_t> wire(static_cast<size_t>(r.setWire), 0);
    devnet::EncodeRecord(r, caller.data(), wire.data());
  }
  return 0;
}
