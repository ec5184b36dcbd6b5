/*
 * Start-up of the main controller and the loading of stored settings, each test against a fresh,
 * empty store in a temporary home. The fixture moves the home and reopens the standard defaults
 * before every test, and puts non-default values into some process-wide settings so that start-up
 * has to write them itself. The tests cover the first launch's values, how stored trims are taken
 * and bounded, the drawn-path grant on a second-family connection, the download directory and its
 * leftover temporary file (kept while another process holds it locked), the sender rebind, and
 * saving a recording to the album.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/MainViewController.h"
#include "app/Settings.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

using skyhop::MainViewController;
using platform::UserDefaults;

namespace {

class Startup : public testing::Test {
 protected:
  void SetUp() override {
    // The home moves first, so the standard store reopened next lies under this test's temporary
    // directory and not under one a previous test used.
    platform::Paths::setHome(tmp.str());  // a fresh, empty store
    UserDefaults::reopenStandardForTests();
    // Values a previous run may have left in the process-wide copies.
    skyhop::g_speedLevel = 1;
    skyhop::g_landscapeBoth = 0;
    skyhop::g_rudderTrim = 9;
  }
  // Each test gets its own directory, which holds the store, the documents and the album.
  skyhop_test::TempDir tmp;
};

}  // namespace

TEST_F(Startup, FirstLaunchWithAnEmptyStore) {
  MainViewController mvc;
  mvc.view();  // loads the view, then runs the start-up
  EXPECT_EQ(mvc.view_state.load(), skyhop::kViewLogo);
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectNone);
  EXPECT_TRUE(mvc.controlFlag.load());
  EXPECT_TRUE(mvc.manageThreadRunning());
  EXPECT_NE(mvc.h264_queue, nullptr);
  EXPECT_EQ(skyhop::g_permission.load(), 0);  // no drawn path until a grant
  EXPECT_EQ(skyhop::g_highLimited.load(), 0);
  EXPECT_EQ(skyhop::g_trimSave.load(), 0);
  EXPECT_EQ(skyhop::g_rightHand.load(), 0);
  EXPECT_EQ(skyhop::g_previewMode.load(), 0);
  EXPECT_EQ(skyhop::g_rudderTrim.load(), 0);
  EXPECT_EQ(skyhop::g_aileronTrim.load(), 0);
  EXPECT_EQ(skyhop::g_elevatorTrim.load(), 0);
  // Checked against the fixture's 1 and 0: the 3 and 1 here can only come from start-up.
  EXPECT_EQ(skyhop::g_speedLevel.load(), 3);
  EXPECT_EQ(skyhop::g_landscapeBoth.load(), 1);
  EXPECT_EQ(mvc.save_framerate.load(), 15);
  EXPECT_TRUE(mvc.snap_finished.load() && mvc.record_finished.load() && mvc.card_record_finished.load());
  EXPECT_EQ(mvc.control.flightPathLeftRightValue.load(), 128);
  EXPECT_EQ(mvc.control.flightPathForwardBackValue.load(), 128);
}

TEST_F(Startup, StoredTrimsOnlyWithTheSaveFlagAndWithinTheirRange) {
  struct Case {
    int saveFlag, rudder, aileron, elevator;
    int expRudder, expAileron, expElevator;
  };
  // With the save flag at 0 the stored 10, -20 and 30 are ignored and every trim stays 0. With it
  // at 1 they are taken as they are. Out of range, 480 is cut to 48 and -1000 to -48, while 48 is
  // already at the edge and stays.
  const Case cases[] = {
      {0, 10, -20, 30, 0, 0, 0},
      {1, 10, -20, 30, 10, -20, 30},
      {1, 480, -1000, 48, 48, -48, 48},  // a damaged store stays inside the bars
  };
  for (const Case& c : cases) {
    UserDefaults::standard().setInteger(c.saveFlag, skyhop::kTrimSaveFlagKey);
    UserDefaults::standard().setInteger(c.rudder, skyhop::kRudderTrimValueKey);
    UserDefaults::standard().setInteger(c.aileron, skyhop::kAileronTrimValueKey);
    UserDefaults::standard().setInteger(c.elevator, skyhop::kElevatorTrimValueKey);
    // These two flags are stored as 1 in every case and load whatever the save flag is.
    UserDefaults::standard().setInteger(1, skyhop::kRightHandFlagKey);
    UserDefaults::standard().setInteger(1, skyhop::kHighLimitedFlagKey);
    // Every case writes all four trim keys before loading, so no case sees a value left by the one
    // before.
    skyhop::loadSettings();
    EXPECT_EQ(skyhop::g_trimSave.load(), c.saveFlag);
    EXPECT_EQ(skyhop::g_rudderTrim.load(), c.expRudder);
    EXPECT_EQ(skyhop::g_aileronTrim.load(), c.expAileron);
    EXPECT_EQ(skyhop::g_elevatorTrim.load(), c.expElevator);
    EXPECT_EQ(skyhop::g_rightHand.load(), 1);
    EXPECT_EQ(skyhop::g_highLimited.load(), 1);
  }
}

TEST_F(Startup, ASecondFamilyConnectionGrantsTheDrawnPathOnce) {
  MainViewController mvc;
  // Starting from 0 means the 1 checked afterwards was set by the connection.
  skyhop::g_permission = 0;
  mvc.DidConnectSuccess();
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectSecondFamily);
  EXPECT_EQ(skyhop::g_permission.load(), 1);
  EXPECT_EQ(UserDefaults::standard().integerForKey(skyhop::kPermissionFlagKey), 1);
}

TEST_F(Startup, SaveDirectoryForCardDownloads) {
  MainViewController mvc;
  mvc.createSaveDir();
  // An exact string match, so the trailing slash is part of what is checked.
  EXPECT_EQ(mvc.RecDirPath, platform::Paths::documents().string() + "/Video/Download/");
  EXPECT_TRUE(std::filesystem::is_directory(mvc.RecDirPath));
}

TEST_F(Startup, ADownloadLeftUnfinishedIsRemovedDownloadedFilesStay) {
  const std::filesystem::path dir = platform::Paths::documents() / "Video" / "Download";
  std::filesystem::create_directories(dir);
  // A file with this name counts as a download left unfinished. The recording beside it is a
  // finished download that start-up must leave alone.
  std::ofstream(dir / "tmpfile.tmp") << "half a recording";
  std::ofstream(dir / "090000.mp4") << "a downloaded recording";
  MainViewController mvc;
  mvc.view();
  EXPECT_FALSE(std::filesystem::exists(dir / "tmpfile.tmp"));
  EXPECT_TRUE(std::filesystem::exists(dir / "090000.mp4"));
}

// Another process on this home holds its download's temporary file locked: a start leaves it; once
// that lock is gone the file is a leftover like any other.
TEST_F(Startup, ADownloadAnotherProcessIsWritingStaysAtStart) {
  const std::filesystem::path dir = platform::Paths::documents() / "Video" / "Download";
  std::filesystem::create_directories(dir);
  const std::string tmpFile = (dir / "tmpfile.tmp").string();
  std::ofstream(tmpFile) << "a download in progress";
  // A second descriptor holds an exclusive, non-blocking lock, standing for another process that
  // is still writing the file.
  const int held = ::open(tmpFile.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  {
    // The inner scope ends this controller before the file is checked.
    MainViewController mvc;
    mvc.view();
  }
  std::error_code ec;
  // Same size as written, so the file was neither removed nor emptied.
  EXPECT_EQ(std::filesystem::file_size(tmpFile, ec), std::string("a download in progress").size()) << ec.message();
  ::close(held);
  // The lock went away with the descriptor, so this start treats the file as a leftover and
  // removes it.
  MainViewController mvc;
  mvc.view();
  EXPECT_FALSE(std::filesystem::exists(tmpFile));
}

TEST_F(Startup, BecomingActiveRebindsTheSenderOnlyWhenItExists) {
  MainViewController mvc;
  mvc.initTHR();  // no camera yet: nothing
  mvc.m_iCamera = std::make_unique<camlink::iCamera>();
  mvc.initTHR();  // no sender thread: nothing
  // Neither call started the sender.
  EXPECT_FALSE(camlink::iCamera::udpToUartRunning());
}

TEST_F(Startup, RecordedVideosGoToTheAlbumAndTheOutcomeIsLogged) {
  // Marks this thread as the main thread, so the pumps below run the completions queued for it.
  platform::MainQueue::setMainThread();
  MainViewController mvc;
  const std::filesystem::path video = tmp.path() / "0907033.mp4";
  std::ofstream(video) << "not really a video";
  testing::internal::CaptureStdout();
  mvc.saveVideoToSystemGallery(video.string());
  // Waits up to 10 s for the copy to appear in the album.
  const bool done = platform::MainQueue::pumpUntil(
      [] { return !std::filesystem::is_empty(platform::Paths::album()); }, 10000);
  // The condition is never true, so this only pumps for 500 ms, which lets the completion that
  // prints the outcome run.
  platform::MainQueue::pumpUntil([] { return false; }, 500);  // the completion, on the main queue
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  EXPECT_NE(out.find("File file://" + video.string() + " is saved success!"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(video));  // the recording stays where it was

  testing::internal::CaptureStdout();
  mvc.saveVideoToSystemGallery((tmp.path() / "missing.mp4").string());  // not compatible: nothing
  platform::MainQueue::pumpUntil([] { return false; }, 50);
  // Nothing printed: no save was attempted and no outcome was logged.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
