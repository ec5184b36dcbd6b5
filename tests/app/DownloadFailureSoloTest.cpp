// Why a card download failed, for each cause: on the download panel and in its `shown:` line,
// through the card list's download button, the real download thread and a module on loopback.
// A full disk is made by the process's file-size limit (EFBIG), so these tests run alone in their
// process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/DownloadTempFile.h"
#include "app/Endpoints.h"
#include "app/KZ58Control.h"
#include "app/KZDecode.h"
#include "app/MainViewController.h"
#include "app/TalvoClient.h"
#include "platform/NavigationController.h"
#include "platform/NoReplaceRename.h"
#include "platform/TableViewCell.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/CardScreensFixture.h"
#include "tests/app/ScriptedServer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogLines.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

namespace fs = std::filesystem;
using skyhop::MainViewController;
using skyhop_test::ScriptedServer;

// Below the card file: its third chunk meets the limit.
constexpr rlim_t kFileSizeLimit = 64 * 1024;
// 200000 bytes in 30000-byte chunks is seven chunks, the last one 20000; after two chunks 60000
// bytes are written, and the third brings the file to 90000.
constexpr size_t kFileBytes = 200000, kChunkBytes = 30000;

// One value per failure case in the table below; the switch and the if-chains in the test pick
// each case's setup from it.
enum class Cause {
  DiskFull,
  TempHeld,
  NoModule,
  ConnectionLost,
  ModuleSilent,
  NoSuchRecording,
  Malformed,
  CameShort,
  NoFreeName,
  UnusableName,
  CancelledByDone,
};

struct Case {
  const char* name;
  Cause cause;
  std::string reason;  // after "Download failed: "; empty: nothing shown (the panel is closed)
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string fileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The card screens (4-inch layout), their card list holding one recording.
class DownloadFailure : public skyhop_test::CardScreensFixture {
 protected:
  platform::Button* downloadButton() { return rowButton(0, 3); }
};

}  // namespace

TEST_F(DownloadFailure, ThePanelSaysWhyADownloadFailed) {
  const Case cases[] = {
      {"the disk full (the file-size limit)", Cause::DiskFull, std::strerror(EFBIG)},
      {"another download holds the temporary file", Cause::TempHeld,
       "another download is writing the temporary file"},
      {"no module within the limit", Cause::NoModule, "no connection to the module"},
      {"the module goes away mid-file", Cause::ConnectionLost, "the connection to the module was lost"},
      {"the module falls silent mid-file", Cause::ModuleSilent, "the module stopped answering"},
      {"the card has no such recording", Cause::NoSuchRecording, "the module does not have this recording"},
      {"a reply with a wrong head", Cause::Malformed, "the module sent a malformed reply"},
      {"fewer bytes than announced", Cause::CameShort,
       "the file came short (" + std::to_string(kFileBytes) + " of " + std::to_string(kFileBytes + 1000) + " bytes)"},
      {"every name taken", Cause::NoFreeName, "no free name for x.mp4"},
      {"a name that leaves the folder, refused", Cause::UnusableName, "the recording's name cannot be used"},
      {"cancelled by Done", Cause::CancelledByDone, ""},
  };
  const modsim::Bytes file(kFileBytes, 'f');
  const std::string otherBytes = "the other download's bytes";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    skyhop_test::LogLines log;
    // The timeouts are shared by every case, so each case sets them again; the silent module gets
    // 300 ms so the silence is noticed well inside the 10 s wait.
    skyhop::talvo_timeouts().receiveMs = c.cause == Cause::ModuleSilent ? 300 : 1500;
    modsim::SecondModule::Options o;
    o.cardFiles["/mnt/sd/rec/x.mp4"] = file;
    o.downloadChunk = kChunkBytes;
    std::string rowPath = "/mnt/sd/rec/x.mp4", rowName = "x.mp4";
    std::unique_ptr<ScriptedServer> server;
    switch (c.cause) {
      case Cause::ConnectionLost:
      case Cause::ModuleSilent:
      // Holding the module after one chunk keeps the download mid-file, where the test can drop
      // the module or press Done.
      case Cause::CancelledByDone: o.downloadHoldAfterChunks = 1; break;
      case Cause::NoSuchRecording: o.cardFiles.clear(); break;
      // Announces 201000 bytes but sends 200000, which gives the expected reason "200000 of 201000
      // bytes".
      case Cause::CameShort: o.downloadAnnouncedSize = static_cast<int64_t>(kFileBytes + 1000); break;
      case Cause::UnusableName:
        rowPath = "/mnt/sd/rec/..";
        rowName = "..";
        break;
      case Cause::Malformed:
        // Stands in for the module: it answers the first message of type 18 with two download
        // packets and then a header of another type, then keeps reading until the test stops it or
        // the client closes.
        server = std::make_unique<ScriptedServer>([](int fd, ScriptedServer& self) {
          auto m = ScriptedServer::readMsg(fd);
          if (!m.ok || m.type != 18) return;
          ScriptedServer::write(fd, ScriptedServer::downloadPacket(1, {}, 150));
          ScriptedServer::write(fd, ScriptedServer::downloadPacket(2, std::vector<uint8_t>(100, 'a'), 150));
          ScriptedServer::write(fd, ScriptedServer::header(0x106, 0, 0, "talvo_xxx"));
          while (!self.stopping.load()) {
            auto more = ScriptedServer::readMsg(fd);
            if (!more.ok && more.head.empty()) return;  // the client left
          }
        });
        break;
      default: break;
    }
    if (server) {
      skyhop::endpoints().secondFamilyStreamPort = server->port();
    } else {
      ASSERT_NO_FATAL_FAILURE(startModule(o));
    }
    if (c.cause == Cause::NoModule) module.reset();  // gone, its port refuses
    makeScreen();
    // Lets a module that cannot be reached fail after 300 ms instead of the default limit.
    control->setDownloadNoConnectionLimitMs(300);
    showCardListOf(rowPath, rowName);
    const fs::path dir = documents() / "Video" / "Download";
    const fs::path tmp = dir / "tmpfile.tmp", local = dir / "x.mp4";
    ASSERT_TRUE(fs::is_directory(dir));

    skyhop::DownloadTempFile other;  // another download, as another instance on this home has it
    std::optional<skyhop_test::FileSizeLimit> sizeLimit;
    // Each cause that needs the disk prepared sets it up only now, after the screen is built, so
    // building it is not affected; the size limit in particular applies to the whole process.
    if (c.cause == Cause::TempHeld) {
      ASSERT_TRUE(other.Open(tmp.string()));
      ASSERT_TRUE(other.Write(reinterpret_cast<const uint8_t*>(otherBytes.data()), otherBytes.size()));
    } else if (c.cause == Cause::NoFreeName) {
      // Fills every candidate name from 0 to kMaxNameSuffix, so no free name is left for x.mp4.
      for (int n = 0; n <= platform::kMaxNameSuffix; ++n)
        std::ofstream(platform::free_name_candidate(local.string(), n)) << "taken";
    } else if (c.cause == Cause::DiskFull) {
      sizeLimit.emplace(kFileSizeLimit);
    }

    mvc->Download(downloadButton());
    // The module is dropped, or Done pressed, only once progress shows and the temporary file
    // exists, so the failure happens mid-file.
    if (c.cause == Cause::ConnectionLost || c.cause == Cause::CancelledByDone) {
      ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return mvc->sliderDownload->value() > 0; }, 5000));
      ASSERT_TRUE(fs::exists(tmp));
      if (c.cause == Cause::ConnectionLost) module.reset();
      else ASSERT_TRUE(drv->press(mvc->btnDownloadDone.get()));
    }
    const std::string failed = "Download failed";
    // The download has ended once its thread has stopped and, where a reason is expected, the
    // label starts with "Download failed" (rfind at 0 tests the prefix); a cancel only needs the
    // thread to stop.
    const bool ended = platform::TestDriver::pumpUntil(
        [&] {
          return !control->downloadThreadRunning() &&
                 (c.reason.empty() || mvc->lblDownloadStatus->text().rfind(failed, 0) == 0);
        },
        10000);
    // Runs the UI updates still queued by the thread before anything is checked.
    platform::MainQueue::drain();
    // Lifted before anything is checked or reported: a report to a file must not meet the limit.
    sizeLimit.reset();
    ASSERT_TRUE(ended) << mvc->lblDownloadStatus->text();

    if (c.reason.empty()) {
      EXPECT_TRUE(mvc->viewDownload->hidden());
      EXPECT_FALSE(log.Has("shown:"));
    } else {
      const std::string text = failed + ": " + c.reason;
      EXPECT_EQ(mvc->lblDownloadStatus->text(), text);
      EXPECT_FALSE(mvc->viewDownload->hidden());
      // Exactly one "shown:" line in all, and it names the row and gives the full text.
      EXPECT_EQ(log.Count("shown: "), 1);
      EXPECT_EQ(log.Count("shown: " + rowName + ": " + text), 1);
      // Whole on the panel's lines.
      std::string whole;
      // Joining the wrapped lines with single spaces must give the full text back, so the panel
      // drops none of it.
      for (const std::string& line : mvc->lblDownloadStatus->lines()) whole += (whole.empty() ? "" : " ") + line;
      EXPECT_EQ(whole, text);
    }
    // Nothing of the failed download is left; what others wrote stays as it was.
    if (c.cause == Cause::TempHeld) {
      // The other download's temporary file is left with its own bytes.
      EXPECT_EQ(fileText(tmp), otherBytes);
    } else {
      EXPECT_FALSE(fs::exists(tmp));
    }
    if (c.cause == Cause::NoFreeName) {
      EXPECT_EQ(fileText(local), "taken");
      EXPECT_EQ(fileText(platform::free_name_candidate(local.string(), platform::kMaxNameSuffix)), "taken");
    } else {
      EXPECT_FALSE(fs::exists(local));
    }

    // Each case tears down its screen, module, server, temporary file and folder so the next case
    // starts clean; remove_all takes an error_code so a missing folder does not throw.
    TearDownScreen();
    module.reset();
    server.reset();
    other.Remove();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}
