// A settings file found damaged at the start, as the program starts (the application delegate's
// launch): the start screen shows one alert that says so, with its "shown:" line (the lines
// dropped, a few of them named, and where the damaged file is kept, or why it is not), and the
// settings are those of the lines kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/Settings.h"
#include "app/TopView.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/ImageNamed.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/UserDefaults.h"
#include "platform/NoReplaceRename.h"
#include "tests/support/LogLines.h"
#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserDefaultsWriteFault.h"

namespace fs = std::filesystem;

namespace {

// Each start makes a fresh temporary home and writes a settings file there. It then runs the
// application delegate's launch and pumps until the main-queue work that launch queued has had its
// turn.
class SettingsDamageAtStart : public testing::Test {
 protected:
  void SetUp() override {
    // The current thread becomes the main queue's thread, so work queued by the launch is run by
    // this test's pumping.
    platform::MainQueue::setMainThread();
    platform::Device::configure(platform::LayoutClass::ThreeAndHalfInch);
  }
  void TearDown() override {
    // The app and driver are closed while the main queue is still set up, so anything they queue
    // while going is drained before the queue is reset.
    close();
    platform::MainQueue::resetForTests();
  }
  void close() {
    // The driver is built over the app's window, so it is dropped first.
    drv.reset();
    app.reset();
    platform::MainQueue::drain();
  }

  // What fails while the launch runs.
  enum class Fault { None, FullDisk, FolderNotSynced };

  // A start in a fresh home whose settings file `make` puts there (with `fault` while the launch
  // runs): the launch, then the main queue's work it queued.
  void start(const std::function<void(const fs::path& file)>& make, Fault fault = Fault::None) {
    // The previous row's app and driver are closed before the home they used is replaced.
    close();
    // emplace destroys the earlier TempDir first, so every row starts in an empty directory.
    home.emplace();
    platform::Paths::setHome(home->path());
    // The Preferences folder must exist before make writes into it; a row that writes nothing
    // leaves no file.
    fs::create_directories(settingsFile().parent_path());
    make(settingsFile());
    // Each global the rows check is set to -99 first, so a value the launch did not set shows up
    // as -99 rather than as a value left over from an earlier row.
    for (std::atomic<int32_t>* g : {&skyhop::g_permission, &skyhop::g_highLimited, &skyhop::g_trimSave,
                                    &skyhop::g_rudderTrim, &skyhop::g_aileronTrim, &skyhop::g_elevatorTrim})
      g->store(-99);
    app = std::make_unique<skyhop::AppDelegate>();
    {
      // The faults live only inside this block: they cover the reopen and the launch, and they end
      // before the driver is made and the queued work is run.
      std::optional<skyhop_test::UserDefaultsWriteFault> full;
      std::optional<skyhop_test::SyncFolderFault> notSynced;
      if (fault == Fault::FullDisk) full.emplace(ENOSPC);
      if (fault == Fault::FolderNotSynced) notSynced.emplace(settingsFile().parent_path(), EIO);
      // The store is reopened here so that it reads the file make just wrote, under the row's
      // fault.
      platform::UserDefaults::reopenStandardForTests();
      ASSERT_TRUE(app->didFinishLaunchingWithOptions());
    }
    drv = std::make_unique<platform::TestDriver>(app->window.get());
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The marker task is queued after the launch, and the pump waits until it has run, so work the
    // launch queued before it, such as the alert, has had its turn.
    platform::MainQueue::async([ran] { ran->store(true); });
    ASSERT_TRUE(drv->pumpUntil([&] { return ran->load(); }, 10000));
  }
  fs::path settingsFile() const { return home->path() / "Preferences" / "UserDefaults.txt"; }
  // The name of the n-th kept copy: n = 1 gives "UserDefaults.txt.damaged", and n = 3 gives
  // "UserDefaults.txt.damaged.3".
  std::string kept(int n = 1) const {
    return settingsFile().string() + ".damaged" + (n > 1 ? "." + std::to_string(n) : "");
  }

  std::optional<skyhop_test::TempDir> home;
  std::unique_ptr<skyhop::AppDelegate> app;
  std::unique_ptr<platform::TestDriver> drv;
};

// Binary mode writes the text byte for byte, with no line-end translation. The temporary stream is
// closed at the end of the statement.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

}  // namespace

TEST_F(SettingsDamageAtStart, TheStartScreenSaysWhatWasDroppedAndWhereTheFileIsKept) {
  const std::string dropped = "These lines are dropped, the other settings are kept: ";
  const std::string allDefaults = ". Every setting starts from its default.";
  std::string taken;
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> make;
    Fault fault;
    std::function<std::string()> alert;  // "<title>: <text>", or empty: none
    std::vector<int32_t> settings;       // permission, height limit, keep trims, rudder, aileron, elevator
  };
  const Row rows[] = {
      {"four good lines and one bad",
       [](const fs::path& f) {
         write(f, "HighLimited_Flag=1\ntrimparam_save_Flag=1\nrudderTrimValue=5\nelevatorTrimValue=-7\n"
                  "aileronTrimValue=abc\n");
       },
       Fault::None,
       [&] {
         return "Settings file damaged: " + dropped +
                "line 5 \"aileronTrimValue=abc\" (not a whole number). The damaged file is kept as " + kept() + ".";
       },
       {0, 1, 1, 5, 0, -7}},
      {"six bad lines: four named; the last line, without its line end, read",
       [](const fs::path& f) { write(f, "a\nb\nc\nd\ne\nf\nrudderTrimValue=1\nHighLimited_Flag=1"); }, Fault::None,
       [&] {
         return "Settings file damaged: " + dropped +
                "line 1 \"a\" (no '='); line 2 \"b\" (no '='); line 3 \"c\" (no '='); line 4 \"d\" (no '='); "
                "2 more lines. The damaged file is kept as " +
                kept() + ".";
       },
       {0, 1, 0, 0, 0, 0}},
      {"a binary blob: control characters shown as \"?\", bytes that are no UTF-8 as U+FFFD",
       [](const fs::path& f) {
         static const char kBlob[] = "\x01\x02\x03\xff\x89PNG\0\0=1\npermission_flag=1\n";
         // sizeof - 1 drops only the array's closing NUL, and the explicit length keeps the NUL
         // bytes inside the text that a plain C-string constructor would stop at.
         write(f, std::string(kBlob, sizeof kBlob - 1));
       },
       Fault::None,
       [&] {
         return "Settings file damaged: " + dropped +
                "line 1 \"???\xEF\xBF\xBD\xEF\xBF\xBDPNG?\?=1\" (not a valid key). The damaged file is kept as " +
                kept() + ".";
       },
       {1, 0, 0, 0, 0, 0}},
      {"larger than a settings file can be", [](const fs::path& f) { write(f, std::string((1 << 20) + 1, '#')); },
       Fault::None,
       [&] { return "Settings file damaged: larger than 1048576 bytes" + allDefaults + " The damaged file is kept as " + kept() + "."; },
       {0, 0, 0, 0, 0, 0}},
      {"a FIFO", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, Fault::None,
       [&] { return "Settings file not read: " + settingsFile().string() + ": not a regular file" + allDefaults; },
       {0, 0, 0, 0, 0, 0}},
      {"every name for the damaged copy taken",
       [](const fs::path& f) {
         write(f, "HighLimited_Flag=1\njunk\n");
         // All 100 kept names, from ".damaged" to ".damaged.100", are taken, so setting the file
         // aside fails with EEXIST. The kept line still sets the limit to 1.
         for (int n = 1; n <= 100; ++n)
           write(f.string() + ".damaged" + (n > 1 ? "." + std::to_string(n) : ""), "earlier\n");
       },
       Fault::None,
       [&] {
         return "Settings file damaged: " + dropped +
                "line 2 \"junk\" (no '='). It could not be set aside, so it is left as it is and no setting is "
                "saved until it can be: " +
                std::strerror(EEXIST) + ".";
       },
       {0, 1, 0, 0, 0, 0}},
      {"the folder not synced once the damaged file has its kept name",
       [](const fs::path& f) { write(f, "HighLimited_Flag=1\njunk\n"); }, Fault::FolderNotSynced,
       [&] {
         // The sync fault's EIO is reported through folder_not_synced. The message says the file
         // could not be set aside, yet the kept line still applies.
         return "Settings file damaged: " + dropped +
                "line 2 \"junk\" (no '='). It could not be set aside, so it is left as it is and no setting is "
                "saved until it can be: " +
                platform::folder_not_synced(EIO) + ".";
       },
       {0, 1, 0, 0, 0, 0}},
      {"a full disk: what was read is not written",
       [](const fs::path& f) { write(f, "HighLimited_Flag=1\njunk\n"); }, Fault::FullDisk,
       [&] {
         // The damaged file does get its kept name; only writing the kept lines into a new file
         // fails, with ENOSPC.
         return "Settings file damaged: " + dropped + "line 2 \"junk\" (no '='). The damaged file is kept as " + kept() +
                ". What was read could not be saved in a new file: " + std::strerror(ENOSPC) + ".";
       },
       {0, 1, 0, 0, 0, 0}},
      // Whole lines, values out of their settings' ranges: read into them, nothing to say.
      {"flags beyond 0 and 1, numbers beyond 32 bits",
       [](const fs::path& f) {
         // The expected values show flags above 1 read as 1 and trims held to ±48: -4294967297 →
         // -48, 4294967296 → 48, 49 → 48.
         write(f, "permission_flag=2\nHighLimited_Flag=7\ntrimparam_save_Flag=4294967296\n"
                  "rudderTrimValue=-4294967297\naileronTrimValue=4294967296\nelevatorTrimValue=49\n");
       },
       Fault::None, [] { return std::string(); }, {1, 1, 1, -48, 48, 48}},
      {"a key given again: its last line holds, nothing to say",
       [](const fs::path& f) {
         // The last line of each key wins, so the limit is 0 and permission is 1 (the line without
         // a line end). Repeated keys raise no alert.
         write(f, "HighLimited_Flag=1\npermission_flag=1\nHighLimited_Flag=0\npermission_flag=0\npermission_flag=1");
       },
       Fault::None, [] { return std::string(); }, {1, 0, 0, 0, 0, 0}},
      {"no file", [](const fs::path&) {}, Fault::None, [] { return std::string(); }, {0, 0, 0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The log is made before start so it catches the lines written during the launch.
    skyhop_test::LogLines log;
    start(r.make, r.fault);
    if (HasFatalFailure()) return;
    ASSERT_NE(app->mainViewController, nullptr);
    // With or without an alert, the launch leaves the logo screen shown.
    EXPECT_EQ(app->mainViewController->view_state.load(), skyhop::kViewLogo);
    EXPECT_TRUE(drv->isOnScreen(app->mainViewController->logoView.get()));
    const std::string want = r.alert();
    const std::vector<platform::AlertView*> alerts = drv->findAll<platform::AlertView>();
    if (want.empty()) {
      EXPECT_TRUE(alerts.empty());
      EXPECT_EQ(log.Count("shown: "), 0);
    } else {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title() + ": " + alerts[0]->message(), want);
      // Exactly one "shown:" line is logged, and it carries the same title and text as the alert.
      EXPECT_EQ(log.With("shown: "), std::vector<std::string>{"shown: " + want});
    }
    // The order matches Row::settings: permission, height limit, keep trims, rudder, aileron,
    // elevator.
    const std::vector<int32_t> live = {skyhop::g_permission.load(),  skyhop::g_highLimited.load(),
                                       skyhop::g_trimSave.load(),    skyhop::g_rudderTrim.load(),
                                       skyhop::g_aileronTrim.load(), skyhop::g_elevatorTrim.load()};
    EXPECT_EQ(live, r.settings);
  }
}

// The start: the flight screen then opens with the height limit on and the trims the good
// lines hold.
TEST_F(SettingsDamageAtStart, TheFlightScreenOpensWithTheSettingsOfTheLinesKept) {
  start([](const fs::path& f) {
    // "bad line" has no '=', so it is dropped and the launch shows one alert.
    write(f, "HighLimited_Flag=1\ntrimparam_save_Flag=1\nrudderTrimValue=5\nelevatorTrimValue=-7\nbad line\n");
  });
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<platform::AlertView*> alerts = drv->findAll<platform::AlertView>();
  ASSERT_EQ(alerts.size(), 1u);
  alerts[0]->dismissWithClickedButtonIndex(0);
  skyhop::MainViewController& mvc = *app->mainViewController;
  ASSERT_TRUE(drv->press(mvc.logoView->btnEnter.get()));
  ASSERT_TRUE(drv->press(mvc.topView->btnControl.get()));
  const platform::Button& limited = *mvc.topView->btnLimited;
  // The highlighted image shows that the height limit is on.
  EXPECT_EQ(limited.currentImage(), platform::imageNamed("topLimited_h.png", limited.frame().size()));
  EXPECT_TRUE(drv->isOnScreen(mvc.btnFlyUp.get())) << "the take-off button of the height-limit mode";
  EXPECT_EQ(mvc.GetRudderTrimValue(), 5);
  EXPECT_EQ(mvc.GetElevatorTrimValue(), -7);
  // No line set the aileron trim, so it stays 0.
  EXPECT_EQ(mvc.GetAileronTrimValue(), 0);
  // Return stores the trims: the new file holds the kept lines and them.
  ASSERT_TRUE(drv->press(mvc.topView->btnReturn.get()));
  // The file is read afresh through its own store by path. Damage kind None shows that the file
  // Return wrote has no bad line left.
  const platform::UserDefaults again(settingsFile());
  EXPECT_EQ(again.damage().kind, platform::UserDefaults::Damage::Kind::None);
  EXPECT_EQ(again.integerForKey("HighLimited_Flag"), 1);
  EXPECT_EQ(again.integerForKey("rudderTrimValue"), 5);
  EXPECT_EQ(again.integerForKey("elevatorTrimValue"), -7);
}
