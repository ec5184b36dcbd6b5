// Mirror, save and the single-purpose record requests against the simulated module.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyOps.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/RecordOps.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"

namespace {

using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

// Every test starts from the fast settings with a 2000 ms reply time-out. TearDown restores the
// fast settings so the longer time-out does not carry into later tests.
struct RecordOpsTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
};

TEST_F(RecordOpsTest, MirrorSendsTheLowByte) {
  struct Case {
    ModuleFamily family;
    uint8_t cls, sub;
  };
  // Each case pairs a family with the class and sub-command of its mirror request. Dev62 and Dev81
  // both use 12/3, while Dev61 uses 5/29.
  for (const Case& c : {Case{ModuleFamily::Dev62, 12, 3}, Case{ModuleFamily::Dev81, 12, 3}, Case{ModuleFamily::Dev61, 5, 29}}) {
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(devnet::MirrorCtrl(m.device, 3), 1);
    // 259 is 0x103, so only its low byte 3 goes out, the same single byte as the first call.
    EXPECT_EQ(devnet::MirrorCtrl(m.device, 259), 1);
    auto sent = m.Received(c.cls, c.sub);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{3}));
    EXPECT_EQ(sent[1].payload, (std::vector<uint8_t>{3}));
  }
}

TEST_F(RecordOpsTest, SaveConfigOnlyOnDev61) {
  ModuleDevice m61(ModuleFamily::Dev61);
  ASSERT_TRUE(m61.ok());
  EXPECT_EQ(devnet::SaveConfig(m61.device), 1);
  ASSERT_EQ(m61.Received(12, 23).size(), 1u);
  EXPECT_TRUE(m61.Received(12, 23)[0].payload.empty());

  // Dev62's slot is the "Not support" stub: nothing is sent.
  ModuleDevice m62(ModuleFamily::Dev62);
  ASSERT_TRUE(m62.ok());
  // A freshly created Dev62 object supplies the family's own table. It is copied onto the
  // connected device so the save slot is called directly instead of through SaveConfig.
  std::unique_ptr<devnet::DeviceObject> created(devnet::Dev62Create());
  m62.device->ops = created->ops;
  EXPECT_EQ(m62.device->ops.Get<devnet::kOpSaveConfig>()(m62.device), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrNotSupport);
  // The stub fails with kErrNotSupport before touching the module, so no request is recorded at
  // all.
  EXPECT_TRUE(m62.module->Requests().empty());
}

TEST_F(RecordOpsTest, RawRequestReportsTheReplyLength) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  // The module answers 9/3 with 10 bytes, two more than the 8-byte reply buffer below can hold.
  m.Answer(9, 3, std::vector<uint8_t>(10, 4));
  uint8_t reply[8] = {};
  int n = 0;
  const uint8_t req[2] = {1, 2};
  // A reply longer than the buffer fails with kErrIllegalParameter. n still reports the full 10
  // bytes and the buffer stays zeroed, so a caller learns the size it needs.
  EXPECT_EQ(devnet::RawRequest(m.device, 9, 3, req, 2, reply, sizeof reply, &n), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(n, 10);
  EXPECT_EQ(reply[0], 0);
  ASSERT_EQ(m.Received(9, 3).size(), 1u);
  EXPECT_EQ(m.Received(9, 3)[0].payload, (std::vector<uint8_t>{1, 2}));

  // 4097 bytes is refused as a payload, and class 300 does not fit a byte. All three calls fail
  // before sending, so 9/3 still holds only the first request.
  std::vector<uint8_t> big(4097, 0);
  EXPECT_EQ(devnet::RawRequest(m.device, 9, 3, big.data(), 4097, reply, sizeof reply, &n), 0);
  EXPECT_EQ(devnet::RawCommand(m.device, 9, 3, big.data(), 4097), 0);
  EXPECT_EQ(devnet::RawCommand(m.device, 300, 3, nullptr, 0), 0);
  EXPECT_EQ(m.Received(9, 3).size(), 1u);
}

TEST_F(RecordOpsTest, SubmitRecordSendsOnlyChangedRecords) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  std::vector<uint8_t> record(180, 0);
  record[0] = 5;
  record[179] = 9;  // beyond the 177 wire bytes, still part of the comparison
  int status = 0;
  // The 17/7 reply carries the status as a little-endian 32-bit value, and here it is 1.
  m.Answer(17, 7, {1, 0, 0, 0}, 2);
  ASSERT_EQ(devnet::SubmitRecord(m.device, record.data(), &status), 1);
  EXPECT_EQ(status, 1);
  // The same 180 bytes as the record just accepted, so no second record request goes out on 17/5.
  ASSERT_EQ(devnet::SubmitRecord(m.device, record.data(), &status), 1);
  auto sent = m.Received(17, 5);
  ASSERT_EQ(sent.size(), 1u);
  // The comparison covers all 180 bytes, but the request carries only 177 of them.
  EXPECT_EQ(sent[0].payload.size(), 177u);

  // With status 0 the call still succeeds and reports 0. The record is not remembered as sent, so
  // the next identical submit goes out again.
  m.Answer(17, 7, {0, 0, 0, 0});
  ASSERT_EQ(devnet::SubmitRecord(m.device, record.data(), &status), 1);
  EXPECT_EQ(status, 0);
  m.Answer(17, 7, {1, 0, 0, 0});
  ASSERT_EQ(devnet::SubmitRecord(m.device, record.data(), &status), 1);
  EXPECT_EQ(m.Received(17, 5).size(), 2u);  // the refused record is sent again

  // A 3-byte status reply is not the 4 bytes expected. The call fails with kErrPacketSize and
  // leaves status at 77.
  m.Answer(17, 7, {1, 0, 0});
  status = 77;
  EXPECT_EQ(devnet::SubmitRecord(m.device, record.data(), &status), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  EXPECT_EQ(status, 77);
}

TEST_F(RecordOpsTest, FixedLengthReplies) {
  ModuleDevice m(ModuleFamily::Dev61);
  ASSERT_TRUE(m.ok());
  int value = -1;
  // The reply must be exactly 4 bytes long. A fifth byte makes the same call fail and leaves value
  // unchanged.
  m.Answer(10, 13, {7, 0, 0, 0});
  ASSERT_EQ(devnet::GetTalkParam(m.device, &value), 1);
  EXPECT_EQ(value, 7);
  m.Answer(10, 13, {7, 0, 0, 0, 0});
  value = -1;
  EXPECT_EQ(devnet::GetTalkParam(m.device, &value), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  EXPECT_EQ(value, -1);

  // Two little-endian 32-bit values are read in reply order: 1 into a and 2 into b.
  m.Answer(16, 41, {1, 0, 0, 0, 2, 0, 0, 0});
  int32_t a = 0, b = 0;
  ASSERT_EQ(devnet::GetDevPair(m.device, &a, &b), 1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);

  m.Answer(240, 5, {1, 2, 3});
  uint8_t block[3] = {};
  ASSERT_EQ(devnet::GetParamBlock(m.device, 4, 5, 3, block), 1);
  EXPECT_EQ(block[2], 3);
  auto sent = m.Received(240, 5);
  ASSERT_EQ(sent.size(), 1u);
  // The request is the arguments 4, 5 and 3, each as a little-endian 32-bit value, 12 bytes in
  // all.
  EXPECT_EQ(devnet_test::Hex(sent[0].payload.data(), sent[0].payload.size()), "040000000500000003000000");

  std::vector<uint8_t> bytes(4085, 1);
  // A 12-byte header plus the block must fit in 4096 bytes. So 4084 is the largest block (payload
  // 4096), and 4085 is refused before sending.
  EXPECT_EQ(devnet::SetParamBlock(m.device, 0, 0, 4085, bytes.data()), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(devnet::SetParamBlock(m.device, 0, 0, 4084, bytes.data()), 1);
  ASSERT_EQ(m.Received(240, 7).size(), 1u);
  EXPECT_EQ(m.Received(240, 7)[0].payload.size(), 4096u);
}

TEST_F(RecordOpsTest, SelectedValue) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  m.Answer(2, 43, {0x10, 0x20, 0, 0});
  int value = 0;
  // Only the low byte of 0x102, which is 2, is sent. The reply 10 20 00 00 reads little-endian as
  // 0x2010.
  ASSERT_EQ(devnet::GetSelectedValue(m.device, 0, 0x102, &value), 1);
  EXPECT_EQ(value, 0x2010);
  EXPECT_EQ(m.Received(2, 43)[0].payload, (std::vector<uint8_t>{2}));
  // A 1-byte reply is too short for the 4-byte value.
  m.Answer(2, 43, {1});
  EXPECT_EQ(devnet::GetSelectedValue(m.device, 0, 1, &value), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  const int v = -2;
  // The set request is the index byte 4 followed by -2 as little-endian 32 bits, FE FF FF FF.
  ASSERT_EQ(devnet::SetSelectedValue(m.device, 0, 4, &v), 1);
  EXPECT_EQ(m.Received(2, 45)[0].payload, (std::vector<uint8_t>{4, 0xFE, 0xFF, 0xFF, 0xFF}));
}

}  // namespace
