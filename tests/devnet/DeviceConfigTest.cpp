// Configuration get and set: the type table's checks and the serial settings record.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "DEV_Net_SDK/DevNetSdk.h"
#include "DEV_Net_SDK/DeviceConfig.h"
#include "DEV_Net_SDK/DeviceManager.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"

namespace {

using devnet::SerialConfig;
using devnet_test::FromHex;
using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

// The SDK's own reply time-out: a loaded machine must not turn a slow answer into a failure.
struct ConfigTest : testing::Test {
  // Each case starts from the fast settings but with a two-second reply wait. Cases that want a
  // time-out lower it themselves.
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
};

// The 0xAB fill gives any byte not assigned below a known non-zero value. The fields are set to
// 19200 baud, 8 data bits, 1 stop bit, and 0 for parity and flow control.
SerialConfig Serial19200() {
  SerialConfig c;
  std::memset(&c, 0xAB, sizeof c);
  c.iBaudRate = 19200;
  c.iDataBit = 8;
  c.iStopBit = 1;
  c.btParity = 0;
  c.btFlowCtrl = 0;
  return c;
}

TEST_F(ConfigTest, SerialSetSendsTheFamilyWireRecord) {
  struct Case {
    ModuleFamily family;
    uint8_t cls, sub;
    int32_t dataBit;
    const char* payload;
  };
  // Dev62 and Dev81 send a 20-byte record on class 3, subclass 37; Dev61 sends a 14-byte record on
  // class 15, subclass 3. A data-bit value of 264 (0x108) gives the same bytes as 8.
  const Case cases[] = {
      {ModuleFamily::Dev62, 3, 37, 8, "004b0000080000000100000000000000" "00000000"},
      {ModuleFamily::Dev81, 3, 37, 264, "004b0000080000000100000000000000" "00000000"},
      {ModuleFamily::Dev61, 15, 3, 8, "004b0000080100000000" "00000000"},
      {ModuleFamily::Dev61, 15, 3, 264, "004b0000080100000000" "00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    SerialConfig s = Serial19200();
    s.iDataBit = c.dataBit;
    // Type 12 is the serial settings record on channel 0, and the whole SerialConfig is passed.
    ASSERT_EQ(devnet::SetDevConfig(m.device, 12, 0, &s, sizeof s), 1);
    auto sent = m.Received(c.cls, c.sub);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(devnet_test::Hex(sent[0].payload.data(), sent[0].payload.size()), c.payload);
  }
}

TEST_F(ConfigTest, SerialGetConvertsPerFamily) {
  {
    ModuleDevice m(ModuleFamily::Dev62);
    ASSERT_TRUE(m.ok());
    // data bits 0x108 and stop bits 0x201 stay whole; parity and flow control take the low byte.
    m.Answer(3, 35, FromHex("80250000080100000102000003010000" "04020000"));
    uint8_t buf[64];
    std::memset(buf, 0xCD, sizeof buf);
    int returned = 0;
    ASSERT_EQ(devnet::GetDevConfig(m.device, 12, 0, buf, sizeof buf, &returned), 1);
    // 16 bytes are reported even though bytes 14 to 16 keep the 0xCD fill, so the conversion
    // writes only the first 14 bytes.
    EXPECT_EQ(returned, 16);
    SerialConfig s;
    std::memcpy(&s, buf, sizeof s);
    EXPECT_EQ(s.iBaudRate, 9600);
    EXPECT_EQ(s.iDataBit, 0x108);
    EXPECT_EQ(s.iStopBit, 0x201);
    EXPECT_EQ(s.btParity, 3);
    EXPECT_EQ(s.btFlowCtrl, 4);
    EXPECT_EQ(buf[14], 0xCD);
    EXPECT_EQ(buf[15], 0xCD);
    EXPECT_EQ(buf[16], 0xCD);
    ASSERT_EQ(m.Received(3, 35).size(), 1u);
    // The read request carries no payload.
    EXPECT_TRUE(m.Received(3, 35)[0].payload.empty());
  }
  {
    ModuleDevice m(ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    // Dev61 answers on class 15, subclass 1 with a 14-byte record, which is converted into the
    // same SerialConfig.
    m.Answer(15, 1, FromHex("004b0000" "0702" "02000000" "01000000"));
    SerialConfig s;
    std::memset(&s, 0xCD, sizeof s);
    int returned = 0;
    ASSERT_EQ(devnet::GetDevConfig(m.device, 12, 0, &s, sizeof s, &returned), 1);
    EXPECT_EQ(s.iBaudRate, 19200);
    EXPECT_EQ(s.iDataBit, 7);
    EXPECT_EQ(s.iStopBit, 2);
    EXPECT_EQ(s.btParity, 2);
    EXPECT_EQ(s.btFlowCtrl, 1);
    EXPECT_EQ(s.reserved[0], 0xCD);
  }
}

TEST_F(ConfigTest, SizeAndLengthChecks) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  uint8_t buf[64] = {};
  int returned = -1;

  // A buffer too small learns the size it needs.
  m.Answer(3, 35, std::vector<uint8_t>(20, 0));
  // A capacity of 15 is one short of 16. The call fails, and returned still receives the 16 it
  // needs.
  EXPECT_EQ(devnet::GetDevConfig(m.device, 12, 0, buf, 15, &returned), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(returned, 16);

  // Replies one byte short of or over the 20 expected are refused, and neither returned nor the
  // buffer is touched.
  for (size_t n : {19u, 21u}) {
    m.Answer(3, 35, std::vector<uint8_t>(n, 0x77));
    returned = -1;
    std::memset(buf, 0x11, sizeof buf);
    EXPECT_EQ(devnet::GetDevConfig(m.device, 12, 0, buf, sizeof buf, &returned), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    EXPECT_EQ(returned, -1);
    EXPECT_EQ(buf[0], 0x11);
  }

  SerialConfig s = Serial19200();
  uint8_t big[20] = {};
  std::memcpy(big, &s, sizeof s);
  // A 20-byte record is not the serial record's size, so nothing is sent.
  EXPECT_EQ(devnet::SetDevConfig(m.device, 12, 0, big, 20), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_TRUE(m.Received(3, 37).empty());
}

TEST_F(ConfigTest, TypesAFamilyDoesNotOffer) {
  struct Case {
    ModuleFamily family;
    int type;
    bool get;
    int error;
  };
  // An unknown type on a Dev61 set gives 2004, while every get here gives 2015. Type 1004 is
  // offered only through GetDevConfigEx.
  const Case cases[] = {
      {ModuleFamily::Dev62, 999, true, 2015},  {ModuleFamily::Dev62, 999, false, 2015},
      {ModuleFamily::Dev61, 999, true, 2015},  {ModuleFamily::Dev61, 999, false, 2004},
      {ModuleFamily::Dev61, 13, true, 2015},   {ModuleFamily::Dev61, 13, false, 2004},
      {ModuleFamily::Dev62, 16, true, 2015},   {ModuleFamily::Dev62, 1007, false, 2015},
      {ModuleFamily::Dev62, 1018, true, 2015}, {ModuleFamily::Dev81, 1004, true, 2015},  // Ex only
      {ModuleFamily::Dev61, 56, true, 2015},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    uint8_t buf[4096] = {};
    int returned = 0;
    const int r = c.get ? devnet::GetDevConfig(m.device, c.type, 0, buf, sizeof buf, &returned)
                        : devnet::SetDevConfig(m.device, c.type, 0, buf, 4);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(devnet::GetLastError(), c.error);
    // Each refusal happens locally: the module must have received no request at all.
    EXPECT_TRUE(m.module->Requests().empty());
  }
}

TEST_F(ConfigTest, DeviceErrorIsReportedAsFailure) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  // The reply carries a device error code (20), which must turn into a failed call.
  m.Answer(3, 35, std::vector<uint8_t>(20, 0), 1, 20);
  SerialConfig s{};
  int returned = 0;
  EXPECT_EQ(devnet::GetDevConfig(m.device, 12, 0, &s, sizeof s, &returned), 0);
  EXPECT_NE(devnet::GetLastError(), 0);
  // Dropping class 3, subclass 37 replies, together with a 300 ms wait, makes the set end in
  // kErrRecvTimeout.
  modsim::ScriptedReply silent;
  silent.cls = 3;
  silent.sub = 37;
  silent.drop = true;
  m.module->Script(silent);
  devnet::sdkSettings().replyTimeoutMs = 300;
  s = Serial19200();
  EXPECT_EQ(devnet::SetDevConfig(m.device, 12, 0, &s, sizeof s), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);
}

TEST_F(ConfigTest, MirrorStateCommands) {
  // state 0..3 x command 1, 2, 3, 7
  const uint8_t expected[4][4] = {{1, 2, 3, 7}, {0, 3, 2, 7}, {3, 0, 1, 7}, {2, 1, 0, 7}};
  const uint8_t commands[4] = {1, 2, 3, 7};
  for (uint8_t s = 0; s < 4; ++s) {
    // Row s, column c of the table gives the state after command commands[c]. For example, state 1
    // with command 3 gives 2.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(devnet::MirrorStateAfter(s, commands[c]), expected[s][c]) << int(s) << c;
  }
}

// The type-55 record is written back, so no layer takes the record as read-only.
static_assert(!std::is_invocable_v<decltype(&DEVNET_SetDevConfig), DEVNET_DeviceHandle, int, int, const void*, int>);
// The manager's member function, called through an object, must not accept a const record either.
static_assert(!std::is_invocable_v<decltype(&devnet::DeviceManager::SetDevConfig), devnet::DeviceManager&,
                                   devnet::DeviceObject*, int, int, const void*, int>);
// The signature in the operation table must not accept a const record either.
static_assert(!std::is_invocable_v<devnet::OpSignature<devnet::kOpSetDevConfig>::Fn, devnet::DeviceObject*, int, int,
                                   const void*, int>);
static_assert(!std::is_invocable_v<decltype(&devnet::SetDevConfig), devnet::DeviceObject*, int, int, const void*, int>);

TEST_F(ConfigTest, MirrorTypeReadsThenWritesOnDev62) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  // The current state is read first on class 12, subclass 1, and the module answers 1.
  m.Answer(12, 1, {1});
  uint8_t command = 3;
  ASSERT_EQ(devnet::SetDevConfig(m.device, 55, 0, &command, 1), 1);
  // MirrorStateAfter(1, 3) is 2. That value is written to class 12, subclass 3 and also stored
  // back into the caller's byte.
  EXPECT_EQ(command, 2);
  auto sent = m.Received(12, 3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, (std::vector<uint8_t>{2}));

  // A failing read sends nothing; a wrong size is refused before the read.
  m.Answer(12, 1, {}, 1, 20);
  command = 1;
  // The read fails with error 20, so the caller's byte stays 1 and no write is sent.
  EXPECT_EQ(devnet::SetDevConfig(m.device, 55, 0, &command, 1), 0);
  EXPECT_EQ(command, 1);
  uint8_t two[2] = {1, 0};
  EXPECT_EQ(devnet::SetDevConfig(m.device, 55, 0, two, 2), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  // Two reads in total: the two-byte record was refused before reading.
  EXPECT_EQ(m.Received(12, 1).size(), 2u);
  EXPECT_EQ(m.Received(12, 3).size(), 1u);

  // Dev61 sends the byte as it is.
  ModuleDevice m61(ModuleFamily::Dev61);
  ASSERT_TRUE(m61.ok());
  command = 3;
  // Dev61 sends the byte unchanged on class 5, subclass 51, with no read first.
  ASSERT_EQ(devnet::SetDevConfig(m61.device, 55, 0, &command, 1), 1);
  ASSERT_EQ(m61.Received(5, 51).size(), 1u);
  EXPECT_EQ(m61.Received(5, 51)[0].payload, (std::vector<uint8_t>{3}));
}

TEST_F(ConfigTest, RawAndSizedTypes) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  std::vector<uint8_t> buf(4096, 0);
  int returned = 0;
  // Type 54 passes the raw reply through. A 3-byte reply fits a capacity of 3; the same reply
  // against a capacity of 2 is refused.
  m.Answer(3, 55, {9, 8, 7});
  ASSERT_EQ(devnet::GetDevConfig(m.device, 54, 0, buf.data(), 3, &returned), 1);
  EXPECT_EQ(returned, 3);
  EXPECT_EQ(buf[0], 9);
  m.Answer(3, 55, {9, 8, 7});
  EXPECT_EQ(devnet::GetDevConfig(m.device, 54, 0, buf.data(), 2, &returned), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);

  m.Answer(3, 55, std::vector<uint8_t>(2048, 5));
  // Type 1026 returns a four-byte count followed by the bytes: 2048 bytes give 2052 returned, with
  // the count 2048 at the front.
  ASSERT_EQ(devnet::GetDevConfig(m.device, 1026, 0, buf.data(), 2052, &returned), 1);
  EXPECT_EQ(returned, 2052);
  uint32_t n = 0;
  std::memcpy(&n, buf.data(), 4);
  EXPECT_EQ(n, 2048u);
  EXPECT_EQ(buf[2051], 5);
  // A 2049-byte reply is refused even though the buffer would hold it.
  m.Answer(3, 55, std::vector<uint8_t>(2049, 5));
  EXPECT_EQ(devnet::GetDevConfig(m.device, 1026, 0, buf.data(), 4096, &returned), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);

  // Set 1026: u32 n then n bytes; short records and n above 4096 are refused.
  std::vector<uint8_t> rec(4 + 3, 0);
  rec[0] = 3;
  rec[4] = 0xA1;
  // The count 3 selects the three bytes after it, so the module receives A1 00 00 on class 3,
  // subclass 57.
  ASSERT_EQ(devnet::SetDevConfig(m.device, 1026, 0, rec.data(), static_cast<int>(rec.size())), 1);
  ASSERT_EQ(m.Received(3, 57).size(), 1u);
  EXPECT_EQ(m.Received(3, 57)[0].payload, (std::vector<uint8_t>{0xA1, 0, 0}));
  // 4097 is over the 4096 cap, 5 exceeds the four bytes after the count in an 8-byte record, and
  // 0xFFFFFFFF breaks both rules.
  for (uint32_t bad : {4097u, 5u, 0xFFFFFFFFu}) {  // 5: more than the 4 bytes that follow
    std::vector<uint8_t> r(8, 0);
    std::memcpy(r.data(), &bad, 4);
    EXPECT_EQ(devnet::SetDevConfig(m.device, 1026, 0, r.data(), 8), 0) << bad;
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  }
  // Three bytes cannot even hold the count, so this is refused too.
  EXPECT_EQ(devnet::SetDevConfig(m.device, 1026, 0, rec.data(), 3), 0);
  EXPECT_EQ(devnet::SetDevConfig(m.device, 54, 0, buf.data(), 4096), 1);
  std::vector<uint8_t> over(4097, 0);
  EXPECT_EQ(devnet::SetDevConfig(m.device, 54, 0, over.data(), 4097), 0);
  // Only the 3-byte record and the 4096-byte raw set reached the module.
  EXPECT_EQ(m.Received(3, 57).size(), 2u);
}

TEST_F(ConfigTest, ConditionReads) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  uint8_t buf[64] = {};
  int returned = 0;
  const uint8_t two[2] = {1, 2};
  // A condition on type 1006 is refused. For type 1004, a null condition, output or returned
  // pointer is refused, each before anything is sent.
  EXPECT_EQ(devnet::GetDevConfigEx(m.device, 1006, 0, two, 2, buf, sizeof buf, &returned), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(devnet::GetDevConfigEx(m.device, 1004, 0, nullptr, 2, buf, sizeof buf, &returned), 0);
  EXPECT_EQ(devnet::GetDevConfigEx(m.device, 1004, 0, two, 2, nullptr, sizeof buf, &returned), 0);
  EXPECT_EQ(devnet::GetDevConfigEx(m.device, 1004, 0, two, 2, buf, sizeof buf, nullptr), 0);
  EXPECT_TRUE(m.module->Requests().empty());
  // Any other type reads as GetDevConfig, the condition ignored.
  m.Answer(3, 35, std::vector<uint8_t>(20, 0));
  // For type 12, the condition is ignored and the same empty request as a plain read goes out.
  EXPECT_EQ(devnet::GetDevConfigEx(m.device, 12, 0, two, 2, buf, sizeof buf, &returned), 1);
  ASSERT_EQ(m.Received(3, 35).size(), 1u);
  EXPECT_TRUE(m.Received(3, 35)[0].payload.empty());
}

TEST_F(ConfigTest, CompositeSizeIsCheckedBeforeSending) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  std::vector<uint8_t> rec(368, 0);
  // Type 45 needs 368 bytes. A 367-byte set is refused, and a 367-byte get fails while reporting
  // 368, both before any request is sent.
  EXPECT_EQ(devnet::SetDevConfig(m.device, 45, 0, rec.data(), 367), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  int returned = 0;
  EXPECT_EQ(devnet::GetDevConfig(m.device, 45, 0, rec.data(), 367, &returned), 0);
  EXPECT_EQ(returned, 368);
  EXPECT_TRUE(m.module->Requests().empty());
}

}  // namespace
