// Configuration export and import, in memory and through files, against the simulated module.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "DEV_Net_SDK/ConfigTransfer.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/first/FirstFamilyMaintenance.h"

namespace {

using devnet_test::ModuleDevice;
using modsim::ModuleFamily;

// Byte i is the low 8 bits of i*31 + i/256. Because 31 is odd, any 256 consecutive positions hold
// different values, and the i/256 term shifts the pattern every 256 bytes. A chunk that is
// shifted, repeated or misplaced therefore shows up as a mismatch; for example, i=1 gives 31 and
// i=256 gives 7937, whose low byte is 1.
std::vector<uint8_t> Blob(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + i / 256);
  return b;
}

// Gives the four bytes devnet::WriteLe32 writes for v. Size packets, both sent and echoed, are
// compared against this form.
std::vector<uint8_t> Le32(uint32_t v) {
  std::vector<uint8_t> p(4);
  devnet::WriteLe32(p.data(), v);
  return p;
}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector, because
// the stream iterator starts at its end.
std::vector<uint8_t> FileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Creates or truncates the file and writes the bytes unchanged. An empty vector leaves an empty
// file.
void WriteFile(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A device against a module whose upkeep side exports `blob`.
struct Module {
  // upkeep is declared before m, so it is built before m starts and can receive the handler's
  // calls. It is also destroyed after m, so no packet reaches a destroyed upkeep; reordering the
  // two fields would break both guarantees.
  Module(ModuleFamily family, std::vector<uint8_t> blob, size_t chunk = 4096)
      : upkeep(Options(family, std::move(blob), chunk)),
        m(family, [this](int fd, std::mutex& w, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
          return upkeep.Handle(fd, w, q, stop);
        }) {}
  // chunk is the size of each export reply the simulated module sends. With the default 4096, a
  // 5000-byte blob goes out as 4096 + 904.
  static modsim::FirstFamilyMaintenance::Options Options(ModuleFamily family, std::vector<uint8_t> blob, size_t chunk) {
    modsim::FirstFamilyMaintenance::Options o;
    o.family = family;
    o.exportBlob = std::move(blob);
    o.exportChunk = chunk;
    return o;
  }
  // The simulated upkeep side. It serves the export blob and records imports, which the checks
  // read back through Imported() and ImportsCompleted().
  modsim::FirstFamilyMaintenance upkeep;
  // The SDK device connected to the module. Received(cls, sub) lists the packets the module got
  // with that class and subclass.
  ModuleDevice m;
};

struct ConfigTransferTest : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    // Every case gets a two-second reply wait, well above the fast settings. Cases that want a
    // time-out lower it themselves.
    devnet::sdkSettings().replyTimeoutMs = 2000;
  }
  void TearDown() override {
    devnet_test::UseFastSdkSettings();
    // configTuning() is shared across cases, and some cases lower the cap. Restoring it to 64 MiB
    // (64 << 20) keeps later cases from seeing the lowered value.
    devnet::configTuning().maxConfigBytes = 64u << 20;
  }
};

// Each case lists the data packet sizes expected after the size packet: data goes out in pieces of
// at most 1024 bytes, so 2049 splits into 1024 + 1024 + 1. Size 0 still sends one empty data
// packet.
TEST_F(ConfigTransferTest, ImportSendsTheSizeThenKilobytePacketsAndAwaitsTheLast) {
  struct Case {
    uint32_t size;
    std::vector<size_t> packets;  // after the 4-byte size packet
  };
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {2048, {1024, 1024}}, {2049, {1024, 1024, 1}},
  };
  for (ModuleFamily family : {ModuleFamily::Dev61, ModuleFamily::Dev62}) {
    // Import packets use class 12, subclass 13 on Dev61 and class 7, subclass 29 on Dev62.
    const uint8_t cls = family == ModuleFamily::Dev61 ? 12 : 7;
    const uint8_t sub = family == ModuleFamily::Dev61 ? 13 : 29;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "size " << c.size);
      // A fresh module for each case keeps Received() and ImportsCompleted() limited to this one
      // import.
      Module mod(family, {});
      ASSERT_TRUE(mod.m.ok());
      const std::vector<uint8_t> blob = Blob(c.size);
      ASSERT_EQ(devnet::ImportConfig(mod.m.device, blob.data(), c.size), 1);
      auto sent = mod.m.Received(cls, sub);
      // The expected count is one size packet plus the listed data packets, so six cases give
      // counts from 2 to 4.
      ASSERT_EQ(sent.size(), c.packets.size() + 1);
      EXPECT_EQ(sent[0].payload, Le32(c.size));
      // Only the size packet carries continuation 1; every data packet, including the last,
      // carries 0.
      EXPECT_EQ(sent[0].continuation, 1);
      for (size_t i = 0; i < c.packets.size(); ++i) {
        EXPECT_EQ(sent[i + 1].payload.size(), c.packets[i]);
        EXPECT_EQ(sent[i + 1].continuation, 0);
      }
      EXPECT_EQ(mod.upkeep.Imported(), blob);
      EXPECT_EQ(mod.upkeep.ImportsCompleted(), 1);
    }
  }
}

TEST_F(ConfigTransferTest, ImportIsOnAConnectionOfItsOwnAndReportsARefusal) {
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  // The scripted refusal carries the code 6, which must come back unchanged from GetLastError.
  m.Answer(7, 29, {}, -1, 6);
  const std::vector<uint8_t> blob = Blob(1500);
  EXPECT_EQ(devnet::ImportConfig(m.device, blob.data(), 1500), 0);
  EXPECT_EQ(devnet::GetLastError(), 6);
  // Waits until the extra connection the import opened has closed again after the refusal.
  EXPECT_TRUE(m.module->WaitForConnections(modsim::ConnectionRole::Unknown, 1, 2000));  // closed again
  // Nothing goes on the command connection.
  EXPECT_EQ(devnet::ImportConfig(m.device, nullptr, 3), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
}

TEST_F(ConfigTransferTest, Dev61ExportEchoesEachReplyAndStopsAtTheTotal) {
  const std::vector<uint8_t> blob = Blob(5000);
  Module mod(ModuleFamily::Dev61, blob);
  ASSERT_TRUE(mod.m.ok());
  // The 0xEE fill lets a write past the 5000 exported bytes show at buffer[5000].
  std::vector<uint8_t> buffer(6000, 0xEE);
  uint32_t length = 0;
  ASSERT_EQ(devnet::ExportConfig(mod.m.device, buffer.data(), 6000, &length), 1);
  EXPECT_EQ(length, 5000u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5000), blob);
  EXPECT_EQ(buffer[5000], 0xEE);
  // The module should see three packets: an empty request with continuation 1, the echoed size
  // reply, and the echoed 4096-byte reply. The remaining 904 bytes (5000 - 4096) reach the total,
  // so that reply is not echoed.
  auto sent = mod.m.Received(12, 15);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].payload.empty());
  EXPECT_EQ(sent[0].continuation, 1);
  EXPECT_EQ(sent[1].payload, Le32(5000));
  EXPECT_EQ(sent[1].continuation, 0);
  EXPECT_EQ(sent[2].payload, std::vector<uint8_t>(blob.begin(), blob.begin() + 4096));
}

TEST_F(ConfigTransferTest, Dev61ExportRefusals) {
  {  // more than the capacity: the total is given out
    // The announced total of 5000 is one byte over the capacity of 4999. The call fails, but
    // length still receives 5000, so the caller learns the buffer size it needs. Only the opening
    // request was sent.
    Module mod(ModuleFamily::Dev61, Blob(5000));
    ASSERT_TRUE(mod.m.ok());
    std::vector<uint8_t> buffer(4999);
    uint32_t length = 0;
    EXPECT_EQ(devnet::ExportConfig(mod.m.device, buffer.data(), 4999, &length), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(mod.m.Received(12, 15).size(), 1u);
  }
  {  // a first reply that is not 4 bytes
    ModuleDevice m(ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    // The size reply must be exactly four bytes; three bytes gives kErrPacketSize.
    m.Answer(12, 15, {1, 0, 0});
    uint8_t buffer[16];
    uint32_t length = 0;
    EXPECT_EQ(devnet::ExportConfig(m.device, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  }
  {  // the device sends more than it announced: nothing past the total is stored
    ModuleDevice m(ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    // 10 bytes are announced, then 6 + 6 = 12 arrive. The second reply would pass the total, so it
    // is refused whole: buffer[6] keeps its fill and nothing from that reply is stored.
    m.Answer(12, 15, Le32(10));
    m.Answer(12, 15, Blob(6));
    m.Answer(12, 15, Blob(6));
    std::vector<uint8_t> buffer(100, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(devnet::ExportConfig(m.device, buffer.data(), 100, &length), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
    EXPECT_EQ(buffer[6], 0xEE);
  }
  {  // an empty reply that does not end the transfer
    ModuleDevice m(ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    m.Answer(12, 15, Le32(10));
    // An empty data reply while the transfer is still short of its 10 bytes counts as a size
    // error.
    m.Answer(12, 15, {}, -1);
    uint8_t buffer[16];
    uint32_t length = 0;
    EXPECT_EQ(devnet::ExportConfig(m.device, buffer, sizeof buffer, &length), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  }
}

TEST_F(ConfigTransferTest, AnExportThatFailsPartWayIsNotReportedComplete) {
  // A short wait lets the silent part end quickly; SetUp restores the wait for the next case.
  devnet::sdkSettings().replyTimeoutMs = 200;
  for (ModuleFamily family : {ModuleFamily::Dev61, ModuleFamily::Dev62}) {
    ModuleDevice m(family);
    ASSERT_TRUE(m.ok());
    const bool dev61 = family == ModuleFamily::Dev61;
    // Dev61 gets only its size reply. Dev62 gets a 100-byte reply that is not marked last.
    m.Answer(dev61 ? 12 : 7, dev61 ? 15 : 27, dev61 ? Le32(5000) : Blob(100));  // continuation 0
    modsim::ScriptedReply silent;
    silent.cls = dev61 ? 12 : 7;
    silent.sub = 15;
    silent.drop = true;
    // The drop script is installed for Dev61 only, so the echo of its size reply gets no answer.
    // Both families must then fail with kErrRecvTimeout rather than report the part already
    // received.
    if (dev61) m.module->Script(silent);
    std::vector<uint8_t> buffer(6000);
    uint32_t length = 0;
    EXPECT_EQ(devnet::ExportConfig(m.device, buffer.data(), 6000, &length), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrRecvTimeout);
  }
}

TEST_F(ConfigTransferTest, Dev62ExportGathersRepliesUpToTheLastOne) {
  {  // one reply with continuation 1: nothing more is received
    // 300 bytes fit in one 4096-byte chunk, so a single request marked with continuation 1 is the
    // only one sent.
    const std::vector<uint8_t> blob = Blob(300);
    Module mod(ModuleFamily::Dev62, blob);
    ASSERT_TRUE(mod.m.ok());
    std::vector<uint8_t> buffer(4096);
    uint32_t length = 0;
    ASSERT_EQ(devnet::ExportConfig(mod.m.device, buffer.data(), 4096, &length), 1);
    EXPECT_EQ(length, 300u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 300), blob);
    ASSERT_EQ(mod.m.Received(7, 27).size(), 1u);
    EXPECT_EQ(mod.m.Received(7, 27)[0].continuation, 1);
  }
  {  // several replies
    const std::vector<uint8_t> blob = Blob(10000);
    // Dev81 goes through the same gathering path. With chunk 3000, the 10000 bytes arrive as 3000
    // + 3000 + 3000 + 1000 and exactly fill the buffer.
    Module mod(ModuleFamily::Dev81, blob, 3000);
    ASSERT_TRUE(mod.m.ok());
    std::vector<uint8_t> buffer(10000);
    uint32_t length = 0;
    ASSERT_EQ(devnet::ExportConfig(mod.m.device, buffer.data(), 10000, &length), 1);
    EXPECT_EQ(length, 10000u);
    EXPECT_EQ(buffer, blob);
  }
  {  // beyond the capacity
    // One byte short of the 10000 gathered. Here the error is kErrPacketSize, unlike the
    // kErrIllegalParameter of Dev61's capacity refusal.
    Module mod(ModuleFamily::Dev62, Blob(10000), 3000);
    ASSERT_TRUE(mod.m.ok());
    std::vector<uint8_t> buffer(9999);
    uint32_t length = 0;
    EXPECT_EQ(devnet::ExportConfig(mod.m.device, buffer.data(), 9999, &length), 0);
    EXPECT_EQ(devnet::GetLastError(), devnet::kErrPacketSize);
  }
}

TEST_F(ConfigTransferTest, ExportFileHoldsTheBlobAndAFailedOneLeavesTheOldFile) {
  skyhop_test::TempDir dir;
  for (ModuleFamily family : {ModuleFamily::Dev61, ModuleFamily::Dev62}) {
    const std::vector<uint8_t> blob = Blob(9000);
    Module mod(family, blob);
    ASSERT_TRUE(mod.m.ok());
    const auto path = dir.path() / (family == ModuleFamily::Dev61 ? "61.cfg" : "62.cfg");
    // A stale 3-byte file must be replaced by the full 9000-byte blob.
    WriteFile(path, {1, 2, 3});
    ASSERT_EQ(devnet::ExportConfigFile(mod.m.device, path.c_str()), 1);
    EXPECT_EQ(FileBytes(path), blob);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared, and they must be owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // A failed export: the earlier file stays as it was, and no temporary file is left.
  devnet::sdkSettings().replyTimeoutMs = 200;
  ModuleDevice m(ModuleFamily::Dev62);
  ASSERT_TRUE(m.ok());
  // The first reply is not marked last and nothing follows, so the file export times out.
  m.Answer(7, 27, Blob(100));  // continuation 0, then silence
  const auto kept = dir.path() / "kept.cfg";
  WriteFile(kept, {9, 9});
  EXPECT_EQ(devnet::ExportConfigFile(m.device, kept.c_str()), 0);
  EXPECT_EQ(FileBytes(kept), (std::vector<uint8_t>{9, 9}));
  size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  // 61.cfg, 62.cfg and kept.cfg make three files; a fourth would be a left-over temporary file.
  EXPECT_EQ(files, 3u);
}

TEST_F(ConfigTransferTest, ExportFileRefusals) {
  skyhop_test::TempDir dir;
  Module mod(ModuleFamily::Dev61, Blob(5000));
  ASSERT_TRUE(mod.m.ok());
  // The parent directory does not exist, so the export is refused before the module is asked.
  const auto missingDir = dir.path() / "no" / "such.cfg";
  EXPECT_EQ(devnet::ExportConfigFile(mod.m.device, missingDir.c_str()), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  // TearDown restores the cap afterwards. The announced 5000 exceeds 4999, so the export is
  // refused and the file is never created.
  devnet::configTuning().maxConfigBytes = 4999;  // the device announces more than a file may hold
  const auto path = dir.path() / "big.cfg";
  EXPECT_EQ(devnet::ExportConfigFile(mod.m.device, path.c_str()), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigTransferTest, ImportFileIsReadWhole) {
  skyhop_test::TempDir dir;
  Module mod(ModuleFamily::Dev62, {});
  ASSERT_TRUE(mod.m.ok());
  const std::vector<uint8_t> blob = Blob(3000);
  const auto good = dir.path() / "good.cfg";
  WriteFile(good, blob);
  ASSERT_EQ(devnet::ImportConfigFile(mod.m.device, good.c_str()), 1);
  EXPECT_EQ(mod.upkeep.Imported(), blob);

  // An empty file is imported as an empty blob: the size packet {0}, then an empty last packet.
  const auto empty = dir.path() / "empty.cfg";
  WriteFile(empty, {});
  ASSERT_EQ(devnet::ImportConfigFile(mod.m.device, empty.c_str()), 1);
  auto sent = mod.m.Received(7, 29);
  ASSERT_EQ(sent.size(), 4u + 2u);  // after the good file's size packet and its three data packets
  EXPECT_EQ(sent[4].payload, Le32(0));
  EXPECT_EQ(sent[4].continuation, 1);
  EXPECT_TRUE(sent[5].payload.empty());
  EXPECT_EQ(sent[5].continuation, 0);
  EXPECT_TRUE(mod.upkeep.Imported().empty());
  EXPECT_EQ(mod.upkeep.ImportsCompleted(), 2);

  const auto fifo = dir.path() / "fifo";
  // A FIFO with no writer checks that the import refuses such a path instead of blocking on it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // One byte under good.cfg's 3000 bytes, so that file must now be refused as too large.
  devnet::configTuning().maxConfigBytes = 2999;
  struct Case {
    std::filesystem::path path;
    int error;
  };
  const Case cases[] = {
      {dir.path() / "missing.cfg", devnet::kErrIllegalParameter},
      {dir.path(), devnet::kErrIllegalParameter},  // a directory
      {fifo, devnet::kErrOpenFile},  // not read (and no wait for a writer)
      {good, devnet::kErrOpenFile},  // larger than allowed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(devnet::ImportConfigFile(mod.m.device, c.path.c_str()), 0);
    EXPECT_EQ(devnet::GetLastError(), c.error);
  }
  // None of the refused paths may have sent a packet.
  EXPECT_EQ(mod.m.Received(7, 29).size(), 4u + 2u);  // only the good and the empty file's packets
}

}  // namespace
