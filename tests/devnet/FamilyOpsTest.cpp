/*
 * Tests that each device family's operation table matches kOpTableRows. Empty slots stay unfilled.
 * Stub slots hold NotSupportStub built for that slot's own signature and set kErrNotSupport. No-op
 * slots return 0 and leave the last error alone. Also covered: handle lookup by kind and stream
 * id, BCD date packing, and per-family parsing of capacity replies.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyOps.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LinkOps.h"
#include "DEV_Net_SDK/PictureSearch.h"
#include "DEV_Net_SDK/Playback.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/StreamHandle.h"

using devnet::DeviceObject;
using devnet::SlotFill;

namespace {

// Calls a slot that must be a "Not support" stub, through the slot's own type.
int CallStub(DeviceObject* d, int slot) {
  using namespace devnet;
  // len and n are out targets for the slots whose signatures take pointers. Stubs are called with
  // zero or null arguments.
  uint32_t len = 0;
  int n = 0;
  switch (slot) {
    case kOpDevShot: return d->ops.Get<kOpDevShot>()(d, 0, 0, nullptr, &len);
    // This slot returns a pointer, mapped to 1 or 0, so a stub's null result compares equal to 0
    // like the others.
    case kOpStartRecDownload: return d->ops.Get<kOpStartRecDownload>()(d, nullptr, 0, nullptr, nullptr) ? 1 : 0;
    case kOpStopRecDownload: return d->ops.Get<kOpStopRecDownload>()(d, nullptr, 0);
    case kOpGetUserList: return d->ops.Get<kOpGetUserList>()(d, nullptr);
    case kOpGetDevConfig: return d->ops.Get<kOpGetDevConfig>()(d, 0, 0, nullptr, 0, &n);
    case kOpSetDevConfig: return d->ops.Get<kOpSetDevConfig>()(d, 0, 0, nullptr, 0);
    case kOpSaveConfig: return d->ops.Get<kOpSaveConfig>()(d);
    case kOpMirrorCtrl: return d->ops.Get<kOpMirrorCtrl>()(d, 0);
    case kOpGetRecordStatus: return d->ops.Get<kOpGetRecordStatus>()(d, 0, nullptr);
    case kOpQueryRecord: return d->ops.Get<kOpQueryRecord>()(d, 0, 0, nullptr, nullptr);
    case kOpPictureBatchA: return d->ops.Get<kOpPictureBatchA>()(d, 0, nullptr);
    case kOpPictureBatchB: return d->ops.Get<kOpPictureBatchB>()(d, 0, nullptr);
    case kOpSetPlaybackPos: return d->ops.Get<kOpSetPlaybackPos>()(d, nullptr, 0);
    case kOpGetParamBlock: return d->ops.Get<kOpGetParamBlock>()(d, 0, 0, 0, nullptr);
    case kOpSetParamBlock: return d->ops.Get<kOpSetParamBlock>()(d, 0, 0, 0, nullptr);
    case kOpGetDevBlock: return d->ops.Get<kOpGetDevBlock>()(d, nullptr);
    case kOpStub76: return d->ops.Get<kOpStub76>()(d);
    case kOpStub105: return d->ops.Get<kOpStub105>()(d);
    case kOpNoOperation14: return d->ops.Get<kOpNoOperation14>()(d);
    // A slot with no case here is reported as a test failure and returns -1, which also fails the
    // caller's check for 0.
    default: ADD_FAILURE() << "no typed call for slot " << slot; return -1;
  }
}

// The "Not support" stub of a slot's own function type; null for a slot without a declared type.
template <int... Slots>
devnet::OpTable::AnyFn OwnStubOf(int slot, std::integer_sequence<int, Slots...>) {
  // The fold expression runs the lambda once for each slot index. if constexpr skips indexes
  // without an OpSignature, so no Fn type is named for them. Only the matching index stores its
  // stub's address.
  devnet::OpTable::AnyFn fn = nullptr;
  auto one = [&]<int Slot>() {
    if constexpr (devnet::HasOpSignature<Slot>) {
      using Fn = typename devnet::OpSignature<Slot>::Fn;
      if (slot == Slot) fn = reinterpret_cast<devnet::OpTable::AnyFn>(&devnet::NotSupportStub<Fn>::Run);
    }
  };
  (one.template operator()<Slots>(), ...);
  return fn;
}

// Covers indexes 0 to kOpSlotCount-1. Comparing this address with the table entry proves the table
// holds the stub of the right type, not another function cast to it.
devnet::OpTable::AnyFn OwnStub(int slot) {
  return OwnStubOf(slot, std::make_integer_sequence<int, devnet::kOpSlotCount>{});
}

// Lists the kOp slots with real implementations; a kOp slot missing here is expected to hold the
// stub. For example, 80 passes by the range check, and 76 fails everywhere. 89 fails the range
// check but is found in the later talk/playback list.
bool Built(int slot) {
  for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 15, 22, 31, 63, 64, 65, 66, 67, 68, 97, 98, 99, 100, 101, 102,
                103, 104, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 123, 124, 125,
                126, 127, 128, 129})
    if (s == slot) return true;
  for (int s : {9, 23, 24, 25, 26, 27, 28, 29, 30, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 49, 50, 51, 52, 53, 54, 55, 56})
    if (s == slot) return true;
  // Storage, upgrade (76 stays a stub), configuration transfer, system commands and switches.
  if (slot >= 69 && slot <= 96 && slot != 76 && (slot < 87 || slot > 91)) return true;
  for (int s : {121, 122})  // local recording
    if (s == slot) return true;
  // Talk, playback and log search.
  for (int s : {16, 17, 18, 19, 20, 21, 32, 33, 34, 35, 36, 87, 88, 89, 90, 91})
    if (s == slot) return true;
  return false;
}

}  // namespace

// Dev81 (code 7) is checked against the dev62 column, like Dev62 (code 8). Only Dev61 uses the
// dev61 column.
TEST(OpTable, EverySlotOfEveryFamilyIsFilledAsTheTableSays) {
  struct Family {
    DeviceObject* (*create)();
    int code;
    bool dev61;
  } families[] = {{&devnet::Dev61Create, 1, true}, {&devnet::Dev62Create, 8, false}, {&devnet::Dev81Create, 7, false}};
  for (const auto& f : families) {
    std::unique_ptr<DeviceObject> d(f.create());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->familyCode, f.code);
    EXPECT_EQ(d->commandSocket, 0);
    for (const auto& row : devnet::kOpTableRows) {
      const SlotFill fill = f.dev61 ? row.dev61 : row.dev62;
      SCOPED_TRACE(testing::Message() << "family " << f.code << " slot " << row.slot << " " << row.name);
      EXPECT_EQ(d->ops.Filled(row.slot), fill != SlotFill::kEmpty);
      // Both explicit kStub rows and kOp rows not in Built() must hold the slot's own stub.
      if (fill == SlotFill::kStub || (fill == SlotFill::kOp && !Built(row.slot))) {
        // The stub is one of the slot's own type, never a function cast to it.
        EXPECT_NE(OwnStub(row.slot), nullptr);
        EXPECT_EQ(d->ops.slots[static_cast<size_t>(row.slot)], OwnStub(row.slot));
        // Clearing to 0 first means the kErrNotSupport seen afterwards can only come from the stub
        // call.
        devnet::SetLastError(0);
        EXPECT_EQ(CallStub(d.get(), row.slot), 0);
        EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
      }
      if (fill == SlotFill::kNoOp) {
        // 77 serves as a marker: a no-op slot must leave it in place.
        devnet::SetLastError(77);
        EXPECT_EQ(CallStub(d.get(), row.slot), 0);
        EXPECT_EQ(devnet::GetLastError(), 77);  // sets no error
      }
    }
  }
}

// Each row's slot must equal its index, so kOpTableRows[i] is slot i for all 130 rows.
TEST(OpTable, TableRowsMatchTheSummary) {
  int empty61 = 0, empty62 = 0, stubs61 = 0, stubs62 = 0;
  for (int i = 0; i < 130; ++i) {
    const auto& row = devnet::kOpTableRows[i];
    ASSERT_EQ(row.slot, i);
    empty61 += row.dev61 == SlotFill::kEmpty;
    empty62 += row.dev62 == SlotFill::kEmpty;
    stubs61 += row.dev61 == SlotFill::kStub;
    stubs62 += row.dev62 == SlotFill::kStub;
  }
  // Empty everywhere: 47, 48, 57-62; Dev61 also 68, 90, 96, 105, 124-129; Dev62/81 also 14, 117.
  EXPECT_EQ(empty61, 8 + 10);
  EXPECT_EQ(empty62, 8 + 2);
  EXPECT_EQ(stubs61, 1);   // 76
  EXPECT_EQ(stubs62, 11);  // 21, 37, 38, 52, 53, 76, 105, 110, 111, 116, 120
  EXPECT_EQ(devnet::kOpTableRows[14].dev61, SlotFill::kNoOp);
}

// The live view and the playback share stream id 5. Lookup of the live view kind still gives null,
// and the download's id 9 does not match 5.
TEST(OpTable, FindHandleLooksOnlyAtPlaybacksAndDownloadsByStreamId) {
  std::unique_ptr<DeviceObject> d(devnet::Dev62Create());
  devnet::StreamHandle live, play, down;
  live.streamId = 5;
  play.streamId = 5;
  down.streamId = 9;
  ASSERT_TRUE(devnet::AddHandle(d.get(), devnet::kHandleLiveView, &live));
  ASSERT_TRUE(devnet::AddHandle(d.get(), devnet::kHandlePlayback, &play));
  ASSERT_TRUE(devnet::AddHandle(d.get(), devnet::kHandleRecordDownload, &down));
  auto find = d->ops.Get<devnet::kOpFindHandle>();
  EXPECT_EQ(find(d.get(), devnet::kHandleLiveView, 5), nullptr);
  EXPECT_EQ(find(d.get(), devnet::kHandlePlayback, 5), &play);
  EXPECT_EQ(find(d.get(), devnet::kHandleRecordDownload, 9), &down);
  EXPECT_EQ(find(d.get(), devnet::kHandleRecordDownload, 5), nullptr);
  EXPECT_EQ(d->ops.Get<devnet::kOpGetHandleCount>()(d.get(), devnet::kHandlePlayback), 1);
  devnet::SetLastError(0);
  // Kind 14 is outside the handle kinds, so the check fails with kErrIllegalHandle.
  EXPECT_EQ(d->ops.Get<devnet::kOpIsHandleValid>()(d.get(), 14, &play), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  // Removes the three stack handles under every kind from 1 to 13 before they go out of scope with
  // d still alive.
  for (int kind = 1; kind <= 13; ++kind) devnet::RemoveHandle(d.get(), kind, &live), devnet::RemoveHandle(d.get(), kind, &play), devnet::RemoveHandle(d.get(), kind, &down);
}

// Packs the BCD year, month and day into bits 16+, 8–15 and 0–7, so 0x20140319 gives 2014<<16 |
// 3<<8 | 19.
TEST(Capacity, BcdDatesAndReplyMaps) {
  EXPECT_EQ(devnet::BcdDateToValue(0x20140319), (2014u << 16) | (3u << 8) | 19u);
  EXPECT_EQ(devnet::BcdDateToValue(0x19991231), (1999u << 16) | (12u << 8) | 31u);

  // Dev62-style reply of 74 bytes. The serial is at 0, versions at 33, 37 and 45, and the
  // little-endian BCD dates at 41–44 and 49–52; the second date is 0x20150101, so 2015/1/1.
  std::vector<uint8_t> r62(74, 0);
  std::memcpy(r62.data(), "SERIAL-62", 9);
  r62[33] = 1;                                          // hw
  r62[37] = 2;                                          // fw
  r62[41] = 0x19, r62[42] = 0x03, r62[43] = 0x14, r62[44] = 0x20;  // 20140319 BCD, little-endian
  r62[45] = 3;                                          // sw
  r62[49] = 0x01, r62[50] = 0x01, r62[51] = 0x15, r62[52] = 0x20;
  for (int i = 53; i <= 59; ++i) r62[static_cast<size_t>(i)] = static_cast<uint8_t>(i - 50);
  r62[62] = 9;
  devnet::DeviceCapacity c{};
  ASSERT_EQ(devnet::ParseCapacityReply(8, r62.data(), 74, &c), 1);
  EXPECT_STREQ(c.chSerialNum, "SERIAL-62");
  EXPECT_EQ(c.btDevType, 8);
  EXPECT_EQ(uint32_t{c.dwHWVersion}, 1u);
  EXPECT_EQ(uint32_t{c.dwFWVersion}, 2u);
  EXPECT_EQ(uint32_t{c.dwSWVersion}, 3u);
  EXPECT_EQ(uint32_t{c.dwFWBuildDate} >> 16, 2014u);
  EXPECT_EQ((uint32_t{c.dwFWBuildDate} >> 8) & 0xFF, 3u);
  EXPECT_EQ(uint32_t{c.dwFWBuildDate} & 0xFF, 19u);
  EXPECT_EQ(uint32_t{c.dwSWBuildDate}, (2015u << 16) | (1u << 8) | 1u);
  EXPECT_EQ(c.btVideoInNum, 3);
  EXPECT_EQ(c.btRS485Num, 9);
  EXPECT_EQ(c.btStorageNum, 9);
  EXPECT_EQ(c.btChannelNum, 1);
  EXPECT_EQ(c.btNetWorkPortNum, 0);

  // Dev61 reply of 68 bytes. Both versions must read 5, the byte at 52, and both dates must read
  // the raw little-endian 0x5678 from bytes 56–57, with no BCD unpacking.
  std::vector<uint8_t> r61(68, 0);
  r61[48] = 4;
  r61[52] = 5;
  r61[56] = 0x78, r61[57] = 0x56;  // dates as sent
  r61[60] = 1;
  r61[67] = 2;
  ASSERT_EQ(devnet::ParseCapacityReply(1, r61.data(), 68, &c), 1);
  EXPECT_EQ(c.btDevType, 1);
  EXPECT_EQ(uint32_t{c.dwFWVersion}, 5u);
  EXPECT_EQ(uint32_t{c.dwSWVersion}, 5u);
  EXPECT_EQ(uint32_t{c.dwFWBuildDate}, 0x5678u);
  EXPECT_EQ(uint32_t{c.dwSWBuildDate}, 0x5678u);
  EXPECT_EQ(c.btStorageNum, 2);

  // Each family needs its own length exactly.
  for (auto [family, len] : {std::pair{8, 68}, std::pair{7, 73}, std::pair{1, 74}, std::pair{1, 0}})
    EXPECT_EQ(devnet::ParseCapacityReply(family, r62.data(), len, &c), 0) << family << " " << len;
}
