// Storage state and the storage operation against the simulated module.
#include <gtest/gtest.h>

#include <vector>

#include "DEV_Net_SDK/DeviceStorage.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LinkOps.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"
#include "tools/modsim/first/FirstFamilyMaintenance.h"

namespace {

using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

std::vector<uint8_t> StateReply(uint32_t flags, uint64_t first, uint64_t second, int32_t progress, size_t size = 24) {
  // The 24-byte state holds the flags at 0, two 64-bit sizes at 4 and 12 and the progress at 20,
  // all little-endian; size then cuts or zero-pads it for the length checks.
  std::vector<uint8_t> p(24);
  devnet::WriteLe32(p.data(), flags);
  devnet::WriteLe64(p.data() + 4, first);
  devnet::WriteLe64(p.data() + 12, second);
  devnet::WriteLe32(p.data() + 20, static_cast<uint32_t>(progress));
  p.resize(size);
  return p;
}

struct DeviceStorageTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override { devnet_test::UseFastSdkSettings(); }
};

TEST_F(DeviceStorageTest, StateFlagsGiveInfoAndProgressState) {
  struct Case {
    uint32_t flags;
    uint8_t infoState;
    bool sizes;
    int progressState;
  };
  // In these rows the sizes appear only with bit 0 set and bit 4 clear. Progress state 1 goes with
  // bit 2 surviving in the info state, 2 with bit 3, and 4 with neither.
  const Case cases[] = {
      {0x19, 0x09, false, 2},  // bits 0, 3, 4: sizes hidden by bit 4, progress valid
      {0x05, 0x05, true, 1},
      {0x00, 0x00, false, 4},
      {0x04, 0x04, false, 1},
      {0x14, 0x00, false, 4},  // bit 2 cleared by bit 4
      {0xE1, 0x01, true, 4},   // only the low four bits are state
  };
  for (ModuleFamily family : {ModuleFamily::Dev61, ModuleFamily::Dev62}) {
    // Dev61 asks for the state on class 11 and Dev62 on class 13, both on sub 1.
    const uint8_t cls = family == ModuleFamily::Dev61 ? 11 : 13;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "family " << static_cast<int>(family) << " flags " << c.flags);
      ModuleDevice m(family);
      ASSERT_TRUE(m.ok());
      m.Answer(cls, 1, StateReply(c.flags, 1000, 2000, 37), 3);
      devnet::StorageInfo info{};
      ASSERT_EQ(devnet::GetStorageInfo(m.device, &info), 1);
      EXPECT_EQ(info.state, c.infoState);
      EXPECT_EQ(info.firstSize, c.sizes ? 1000u : 0u);
      EXPECT_EQ(info.secondSize, c.sizes ? 2000u : 0u);

      // The start does not use sub 1, so the two sub-1 requests counted below come from
      // GetStorageInfo and GetStorageOpProgress; the first carries an empty payload.
      devnet::StorageOpHandle* h = devnet::StartStorageOp(m.device, 5);
      ASSERT_NE(h, nullptr);
      int progress = -1, state = -1;
      ASSERT_EQ(devnet::GetStorageOpProgress(m.device, h, &progress, &state), 1);
      EXPECT_EQ(state, c.progressState);
      EXPECT_EQ(progress, c.progressState == 2 ? 37 : -1);  // written only in state 2
      EXPECT_EQ(devnet::StopStorageOp(m.device, h, 0), 1);
      EXPECT_EQ(m.Received(cls, 1).size(), 2u);
      EXPECT_TRUE(m.Received(cls, 1)[0].payload.empty());
    }
  }
}

TEST_F(DeviceStorageTest, AStateReplyOfAnotherLengthWritesNothing) {
  // Lengths 23, 25 and 0 all fail with kErrPacketSize; only exactly 24 bytes is decoded.
  for (size_t size : {23u, 25u, 0u}) {
    ModuleDevice m(ModuleFamily::Dev62);
    ASSERT_TRUE(m.ok());
    m.Answer(13, 1, StateReply(0x05, 1, 2, 3, size), 2);
    // info is preset to 0x7E, 11 and 12 so that any write to it would show.
    devnet::StorageInfo info{0x7E, 11, 12};
    EXPECT_EQ(devnet::GetStorageInfo(m.device, &info), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    EXPECT_EQ(info.state, 0x7E);
    EXPECT_EQ(info.firstSize, 11u);
    devnet::StorageOpHandle* h = devnet::StartStorageOp(m.device, 0);
    ASSERT_NE(h, nullptr);
    int progress = -1, state = -1;
    EXPECT_EQ(devnet::GetStorageOpProgress(m.device, h, &progress, &state), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(devnet::StopStorageOp(m.device, h, 0), 1);
  }
}

TEST_F(DeviceStorageTest, OneOperationPerDeviceAndARefusedStopKeepsTheHandle) {
  ModuleDevice m(ModuleFamily::Dev61);
  ASSERT_TRUE(m.ok());
  devnet::StorageOpHandle* h = devnet::StartStorageOp(m.device, 42);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->callerValue, 42);
  EXPECT_EQ(h->device, m.device);
  ASSERT_EQ(m.Received(11, 7).size(), 1u);

  // A second start while one is running is refused with kErrHandleCountMax before any request goes
  // out.
  EXPECT_EQ(devnet::StartStorageOp(m.device, 1), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);
  EXPECT_EQ(m.Received(11, 7).size(), 1u);  // nothing sent

  // A handle that StartStorageOp never returned is rejected with kErrIllegalHandle by both stop
  // and progress.
  devnet::StorageOpHandle foreign;
  EXPECT_EQ(devnet::StopStorageOp(m.device, &foreign, 1), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
  int p = 0, s = 0;
  EXPECT_EQ(devnet::GetStorageOpProgress(m.device, &foreign, &p, &s), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);

  m.Answer(11, 9, {}, 1, 18);  // formatting: refused
  // The refused stop leaves the device's own code, 18, as the last error and keeps the handle
  // registered, so the stop can be retried; both stop requests reach the module.
  EXPECT_EQ(devnet::StopStorageOp(m.device, h, 1), 0);
  EXPECT_EQ(devnet::GetLastError(), 18);
  EXPECT_EQ(devnet::GetHandleCount(m.device, devnet::kHandleStorageOp), 1);
  EXPECT_EQ(devnet::StopStorageOp(m.device, h, 1), 1);
  EXPECT_EQ(devnet::GetHandleCount(m.device, devnet::kHandleStorageOp), 0);
  EXPECT_EQ(m.Received(11, 9).size(), 2u);

  // A refused start leaves nothing behind.
  m.Answer(11, 7, {}, 1, 22);
  EXPECT_EQ(devnet::StartStorageOp(m.device, 0), nullptr);
  EXPECT_EQ(devnet::GetLastError(), 22);
  EXPECT_EQ(devnet::GetHandleCount(m.device, devnet::kHandleStorageOp), 0);
}

TEST_F(DeviceStorageTest, CommandsAAndBAndTheirRefusal) {
  ModuleDevice m(ModuleFamily::Dev81);
  ASSERT_TRUE(m.ok());
  // On Dev81, command A goes out on class 13, sub 3 and command B on class 13, sub 5; a refused B
  // returns 0 with the device's code 19 as the last error.
  EXPECT_EQ(devnet::StorageCmdA(m.device), 1);
  EXPECT_EQ(devnet::StorageCmdB(m.device), 1);
  m.Answer(13, 5, {}, 1, 19);
  EXPECT_EQ(devnet::StorageCmdB(m.device), 0);
  EXPECT_EQ(devnet::GetLastError(), 19);
  EXPECT_EQ(m.Received(13, 3).size(), 1u);
  EXPECT_EQ(m.Received(13, 5).size(), 2u);
}

TEST_F(DeviceStorageTest, ARunningOperationIsPolledToItsEnd) {
  modsim::FirstFamilyMaintenance::Options o;
  o.family = ModuleFamily::Dev62;
  modsim::FirstFamilyMaintenance upkeep(o);
  // Each request the module receives is passed to the maintenance simulation, which answers the
  // state and operation requests.
  ModuleDevice m(ModuleFamily::Dev62, [&upkeep](int fd, std::mutex& w, const modsim::WirePacket& q,
                                                const std::atomic<bool>& stop) { return upkeep.Handle(fd, w, q, stop); });
  ASSERT_TRUE(m.ok());
  devnet::StorageInfo info{};
  ASSERT_EQ(devnet::GetStorageInfo(m.device, &info), 1);
  EXPECT_EQ(info.state, 0x05);
  // The simulated storage reports state 0x05 and a first size of 64 GiB.
  EXPECT_EQ(info.firstSize, 64ull << 30);

  devnet::StorageOpHandle* h = devnet::StartStorageOp(m.device, 0);
  ASSERT_NE(h, nullptr);
  std::vector<int> seen;
  int progress = 0, state = 2;
  // Polling stops once the state leaves 2, with at most 10 polls; progress is only collected while
  // the state is 2.
  for (int i = 0; i < 10 && state == 2; ++i) {
    ASSERT_EQ(devnet::GetStorageOpProgress(m.device, h, &progress, &state), 1);
    if (state == 2) seen.push_back(progress);
  }
  // The simulated operation advances by 25 on each poll and then reports state 1.
  EXPECT_EQ(seen, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(devnet::StopStorageOp(m.device, h, 1), 1);
}

TEST_F(DeviceStorageTest, LogoutStopsTheOperationWithTheRequestAndACutWithout) {
  for (bool logout : {true, false}) {
    ModuleDevice m(ModuleFamily::Dev62);
    ASSERT_TRUE(m.ok());
    ASSERT_NE(devnet::StartStorageOp(m.device, 0), nullptr);
    // Logout with 1 sends the stop request on class 13, sub 9, while a cut sends nothing; in both
    // cases the storage-op list is freed, not just emptied.
    if (logout)
      devnet::Logout(m.device, 1);
    else
      devnet::ConnectCut(m.device);
    EXPECT_EQ(m.device->handleLists[devnet::kHandleStorageOp], nullptr);
    EXPECT_TRUE(m.module->WaitForRequests(13, 9, logout ? 1 : 0, 2000));
    EXPECT_EQ(m.module->CountRequests(13, 9), logout ? 1u : 0u);
  }
}

}  // namespace
