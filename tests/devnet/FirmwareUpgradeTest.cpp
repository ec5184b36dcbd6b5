// Firmware upload of both protocols against the simulated module.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FirmwareUpgrade.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LinkOps.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "tools/modsim/first/FirstFamilyMaintenance.h"

namespace {

using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

// Bytes i*7+3 (mod 256), with 0xA1B2C3D4 written little-endian at offset 12 once there is room.
// The upload tests expect that word as the announced word.
std::vector<uint8_t> Dev61Image(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  if (n >= 16) devnet::WriteLe32(b.data() + 12, 0xA1B2C3D4);
  return b;
}

// The part table with these data lengths, then the data (plus trailing bytes).
std::vector<uint8_t> PartImage(const std::vector<int32_t>& lengths, size_t trailing = 0, int32_t countOverride = -1) {
  // Layout: 16 header bytes 0xF0–0xFF, the entry count at 16, then 28 bytes per entry with its
  // data length at entry offset 4. For example, {10000, 5000} with 3 trailing bytes gives a
  // 76-byte table and 15003 data bytes.
  std::vector<uint8_t> b(20 + 28 * lengths.size());
  for (size_t i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(0xF0 + i);
  // countOverride lets the announced count disagree with the entries actually written, for the
  // refusal cases.
  devnet::WriteLe32(b.data() + 16, countOverride >= 0 ? static_cast<uint32_t>(countOverride)
                                                      : static_cast<uint32_t>(lengths.size()));
  for (size_t k = 0; k < lengths.size(); ++k) {
    uint8_t* e = b.data() + 20 + 28 * k;
    for (size_t j = 0; j < 28; ++j) e[j] = static_cast<uint8_t>(k * 16 + j);
    devnet::WriteLe32(e + 4, static_cast<uint32_t>(lengths[k]));
  }
  size_t data = trailing;
  // Negative lengths add no data bytes, so an image can announce a length it does not hold.
  for (int32_t l : lengths) data += l > 0 ? static_cast<size_t>(l) : 0;
  for (size_t i = 0; i < data; ++i) b.push_back(static_cast<uint8_t>(i * 13 + 5));
  return b;
}

// upkeep is declared before m, so it is built before the simulated module whose handler calls it
// through `this`.
struct Module {
  explicit Module(ModuleFamily family, uint32_t blockSize = 4096)
      : upkeep(Options(family, blockSize)),
        m(family, [this](int fd, std::mutex& w, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
          return upkeep.Handle(fd, w, q, stop);
        }) {}
  static modsim::FirstFamilyMaintenance::Options Options(ModuleFamily family, uint32_t blockSize) {
    modsim::FirstFamilyMaintenance::Options o;
    o.family = family;
    o.dev61BlockSize = blockSize;
    return o;
  }
  modsim::FirstFamilyMaintenance upkeep;
  ModuleDevice m;
};

// Polls until the handle's state is `want` (or a deadline); the last state seen.
int WaitForState(devnet::UpgradeHandle* h, int want, int* progress = nullptr) {
  // Polls every 5 ms for up to 20 s. It returns the last state seen, so a failing check shows the
  // real state, and it reads progress after the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  int s = h->state.load();
  while (s != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = h->state.load();
  }
  if (progress != nullptr) *progress = h->progress.load();
  return s;
}

bool WaitForWorkerEnd(devnet::UpgradeHandle* h) {
  // workerActive reaching 0 marks the end of the upload worker, with the same 20 s limit.
  return skyhop_test::waitFor([h] { return h->workerActive.load() == 0; }, 20000);
}

struct FirmwareUpgradeTest : testing::Test {
  // The 2 s reply and acknowledgement timeouts leave room on slow machines. 20 stop-wait turns
  // keep each stop short.
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    devnet::sdkSettings().replyTimeoutMs = 2000;
    devnet::UpgradeTuning& t = devnet::upgradeTuning();
    t.ackTimeoutMs = 2000;
    t.partReplyDeadlineMs = 60000;
    t.stopWaitTurnsDev61 = 20;
    t.stopWaitTurnsDev62 = 20;
  }
  // Puts back the tuning the tests change, including maxImageBytes, which one test lowers to 1000.
  void TearDown() override {
    devnet_test::UseFastSdkSettings();
    devnet::UpgradeTuning& t = devnet::upgradeTuning();
    t.ackTimeoutMs = 1000;
    t.partReplyDeadlineMs = 60000;
    t.stopWaitTurnsDev61 = 300;
    t.stopWaitTurnsDev62 = 1000;
    t.maxImageBytes = 128u << 20;
  }
  // Each call overwrites a file of the same name in the temp directory and returns its path.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto p = dir.path() / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }
  skyhop_test::TempDir dir;
};

TEST_F(FirmwareUpgradeTest, Dev61SendsBlocksOfKilobytePacketsUntilTheOffsetPassesTheSize) {
  struct Case {
    size_t size;
    uint32_t block;
    std::vector<size_t> packets;
  };
  const std::vector<size_t> four(4, 1024);
  auto join = [](std::vector<std::vector<size_t>> parts) {
    std::vector<size_t> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // For 10000 bytes in 4096-byte blocks, the block at 8192 holds 1808 bytes, so 1024 + 784. For
  // 8192 bytes, the offset reaches the size exactly after two blocks, and one more block with a
  // single empty packet follows. In the 3000/1500 case, the expected list reads as two full
  // packets from offset 0, then 1024 + 476 from 1500, then the empty packet at 3000.
  const Case cases[] = {
      {10000, 4096, join({four, four, {1024, 784}})},
      {8192, 4096, join({four, four, {0}})},     // offset equal to the size: one empty packet
      {3000, 1500, {1024, 1024, 1024, 476, 0}},  // blocks overlap when not a multiple of 1024
      {20, 4096, {20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes, block " << c.block);
    Module mod(ModuleFamily::Dev61, c.block);
    ASSERT_TRUE(mod.m.ok());
    const auto image = Dev61Image(c.size);
    devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw61.bin", image).c_str(), 0);
    ASSERT_NE(h, nullptr);
    int progress = 0;
    EXPECT_EQ(WaitForState(h, 1, &progress), 1);
    EXPECT_EQ(progress, 100);
    const auto up = mod.upkeep.Upload();
    EXPECT_EQ(up.announcedWord, 0xA1B2C3D4u);
    EXPECT_EQ(up.announcedSize, c.size);
    EXPECT_EQ(up.dataPackets, c.packets);
    // Past the first block, overlapping blocks make the received stream differ from the file, so
    // only the first min(size, block) bytes are compared.
    const size_t n = std::min<size_t>(up.data.size(), std::min<size_t>(c.size, c.block));  // blocks may overlap
    EXPECT_TRUE(std::equal(up.data.begin(), up.data.begin() + static_cast<long>(n), image.begin()));
    int p = 0, s = 0;
    ASSERT_EQ(devnet::GetUpgradeProgress(mod.m.device, h, &p, &s), 1);
    EXPECT_EQ(s, 1);
    EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
    EXPECT_EQ(devnet::GetHandleCount(mod.m.device, devnet::kHandleUpgrade), 0);
    // In the finished state, progress comes from the handle; the device's progress request (12,
    // 11) was never sent.
    EXPECT_EQ(mod.m.Received(12, 11).size(), 0u);  // the device was never asked
  }
}

// With a 30 ms acknowledgement timeout and every acknowledgement withheld, the upload fails into
// state 4 after ten waits, at least 300 ms. Only the first block's four packets go out. Stopping
// with 1 sends the stop request (12, 7) once.
TEST_F(FirmwareUpgradeTest, Dev61TenUnansweredAcknowledgementsFailTheUpload) {
  devnet::upgradeTuning().ackTimeoutMs = 30;
  Module mod(ModuleFamily::Dev61);
  ASSERT_TRUE(mod.m.ok());
  mod.upkeep.WithholdAcks(1000);
  const auto start = std::chrono::steady_clock::now();
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw61.bin", Dev61Image(10000)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForState(h, 4), 4);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 * 30));
  EXPECT_EQ(mod.upkeep.Upload().dataPackets.size(), 4u);  // the first block only
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 1), 1);
  EXPECT_EQ(mod.m.Received(12, 7).size(), 1u);
}

// In state 3, GetUpgradeProgress asks the device and reports its percentage; at 100 it reports
// state 1. Each call sends one (12, 11) request, so two here.
TEST_F(FirmwareUpgradeTest, ProgressAsksTheDeviceOnlyWhileWaitingAndAStopWakesTheWorker) {
  Module mod(ModuleFamily::Dev61);
  ASSERT_TRUE(mod.m.ok());
  mod.upkeep.WithholdAcks(1000);
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw61.bin", Dev61Image(10000)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForState(h, 3), 3);  // the first block sent, its acknowledgement awaited
  int p = -1, s = -1;
  mod.upkeep.SetDevicePercent(42);
  ASSERT_EQ(devnet::GetUpgradeProgress(mod.m.device, h, &p, &s), 1);
  EXPECT_EQ(s, 3);
  EXPECT_EQ(p, 42);
  // The handle's own value is the bytes sent over the size, minus one: 4096*100/10000 = 40, less 1
  // gives 39.
  EXPECT_EQ(h->progress.load(), 4096 * 100 / 10000 - 1);  // the handle keeps its own values
  mod.upkeep.SetDevicePercent(100);
  ASSERT_EQ(devnet::GetUpgradeProgress(mod.m.device, h, &p, &s), 1);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(p, 100);
  EXPECT_EQ(mod.m.Received(12, 11).size(), 2u);

  // Stopped while the worker waits in a receive: woken, joined, released.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 1), 1);
  // A stop that only waited out the acknowledgement timeouts would take ten times 2 s; well under
  // 10 s shows the receive was woken.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(devnet::GetHandleCount(mod.m.device, devnet::kHandleUpgrade), 0);
  EXPECT_TRUE(mod.upkeep.Upload().stopped);
}

// The finish reply is withheld, so the upload stays in state 3.
TEST_F(FirmwareUpgradeTest, ADeviceProgressReplyOfAnotherLengthFails) {
  Module mod(ModuleFamily::Dev62);
  ASSERT_TRUE(mod.m.ok());
  mod.upkeep.SetFinishReply(false);
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw62.bin", PartImage({}, 8)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(WaitForState(h, 3), 3);
  // The same handle polled through a device whose module answers the progress with 2 bytes.
  ModuleDevice plain(ModuleFamily::Dev62);
  ASSERT_TRUE(plain.ok());
  // The second device's module answers progress (7, 31) with 2 bytes. Polling h through it must
  // fail with kErrPacketSize.
  plain.Answer(7, 31, {1, 2});
  ASSERT_EQ(devnet::AddHandle(plain.device, devnet::kHandleUpgrade, h), 1);
  int p = -1, s = -1;
  EXPECT_EQ(devnet::GetUpgradeProgress(plain.device, h, &p, &s), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  // The handle leaves the second device's list before StopUpgrade releases it through its own
  // device.
  devnet::RemoveHandle(plain.device, devnet::kHandleUpgrade, h);
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
}

// Each part goes out in chunks of at most 4080 bytes: 10000 = 4080+4080+1840 and 5000 = 4080+920.
// One acknowledgement comes per part. The 3 trailing bytes after the parts are never sent.
TEST_F(FirmwareUpgradeTest, Dev62SendsEachPartInChunksAndWaitsForTheFinish) {
  Module mod(ModuleFamily::Dev62);
  ASSERT_TRUE(mod.m.ok());
  const auto image = PartImage({10000, 5000}, 3);
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw62.bin", image).c_str(), 7);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(WaitForWorkerEnd(h));  // ends on the finish reply
  EXPECT_EQ(h->state.load(), 3);
  EXPECT_EQ(h->progress.load(), 100);
  auto up = mod.upkeep.Upload();
  EXPECT_EQ(up.announcedFlag, 1);
  // The announcement carries the 20-byte header and both 28-byte entries. Part 1's own entry is
  // image bytes 48–75.
  EXPECT_EQ(up.announcedTable, std::vector<uint8_t>(image.begin(), image.begin() + 20 + 2 * 28));
  ASSERT_EQ(up.partEntries.size(), 2u);
  EXPECT_EQ(up.partEntries[1], std::vector<uint8_t>(image.begin() + 48, image.begin() + 76));
  EXPECT_EQ(up.dataPackets, (std::vector<size_t>{4080, 4080, 1840, 4080, 920}));
  EXPECT_EQ(up.data, std::vector<uint8_t>(image.begin() + 76, image.end() - 3));
  EXPECT_EQ(up.acks, 2);
  EXPECT_TRUE(up.finishRequested);
  // The device's own percentage completes it.
  int p = 0, s = 0;
  // After the finish, the device's percentage of 100 turns the handle's state 3 into 1, with one
  // (7, 31) request. Stopping with 0 then sends no stop request (7, 25).
  ASSERT_EQ(devnet::GetUpgradeProgress(mod.m.device, h, &p, &s), 1);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(p, 100);
  EXPECT_EQ(mod.m.Received(7, 31).size(), 1u);
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
  EXPECT_EQ(mod.m.Received(7, 25).size(), 0u);
}

TEST_F(FirmwareUpgradeTest, Dev62WithoutPartsSendsOnlyTheAnnouncementAndTheFinish) {
  Module mod(ModuleFamily::Dev81);
  ASSERT_TRUE(mod.m.ok());
  mod.upkeep.SetFinishReply(false);
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw81.bin", PartImage({}, 8)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  // Stopped while waiting for the finish reply: state 4, then released. The worker looks at the
  // stop flag once right after sending the finish request (a stop there leaves state 3), so the
  // stop comes once the worker waits for the reply.
  ASSERT_TRUE(skyhop_test::waitFor([&] { return h->finishWaits.load() >= 1; }, 20000));
  EXPECT_EQ(h->state.load(), 3);
  EXPECT_EQ(h->progress.load(), 100);
  // Clears the running flag directly, without StopUpgrade, so the waiting worker itself moves the
  // state to 4.
  h->running = 0;
  EXPECT_EQ(WaitForState(h, 4), 4);
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 1), 1);
  // On the wire: the announcement and the finish, once each, and nothing of a part.
  EXPECT_EQ(mod.m.Received(7, 15).size(), 1u);
  EXPECT_EQ(mod.m.Received(7, 23).size(), 1u);
  for (uint8_t sub : {17, 19, 21}) EXPECT_EQ(mod.m.Received(7, sub).size(), 0u) << int(sub);
  const auto up = mod.upkeep.Upload();
  EXPECT_EQ(up.announcedFlag, 0);
  EXPECT_TRUE(up.partEntries.empty());
  EXPECT_TRUE(up.dataPackets.empty());
  EXPECT_TRUE(up.finishRequested);
  EXPECT_EQ(mod.m.Received(7, 25).size(), 1u);  // and the stop asked for
}

// With 50 ms replies and a 400 ms part deadline, a withheld part reply fails the upload into state
// 5 no sooner than 400 ms. The finish (7, 23) is never sent.
TEST_F(FirmwareUpgradeTest, Dev62PartWithoutReplyFailsAfterTheDeadline) {
  devnet::sdkSettings().replyTimeoutMs = 50;
  devnet::upgradeTuning().partReplyDeadlineMs = 400;
  Module mod(ModuleFamily::Dev62);
  ASSERT_TRUE(mod.m.ok());
  mod.upkeep.WithholdAcks(1);
  const auto start = std::chrono::steady_clock::now();
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw62.bin", PartImage({100})).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForState(h, 5), 5);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(mod.m.Received(7, 23).size(), 0u);
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
}

// The image is 20 + 28 + 10000 + 52 = 10100 bytes. Once the table and the part data have gone out,
// 10048 are sent.
TEST_F(FirmwareUpgradeTest, ProgressWhileUploadingSendsNothing) {
  Module mod(ModuleFamily::Dev62);
  ASSERT_TRUE(mod.m.ok());
  mod.upkeep.WithholdAcks(1);  // the part's reply never comes: the upload stays in state 2
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw62.bin", PartImage({10000}, 52)).c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(mod.m.module->WaitForRequests(7, 21, 1, 5000));
  int p = -1, s = -1;
  ASSERT_EQ(devnet::GetUpgradeProgress(mod.m.device, h, &p, &s), 1);
  EXPECT_EQ(s, 2);
  // 10048*100/10100 is 99.49, truncated to 99. In state 2 the device is not asked, so no (7, 31)
  // request.
  EXPECT_EQ(p, 99);  // 10048 of 10100 bytes
  EXPECT_EQ(mod.m.Received(7, 31).size(), 0u);
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 1), 1);
}

// Every refusal sets kErrOpenFile and sends nothing to either module. A 19-byte Dev61 image is
// refused, and 27 zero bytes are refused for Dev62 while the 28-byte PartImage({}, 8) is taken
// elsewhere.
TEST_F(FirmwareUpgradeTest, ImagesThatDoNotHoldWhatTheyAnnounceAreRefused) {
  Module mod62(ModuleFamily::Dev62);
  Module mod61(ModuleFamily::Dev61);
  ASSERT_TRUE(mod62.m.ok());
  ASSERT_TRUE(mod61.m.ok());
  std::vector<uint8_t> shortTable = PartImage({10, 10});
  shortTable.resize(20 + 28 + 10);  // the second entry is cut off
  std::vector<uint8_t> beyond = PartImage({100});
  beyond.resize(beyond.size() - 1);
  struct Case {
    const char* name;
    bool dev61;
    std::vector<uint8_t> bytes;
  };
  // With 146 entries announced, the table plus one byte is 21 + 28*146 = 4109 bytes, more than one
  // packet. Both the announced-only count and 146 real entries are refused.
  const Case cases[] = {
      {"61-19", true, Dev61Image(19)},
      {"62-27", false, std::vector<uint8_t>(27, 0)},
      {"62-count", false, PartImage({}, 100, 5)},  // five entries announced, none there
      {"62-short", false, shortTable},
      {"62-negative", false, PartImage({-1, 10}, 20)},
      {"62-beyond", false, beyond},
      {"62-packet", false, PartImage({}, 5000, 146)},                   // 21 + 28 * 146 bytes exceed a packet
      {"62-table", false, PartImage(std::vector<int32_t>(146, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module& mod = c.dev61 ? mod61 : mod62;
    EXPECT_EQ(devnet::StartUpgrade(mod.m.device, Write(c.name, c.bytes).c_str(), 0), nullptr);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrOpenFile);
  }
  // A missing file and a directory path both fail the same way.
  EXPECT_EQ(devnet::StartUpgrade(mod62.m.device, (dir.path() / "missing").c_str(), 0), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrOpenFile);
  EXPECT_EQ(devnet::StartUpgrade(mod62.m.device, dir.path().c_str(), 0), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrOpenFile);
  // 1001 bytes against a 1000-byte limit is refused before any request.
  devnet::upgradeTuning().maxImageBytes = 1000;
  EXPECT_EQ(devnet::StartUpgrade(mod61.m.device, Write("61-big", Dev61Image(1001)).c_str(), 0), nullptr);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrOpenFile);
  EXPECT_TRUE(mod61.m.module->Requests().empty());
  EXPECT_TRUE(mod62.m.module->Requests().empty());
  // The largest table that fits one announcement is taken.
  devnet::upgradeTuning().maxImageBytes = 128u << 20;
  mod62.upkeep.SetFinishReply(false);
  // 145 entries make 21 + 28*145 = 4081 bytes, which still fits one announcement and is accepted.
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod62.m.device, Write("62-145", PartImage(std::vector<int32_t>(145, 1))).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(devnet::StopUpgrade(mod62.m.device, h, 0), 1);
}

// A Dev61 announcement reply of four zero bytes gives block size 0. A 3-byte reply has the wrong
// length. Both set kErrPacketSize, keep no handle, and close the upload connection again.
TEST_F(FirmwareUpgradeTest, StartRefusals) {
  // A block size of 0, or an announcement reply of another length.
  for (const std::vector<uint8_t>& reply : {std::vector<uint8_t>{0, 0, 0, 0}, std::vector<uint8_t>{0, 16, 0}}) {
    ModuleDevice m(ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    m.Answer(12, 5, reply);
    EXPECT_EQ(devnet::StartUpgrade(m.device, Write("fw61.bin", Dev61Image(5000)).c_str(), 0), nullptr);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    EXPECT_EQ(devnet::GetHandleCount(m.device, devnet::kHandleUpgrade), 0);
    EXPECT_TRUE(m.module->WaitForConnections(modsim::ConnectionRole::Unknown, 1, 2000));  // closed again
  }
  {  // an announcement the device refuses
    ModuleDevice m(ModuleFamily::Dev62);
    ASSERT_TRUE(m.ok());
    // The device refuses the announcement, and its code 9 becomes the last error.
    m.Answer(7, 15, {}, 1, 9);
    EXPECT_EQ(devnet::StartUpgrade(m.device, Write("fw62.bin", PartImage({10})).c_str(), 0), nullptr);
    EXPECT_EQ(devnet::GetLastError(), 9);
  }
  {  // one upgrade per device; foreign handles
    Module mod(ModuleFamily::Dev62);
    ASSERT_TRUE(mod.m.ok());
    mod.upkeep.SetFinishReply(false);
    devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw62.bin", PartImage({10})).c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mod.m.module->WaitForRequests(7, 23, 1, 5000));
    // A second upload on the same device is refused with kErrHandleCountMax before a second
    // announcement is sent.
    EXPECT_EQ(devnet::StartUpgrade(mod.m.device, Write("fw62b.bin", PartImage({10})).c_str(), 0), nullptr);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrHandleCountMax);
    EXPECT_EQ(mod.m.Received(7, 15).size(), 1u);
    // A handle not in the device's list is refused by both calls with kErrIllegalHandle, and
    // stopping it with 1 sends no stop request.
    devnet::UpgradeHandle foreign;
    int p = 0, s = 0;
    EXPECT_EQ(devnet::GetUpgradeProgress(mod.m.device, &foreign, &p, &s), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
    EXPECT_EQ(devnet::StopUpgrade(mod.m.device, &foreign, 1), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalHandle);
    EXPECT_EQ(mod.m.Received(7, 25).size(), 0u);
    EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
  }
}

// After the first block's four packets, Logout and ConnectCut both empty the upgrade handle list.
// Only Logout sends the stop request (12, 7).
TEST_F(FirmwareUpgradeTest, LogoutStopsTheUploadWithTheStopCommandAndACutWithout) {
  for (bool logout : {true, false}) {
    Module mod(ModuleFamily::Dev61);
    ASSERT_TRUE(mod.m.ok());
    mod.upkeep.WithholdAcks(1000);
    devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw61.bin", Dev61Image(10000)).c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mod.upkeep.WaitForDataPackets(4, 5000));
    if (logout)
      devnet::Logout(mod.m.device, 1);
    else
      devnet::ConnectCut(mod.m.device);
    EXPECT_EQ(mod.m.device->handleLists[devnet::kHandleUpgrade], nullptr);
    EXPECT_EQ(mod.m.Received(12, 7).size(), logout ? 1u : 0u);
  }
}

// Ten 5 s acknowledgement waits would outlast the 20 s wait, so ending in time shows the closed
// connection was noticed.
TEST_F(FirmwareUpgradeTest, ALostUploadConnectionEndsTheWorkerWithoutWaitingItOut) {
  devnet::upgradeTuning().ackTimeoutMs = 5000;  // ten of these would outlast the test's deadline
  {  // Dev61: a closed connection while an acknowledgement is awaited fails the upload at once.
    Module mod(ModuleFamily::Dev61);
    ASSERT_TRUE(mod.m.ok());
    mod.upkeep.WithholdAcks(1000);
    devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw61.bin", Dev61Image(10000)).c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForState(h, 3), 3);
    mod.m.module->CloseConnections(modsim::ConnectionRole::Unknown);
    EXPECT_EQ(WaitForState(h, 4), 4);
    EXPECT_TRUE(WaitForWorkerEnd(h));
    EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
  }
  {  // Dev62: the device closes while the finish is awaited (it may be restarting into the new
     // image): the worker ends instead of spinning on the dead connection, and state 3 stays.
    Module mod(ModuleFamily::Dev62);
    ASSERT_TRUE(mod.m.ok());
    mod.upkeep.SetFinishReply(false);
    devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw62.bin", PartImage({100})).c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(mod.m.module->WaitForRequests(7, 23, 1, 5000));
    mod.m.module->CloseConnections(modsim::ConnectionRole::Unknown);
    EXPECT_TRUE(WaitForWorkerEnd(h));
    EXPECT_EQ(h->state.load(), 3);
    EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
  }
}

// A finish answered with result 4 ends the worker in state 5. In state 5, progress reports 5
// without asking the device.
TEST_F(FirmwareUpgradeTest, ARefusedFinishFailsTheUpload) {
  Module mod(ModuleFamily::Dev81);
  ASSERT_TRUE(mod.m.ok());
  mod.upkeep.SetFinishResult(4);
  devnet::UpgradeHandle* h = devnet::StartUpgrade(mod.m.device, Write("fw81.bin", PartImage({10})).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(WaitForWorkerEnd(h));
  EXPECT_EQ(h->state.load(), 5);
  int p = 0, s = 0;
  ASSERT_EQ(devnet::GetUpgradeProgress(mod.m.device, h, &p, &s), 1);
  EXPECT_EQ(s, 5);
  EXPECT_EQ(mod.m.Received(7, 31).size(), 0u);
  EXPECT_EQ(devnet::StopUpgrade(mod.m.device, h, 0), 1);
}

}  // namespace
