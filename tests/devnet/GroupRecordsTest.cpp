// Group and text records with a selectable record, and the record lists a selector addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DEV_Net_SDK/ConfigFields.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyOps.h"
#include "DEV_Net_SDK/GroupRecords.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"

namespace {

using Bytes = std::vector<uint8_t>;
using devnet::LoadI32;
using devnet::StoreI32;
using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

// Each test starts from the fast SDK settings and then raises the reply timeout to 2000 ms.
// TearDown puts the fast settings back so the raised timeout does not carry into later tests.
struct GroupRecords : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
};

// n group records of 32 bytes whose code field is a wire code and whose field 24-27 is i.
Bytes LongRecords(int n) {
  // The buffer holds n wire records of 32 bytes each, zero-filled, so n = 3 gives 96 bytes. Fields
  // that are not set below stay zero.
  Bytes b(static_cast<size_t>(32 * n), 0);
  for (int i = 0; i < n; ++i) {
    StoreI32(&b[static_cast<size_t>(32 * i)], 5);  // code 10 for the caller
    // Wire offset 4 holds 77. The list read never copies this field: caller byte 1 keeps its 0xEE
    // sentinel.
    StoreI32(&b[static_cast<size_t>(32 * i + 4)], 77);
    // The record index goes at wire offset 24 and comes back as caller byte 3. This lets each
    // converted record be matched to its position in the reply.
    StoreI32(&b[static_cast<size_t>(32 * i + 24)], i);
  }
  return b;
}

// For each selector, the test checks how many records SelectorCount gives. It then checks that
// replies one byte off that size are refused and that a reply of the right size is unpacked into
// 20-byte caller records.
TEST_F(GroupRecords, ListLengthFollowsTheSelector) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  struct Case {
    uint8_t s0, s1;
    int count;
  };
  // Each case pairs the two selector bytes with the record count they must give. Since the caller
  // room passed below is 5, every count here fits in the 100-byte output.
  for (const Case& c : {Case{0, 9, 5}, Case{1, 0, 3}, Case{1, 2, 1}, Case{7, 0, 1}}) {
    SCOPED_TRACE(testing::Message() << int(c.s0) << "," << int(c.s1));
    const uint8_t selector[2] = {c.s0, c.s1};
    EXPECT_EQ(devnet::SelectorCount(selector), c.count);
    // With count 3, the replies are 97 and 95 bytes. GetGroupList accepts only exactly 32 * count,
    // so both are refused with kErrPacketSize.
    for (int delta : {1, -1}) {
      m.Answer(2, 23, Bytes(static_cast<size_t>(32 * c.count + delta), 0));
      // The output is filled with 0xEE so that any byte written by a refused call would show up in
      // the comparison.
      Bytes out(100, 0xEE);
      EXPECT_EQ(devnet::GetGroupList(m.device, 0, selector, out.data(), 5), 0);
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
      EXPECT_EQ(out, Bytes(100, 0xEE));
    }
    m.Answer(2, 23, LongRecords(c.count));
    Bytes out(100, 0xEE);
    // A room of 5 records at 20 bytes each is 100 bytes, the whole output buffer.
    ASSERT_EQ(devnet::GetGroupList(m.device, 0, selector, out.data(), 5), 1);
    for (int i = 0; i < c.count; ++i) {
      // Caller records are 20 bytes apart while wire records are 32 apart. Byte 0 holds the caller
      // code translated from wire code 5.
      EXPECT_EQ(out[static_cast<size_t>(20 * i)], 10) << i;
      EXPECT_EQ(out[static_cast<size_t>(20 * i + 1)], 0xEE) << i;  // caller byte 1 is not written
      EXPECT_EQ(out[static_cast<size_t>(20 * i + 3)], i) << i;
    }
    // When fewer than 5 records come back, the byte just past the last written record must still
    // be 0xEE. This shows that only count records are written.
    if (c.count < 5) {
      EXPECT_EQ(out[static_cast<size_t>(20 * c.count)], 0xEE);
    }
    // The request for (2, 23) carries the two selector bytes exactly as the caller gave them.
    EXPECT_EQ(m.Received(2, 23).back().payload, (Bytes{c.s0, c.s1}));
  }
  // A selector addressing more records than the caller holds, or none, is refused unsent.
  const size_t sent = m.module->Requests().size();
  // The {0, 0} selector is passed with room 4, one fewer than it addresses. The refusal happens
  // before anything is sent.
  const uint8_t five[2] = {0, 0};
  Bytes out(100, 0);
  EXPECT_EQ(devnet::GetGroupList(m.device, 0, five, out.data(), 4), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(devnet::SetShortGroupList(m.device, 0, five, out.data(), 1), 0);
  // A null selector is refused with the same error as an over-large one.
  EXPECT_EQ(devnet::GetShortGroupList(m.device, 0, nullptr, out.data(), 5), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  // The request count is unchanged, so none of the three refused calls reached the module.
  EXPECT_EQ(m.module->Requests().size(), sent);
}

TEST_F(GroupRecords, ListWritesAndTheShortForm) {
  ModuleDevice m(ModuleFamily::Dev81);
  ASSERT_TRUE(m.ok());
  // This selector gives three records, as in the first case table; the three calls below pass room
  // 3 for it.
  const uint8_t three[2] = {1, 0};
  Bytes records(60, 0);
  for (int i = 0; i < 3; ++i) {
    records[static_cast<size_t>(20 * i)] = 2;      // code 2 -> wire 6
    records[static_cast<size_t>(20 * i + 1)] = 9;  // not carried by a list
    // The caller value at offset 8 reaches wire offset 12 divided by 1024. For example, 1024
    // becomes 1, 2048 becomes 2 and 3072 becomes 3, as checked below.
    StoreI32(&records[static_cast<size_t>(20 * i + 8)], 1024 * (i + 1));
  }
  ASSERT_EQ(devnet::SetGroupList(m.device, 0, three, records.data(), 3), 1);
  const Bytes p = m.Received(2, 25).at(0).payload;
  // The payload is the 2 selector bytes followed by 3 wire records of 32 bytes, 98 bytes in all.
  ASSERT_EQ(p.size(), 2u + 3 * 32);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[1], 0);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* r = &p[static_cast<size_t>(2 + 32 * i)];
    EXPECT_EQ(LoadI32(r), 6);
    // Wire offset 4 is zero because caller byte 1 (set to 9) is dropped by the list write.
    EXPECT_EQ(LoadI32(r + 4), 0);
    EXPECT_EQ(LoadI32(r + 12), i + 1);
  }

  // Short records: caller 0-3, 4-9, 10 (low byte of record 10-13), 11.
  Bytes reply(45, 0);
  // There are three short wire records of 15 bytes, 45 bytes in all. They map onto 20-byte caller
  // records with the layout given in the comment above.
  for (int i = 0; i < 3; ++i) {
    uint8_t* r = &reply[static_cast<size_t>(15 * i)];
    StoreI32(r, 100 + i);
    std::memcpy(r + 4, "abcdef", 6);
    // The 32-bit value 0x1FF is wider than caller byte 10. Only its low byte, 0xFF, reaches the
    // caller.
    StoreI32(r + 10, 0x1FF);
    r[14] = static_cast<uint8_t>(i);
  }
  // GetShortGroupList reads with (2, 39). The short write further down sends with (2, 41).
  m.Answer(2, 39, reply);
  Bytes out(60, 0xEE);
  ASSERT_EQ(devnet::GetShortGroupList(m.device, 0, three, out.data(), 3), 1);
  for (int i = 0; i < 3; ++i) {
    const uint8_t* c = &out[static_cast<size_t>(20 * i)];
    EXPECT_EQ(LoadI32(c), 100 + i);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c + 4), 6), "abcdef");
    EXPECT_EQ(c[10], 0xFF);
    EXPECT_EQ(c[11], i);
  }
  ASSERT_EQ(devnet::SetShortGroupList(m.device, 0, three, out.data(), 3), 1);
  const Bytes s = m.Received(2, 41).at(0).payload;
  // The short write sends the 2 selector bytes followed by the 45 bytes of short records.
  ASSERT_EQ(s.size(), 2u + 45);
  Bytes expected = reply;
  for (int i = 0; i < 3; ++i) StoreI32(&expected[static_cast<size_t>(15 * i + 10)], 0xFF);  // widened byte
  // After the selector, the sent bytes equal the reply except at each offset 10. There the
  // caller's single byte went out as a 32-bit 0xFF instead of 0x1FF.
  EXPECT_EQ(Bytes(s.begin() + 2, s.end()), expected);
}

// Reading and writing one group record is checked per family. Dev62 goes through the list requests
// with a one-record selector; Dev61 uses its own 22-byte record on class 4.
TEST_F(GroupRecords, SingleGroupRecordPerFamily) {
  {
    ModuleDevice m(ModuleFamily::Dev62);
    ASSERT_TRUE(m.ok());
    Bytes out(16, 0);
    for (int index : {0, 3}) {
      m.Answer(2, 23, LongRecords(1));
      ASSERT_EQ(devnet::GetGroupRecord(m.device, 0, index, out.data()), 1);
      // Index 0 is sent as selector byte 1 and index 3 as 3. For both indexes the second selector
      // byte is 1.
      EXPECT_EQ(m.Received(2, 23).back().payload, (Bytes{uint8_t(index == 0 ? 1 : index), 1}));
    }
    EXPECT_EQ(out[0], 10);
    m.Answer(2, 23, LongRecords(2));
    // A single-record read accepts only a reply of exactly one 32-byte record, so two records give
    // kErrPacketSize.
    EXPECT_EQ(devnet::GetGroupRecord(m.device, 0, 1, out.data()), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    ASSERT_EQ(devnet::SetGroupRecord(m.device, 0, 3, out.data()), 1);
    const Bytes p = m.Received(2, 25).at(0).payload;
    // The 34 bytes are 2 selector bytes plus one 32-byte record. The caller code 10 read earlier
    // goes back out as wire code 5.
    ASSERT_EQ(p.size(), 34u);
    EXPECT_EQ(p[0], 3);
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(LoadI32(&p[2]), 5);
    // Installed in the family's table.
    std::unique_ptr<devnet::DeviceObject> d(devnet::Dev81Create());
    // The Dev81 family table holds the same functions that were called directly above.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ops.Get<devnet::kOpGetShortGroupList>(), &devnet::GetShortGroupList);
    EXPECT_EQ(d->ops.Get<devnet::kOpSetGroupRecord>(), &devnet::SetGroupRecord);
  }
  {
    ModuleDevice m(ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    // The Dev61 reply is 22 bytes. Wire offset 12 holds 200, which must come out as the 32-bit
    // caller field at offset 8.
    Bytes reply(22, 0);
    StoreI32(&reply[4], 2);  // get 2 -> 0
    reply[12] = 200;
    m.Answer(4, 5, reply);
    Bytes out(16, 0xEE);
    ASSERT_EQ(devnet::GetGroupRecord(m.device, 0, 3, out.data()), 1);
    // The Dev61 read request has an empty payload even though index 3 was passed.
    EXPECT_TRUE(m.Received(4, 5).at(0).payload.empty());
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(LoadI32(&out[8]), 200);
    // A 32-byte reply is refused: the Dev61 read accepts only its 22-byte record.
    m.Answer(4, 5, Bytes(32, 0));
    EXPECT_EQ(devnet::GetGroupRecord(m.device, 0, 0, out.data()), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    ASSERT_EQ(devnet::SetGroupRecord(m.device, 0, 3, out.data()), 1);
    const Bytes p = m.Received(4, 7).at(0).payload;
    ASSERT_EQ(p.size(), 22u);
    EXPECT_EQ(LoadI32(&p[4]), 2);  // set 0 -> 2
    std::unique_ptr<devnet::DeviceObject> d(devnet::Dev61Create());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ops.Get<devnet::kOpGetTextRecord>(), &devnet::GetTextRecord);
    // Dev61 has no group-list entry in its table, so list calls can only use Dev62 and Dev81
    // devices.
    EXPECT_FALSE(d->ops.Filled(devnet::kOpGetGroupList));  // no list on Dev61
    // A null output pointer is refused with kErrIllegalParameter before any request is made.
    EXPECT_EQ(devnet::GetGroupRecord(m.device, 0, 0, nullptr), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  }
}

TEST_F(GroupRecords, TextRecordBothFamilies) {
  struct Case {
    ModuleFamily family;
    uint8_t cls, getSub, setSub;
  };
  // Dev62 carries text records on class 2 with get/set subcodes 49/51, and Dev61 on class 4 with
  // 25/27.
  for (const Case& c : {Case{ModuleFamily::Dev62, 2, 49, 51}, Case{ModuleFamily::Dev61, 4, 25, 27}}) {
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    // The reply is 261 bytes: byte 0, 256 text bytes filled with 'q', and a 32-bit length at
    // offset 257. The 'q' fill shows whether text past the length is copied.
    Bytes reply(261, 'q');
    reply[0] = 4;
    StoreI32(&reply[257], -7);  // no text
    m.Answer(c.cls, c.getSub, reply);
    Bytes out(260, 0xEE);
    ASSERT_EQ(devnet::GetTextRecord(m.device, 0, 9, out.data()), 1);
    EXPECT_EQ(out[0], 4);
    // A negative length means no text, and all 256 caller text bytes from offset 4 are zeroed.
    EXPECT_EQ(Bytes(out.begin() + 4, out.end()), Bytes(256, 0));
    StoreI32(&reply[257], 3);
    m.Answer(c.cls, c.getSub, reply);
    ASSERT_EQ(devnet::GetTextRecord(m.device, 0, 0, out.data()), 1);
    // With length 3, only "qqq" is copied. Building the string from offset 4 stops at the first
    // zero, so out[7] must be zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[4])), "qqq");
    // A 260-byte reply is one short of the 261-byte text record, so it is refused.
    m.Answer(c.cls, c.getSub, Bytes(260, 0));
    EXPECT_EQ(devnet::GetTextRecord(m.device, 0, 0, out.data()), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    ASSERT_EQ(devnet::SetTextRecord(m.device, 0, 0, out.data()), 1);
    const Bytes p = m.Received(c.cls, c.setSub).at(0).payload;
    // The set request has the same 261-byte layout as the get reply.
    ASSERT_EQ(p.size(), 261u);
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(LoadI32(&p[257]), 4);
  }
}

}  // namespace
