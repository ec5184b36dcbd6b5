// System commands and the two switches against the simulated module.
#include <gtest/gtest.h>

#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FamilyOps.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/SystemCommands.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"
#include "tools/modsim/first/FirstFamilyMaintenance.h"

namespace {

using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

// Each test starts from the fast settings with a 2000 ms reply timeout. TearDown restores the fast
// settings so the longer timeout does not carry over to other tests.
struct SystemCommandsTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
};

// Each case runs one command on a fresh module and expects exactly one request with the given
// class, sub and payload. SystemCtrl sends {1,0,0,0} for 5 and zeros for 0. Dev61 switches use
// separate on and off sub numbers with no payload, while Dev62 and Dev81 carry the state in one
// byte, so SetSwitchB(9) sends {1}.
TEST_F(SystemCommandsTest, EachCommandGoesOutWithItsNumbersAndPayload) {
  struct Case {
    ModuleFamily family;
    int (*run)(devnet::DeviceObject*);
    uint8_t cls, sub;
    std::vector<uint8_t> payload;
  };
  auto ctrlOn = [](devnet::DeviceObject* d) { return devnet::SystemCtrl(d, 5); };
  auto ctrlOff = [](devnet::DeviceObject* d) { return devnet::SystemCtrl(d, 0); };
  auto aOn = [](devnet::DeviceObject* d) { return devnet::SetSwitchA(d, 1); };
  auto aOff = [](devnet::DeviceObject* d) { return devnet::SetSwitchA(d, 0); };
  auto bOn = [](devnet::DeviceObject* d) { return devnet::SetSwitchB(d, 9); };
  auto bOff = [](devnet::DeviceObject* d) { return devnet::SetSwitchB(d, 0); };
  const Case cases[] = {
      {ModuleFamily::Dev61, ctrlOn, 12, 17, {1, 0, 0, 0}},
      {ModuleFamily::Dev61, ctrlOff, 12, 17, {0, 0, 0, 0}},
      {ModuleFamily::Dev61, &devnet::SystemCmdA, 12, 1, {}},
      {ModuleFamily::Dev61, &devnet::SystemCmdB, 12, 3, {}},
      {ModuleFamily::Dev61, aOn, 14, 7, {}},
      {ModuleFamily::Dev61, aOff, 14, 9, {}},
      {ModuleFamily::Dev61, bOn, 14, 3, {}},
      {ModuleFamily::Dev61, bOff, 14, 5, {}},
      {ModuleFamily::Dev62, ctrlOn, 7, 9, {1, 0, 0, 0}},
      {ModuleFamily::Dev62, &devnet::SystemCmdA, 7, 7, {}},
      {ModuleFamily::Dev81, &devnet::SystemCmdB, 7, 5, {}},
      {ModuleFamily::Dev62, aOn, 10, 1, {1}},
      {ModuleFamily::Dev62, aOff, 10, 1, {0}},
      {ModuleFamily::Dev81, bOn, 10, 7, {1}},
      {ModuleFamily::Dev62, &devnet::SwitchCmdC, 10, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.cls) << "/" << static_cast<int>(c.sub));
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(c.run(m.device), 1);
    auto sent = m.Received(c.cls, c.sub);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, c.payload);
    // A refusal is the device's result code.
    m.Answer(c.cls, c.sub, {}, 1, 7);
    // After that answer, the same command returns 0 and the device's code 7 becomes the last
    // error.
    EXPECT_EQ(c.run(m.device), 0);
    EXPECT_EQ(devnet::GetLastError(), 7);
  }
}

// Dev61 answers both queries on 14/1 with exactly two bytes: switch A is read from the second byte
// and B from the first, passed on unchanged, so {0x00,0x07} gives A = 7. Dev62 and Dev81 expect
// one byte, and any nonzero value reads as 1. A wrong length returns 0 with kErrPacketSize and
// leaves state at -1. Every query is sent with an empty payload.
TEST_F(SystemCommandsTest, SwitchQueriesDecodeTheirReply) {
  struct Case {
    ModuleFamily family;
    bool switchA;
    std::vector<uint8_t> reply;
    int ok;
    int state;
  };
  const Case cases[] = {
      {ModuleFamily::Dev61, true, {0x01, 0x00}, 1, 0},
      {ModuleFamily::Dev61, false, {0x01, 0x00}, 1, 1},
      {ModuleFamily::Dev61, true, {0x00, 0x07}, 1, 7},  // given out as sent
      {ModuleFamily::Dev61, true, {0x01}, 0, -1},
      {ModuleFamily::Dev61, false, {0x01, 0x00, 0x00}, 0, -1},
      {ModuleFamily::Dev62, true, {0x05}, 1, 1},
      {ModuleFamily::Dev62, false, {0x00}, 1, 0},
      {ModuleFamily::Dev81, true, {}, 0, -1},
      {ModuleFamily::Dev62, false, {0x01, 0x01}, 0, -1},
  };
  for (const Case& c : cases) {
    ModuleDevice m(c.family);
    ASSERT_TRUE(m.ok());
    const bool dev61 = c.family == ModuleFamily::Dev61;
    const uint8_t cls = dev61 ? 14 : 10;
    const uint8_t sub = dev61 ? 1 : (c.switchA ? 3 : 9);
    m.Answer(cls, sub, c.reply);
    int state = -1;
    EXPECT_EQ(c.switchA ? devnet::GetSwitchA(m.device, &state) : devnet::GetSwitchB(m.device, &state), c.ok);
    EXPECT_EQ(state, c.state);
    if (!c.ok) {
      EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    }
    ASSERT_EQ(m.Received(cls, sub).size(), 1u);
    EXPECT_TRUE(m.Received(cls, sub)[0].payload.empty());
  }
}

// With FirstFamilyMaintenance answering, the module stores the set states, and the queries read
// back the same values.
TEST_F(SystemCommandsTest, SwitchesRoundTripThroughTheModule) {
  for (ModuleFamily family : {ModuleFamily::Dev61, ModuleFamily::Dev62}) {
    modsim::FirstFamilyMaintenance::Options o;
    o.family = family;
    modsim::FirstFamilyMaintenance upkeep(o);
    ModuleDevice m(family, [&upkeep](int fd, std::mutex& w, const modsim::WirePacket& q,
                                     const std::atomic<bool>& stop) { return upkeep.Handle(fd, w, q, stop); });
    ASSERT_TRUE(m.ok());
    ASSERT_EQ(devnet::SetSwitchA(m.device, 1), 1);
    ASSERT_EQ(devnet::SetSwitchB(m.device, 0), 1);
    int a = -1, b = -1;
    ASSERT_EQ(devnet::GetSwitchA(m.device, &a), 1);
    ASSERT_EQ(devnet::GetSwitchB(m.device, &b), 1);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
  }
}

TEST_F(SystemCommandsTest, CommandAOnANewLinkUsesAConnectionOfItsOwn) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  // The command is sent over a connection of its own, not the command socket.
  EXPECT_EQ(devnet::SystemCmdANewLink(m.device), 1);
  auto rs = m.module->Requests();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].packet.cls, 7);
  EXPECT_EQ(rs[0].packet.sub, 7);
  // Closed again: only the command connection stays.
  EXPECT_TRUE(m.module->WaitForConnections(modsim::ConnectionRole::Unknown, 1, 2000));

  // A device that cannot be reached.
  m.module->SetOffline(true);
  // With the module offline the new connection fails, and the command returns 0.
  EXPECT_EQ(devnet::SystemCmdANewLink(m.device), 0);
}

TEST_F(SystemCommandsTest, Dev61HasNoThirdSwitchCommand) {
  std::unique_ptr<devnet::DeviceObject> d61(devnet::Dev61Create());
  std::unique_ptr<devnet::DeviceObject> d62(devnet::Dev62Create());
  EXPECT_FALSE(d61->ops.Filled(devnet::kOpSwitchCmdC));
  EXPECT_TRUE(d62->ops.Filled(devnet::kOpSwitchCmdC));
  // This relies on the slot numbers from kOpSystemCtrl to kOpSystemCmdB forming one contiguous
  // range.
  for (int slot = devnet::kOpSystemCtrl; slot <= devnet::kOpSystemCmdB; ++slot) EXPECT_TRUE(d61->ops.Filled(slot));
  // Dev62's slot holds the shared GetSwitchA function itself, not a family wrapper.
  EXPECT_EQ(d62->ops.Get<devnet::kOpGetSwitchA>(), &devnet::GetSwitchA);
}

}  // namespace
