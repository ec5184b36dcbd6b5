// The stores the user makes (the settings screen's switches and its trim reset, the flight screen's
// height-limit toggle, the trims at Return and at the quit with "Keep trims" on), each once on a
// full disk, once with a folder that cannot be synced and once on a disk that is fine. Full: one
// alert with the system's reason (the quit, whose loop has ended, logs it), the screen and the
// live settings show what is stored, and the store read afresh holds the old values. Folder not
// synced: the same alert or line under the title that says the values are saved but their folder
// cannot be synced, and the screen, the live settings and the store read afresh hold the new
// values. Fine: nothing is shown and the new values are stored.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/Settings.h"
#include "app/SetupVC.h"
#include "app/TopView.h"
#include "app/TrimView.h"
#include "camlink/Endpoints.h"
#include "platform/AlertView.h"
#include "platform/Animator.h"
#include "platform/ImageNamed.h"
#include "platform/NavigationController.h"
#include "platform/TableViewCell.h"
#include "tests/app/ScreenFixture.h"
#include "tests/support/LogLines.h"
#include "tests/support/SyncFolderFault.h"
#include "tests/support/UserDefaultsWriteFault.h"

using platform::IndexPath;
using skyhop::MainViewController;

namespace {

using Values = std::map<std::string, int64_t>;

class SettingNotSaved : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    camlink::endpoints().udpToUartHost = "127.0.0.1";
    MainViewController::registerNib();
    skyhop::SetupVC::registerNib();
  }
  void TearDown() override {
    closeScreen();
    ScreenFixture::TearDown();
  }

  // A start with `stored` in the settings file, as the program starts: the store read afresh,
  // the settings loaded, the logo screen shown.
  void start(const Values& stored) {
    closeScreen();
    setUpScreen(platform::LayoutClass::ThreeAndHalfInch);
    std::filesystem::remove(platform::UserDefaults::standard().file());
    platform::UserDefaults::reopenStandardForTests();
    ASSERT_TRUE(platform::UserDefaults::standard().setIntegers({stored.begin(), stored.end()}));
    platform::UserDefaults::reopenStandardForTests();
    skyhop::loadSettings();
    mvc = platform::ViewController::instantiateAs<MainViewController>("MainViewController");
    nav = std::make_shared<platform::NavigationController>(mvc);
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);
  }
  void closeScreen() {
    if (!mvc) return;
    drv->pumpUntil([&] { return mvc->snap_finished.load() && mvc->record_finished.load(); }, 10000);
    win->setRootViewController(nullptr);
    win->removeFromSuperview();
    nav.reset();
    mvc.reset();
    platform::MainQueue::drain();
  }

  // The settings screen, pushed from the logo screen.
  skyhop::SetupVC* openSettings() {
    EXPECT_TRUE(drv->press(mvc->logoView->btnSetup.get()));
    EXPECT_TRUE(drv->pumpUntil([] { return !platform::Animator::active(); }, 5000));
    auto* setup = dynamic_cast<skyhop::SetupVC*>(nav->topViewController());
    EXPECT_NE(setup, nullptr);
    return setup;
  }
  platform::Switch* switchOf(IndexPath ip) {
    auto* setup = dynamic_cast<skyhop::SetupVC*>(nav->topViewController());
    platform::TableViewCell* cell = setup ? setup->tableView->cellForRowAtIndexPath(ip) : nullptr;
    if (!cell) return nullptr;
    for (auto& v : cell->contentView()->subviews())
      if (auto* s = dynamic_cast<platform::Switch*>(v.get())) return s;
    return nullptr;
  }
  // The flight screen with Control on, the trim bars shown.
  void flyWithControl() {
    ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
    ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
    ASSERT_TRUE(drv->isOnScreen(mvc->rudderTrim.get()));
  }
  bool pumpQueued() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    platform::MainQueue::async([ran] { ran->store(true); });
    return drv->pumpUntil([&] { return ran->load(); }, 10000);
  }
  bool limitedShown(bool on) {
    const auto& b = *mvc->topView->btnLimited;
    return b.currentImage() == platform::imageNamed(on ? "topLimited_h.png" : "topLimited.png", b.frame().size());
  }

  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
};

// One store the user makes.
struct Row {
  const char* name;
  Values stored;                  // the file at the start
  std::function<void()> prepare;  // reaches the screen, disk fine
  std::function<void()> act;      // the store, with the disk full or fine
  Values fine;                    // what a fine disk stores
  const char* title;              // the failure's title on a full disk
  const char* notSyncedTitle;     // the failure's title with the folder not synced
  bool alert;                     // shown in an alert (else, at the quit, logged)
  const char* fineAlert;          // the alert a fine disk shows, or nullptr
  std::function<void(bool full)> check;  // what the screen and the live settings show then (full:
                                         // the store failed and holds the old values)
};

// How the store's disk behaves while the store is made.
enum class Disk { Full, FolderNotSynced, Fine };

}  // namespace

TEST_F(SettingNotSaved, AStoreThatFailsIsShownAndTheScreenShowsWhatIsStored) {
  const Values trims{{"rudderTrimValue", 6}, {"aileronTrimValue", -10}, {"elevatorTrimValue", 20}};
  auto withTrims = [&](Values v) {
    v.insert(trims.begin(), trims.end());
    return v;
  };
  auto settings = [&] { openSettings(); };
  auto tapSwitch = [&](IndexPath ip) {
    return [this, ip] {
      platform::Switch* s = switchOf(ip);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(drv->tap(s));
    };
  };
  // A switch shows, and its live setting holds, `want` (also once the table is drawn afresh).
  auto switchShows = [&](IndexPath ip, std::atomic<int32_t>& setting, const char* key, Values old, Values fine) {
    return [this, ip, &setting, key, old, fine](bool full) {
      const int64_t want = (full ? old : fine).at(key);
      ASSERT_NE(switchOf(ip), nullptr);
      EXPECT_EQ(switchOf(ip)->isOn(), want != 0);
      EXPECT_EQ(setting.load(), want);
      dynamic_cast<skyhop::SetupVC*>(nav->topViewController())->tableView->reloadData();
      EXPECT_EQ(switchOf(ip)->isOn(), want != 0);
    };
  };
  auto liveTrims = [] {
    return Values{{"rudderTrimValue", skyhop::g_rudderTrim.load()},
                  {"aileronTrimValue", skyhop::g_aileronTrim.load()},
                  {"elevatorTrimValue", skyhop::g_elevatorTrim.load()}};
  };
  const Values moved{{"rudderTrimValue", 10}, {"aileronTrimValue", -10}, {"elevatorTrimValue", 20}};
  auto moveRudderTrim = [&] {
    flyWithControl();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(drv->press(mvc->rudderTrim->addButton()));  // two steps a press
    ASSERT_EQ(mvc->GetRudderTrimValue(), 10);
  };

  const Values keepOff{{"trimparam_save_Flag", 0}}, keepOn{{"trimparam_save_Flag", 1}};
  const Values rightOn{{"rightHandFlag", 1}}, rightOff{{"rightHandFlag", 0}};
  const Values hdOff{{"previewMode", 0}}, hdOn{{"previewMode", 1}};
  const Values limitOff{{"HighLimited_Flag", 0}}, limitOn{{"HighLimited_Flag", 1}};
  const Values zeros{{"rudderTrimValue", 0}, {"aileronTrimValue", 0}, {"elevatorTrimValue", 0}};
  const char* const kSettingNotSynced = "Setting saved, but its folder cannot be synced";
  const char* const kTrimsNotSynced = "Trims saved, but their folder cannot be synced";
  const Row rows[] = {
      {"Keep trims", keepOff, settings, tapSwitch({0, 0}), keepOn, "Setting not saved", kSettingNotSynced, true,
       nullptr, switchShows({0, 0}, skyhop::g_trimSave, "trimparam_save_Flag", keepOff, keepOn)},
      {"Throttle on the right stick", rightOn, settings, tapSwitch({1, 0}), rightOff, "Setting not saved",
       kSettingNotSynced, true, nullptr, switchShows({1, 0}, skyhop::g_rightHand, "rightHandFlag", rightOn, rightOff)},
      {"HD preview", hdOff, settings, tapSwitch({1, 1}), hdOn, "Setting not saved", kSettingNotSynced, true, nullptr,
       switchShows({1, 1}, skyhop::g_previewMode, "previewMode", hdOff, hdOn)},
      {"the height-limit toggle", limitOff, [&] { flyWithControl(); },
       [&] { ASSERT_TRUE(drv->press(mvc->topView->btnLimited.get())); }, limitOn, "Setting not saved",
       kSettingNotSynced, true, nullptr,
       [&](bool full) {
         EXPECT_EQ(skyhop::g_highLimited.load(), full ? 0 : 1);
         EXPECT_TRUE(limitedShown(!full));
         EXPECT_EQ(drv->isOnScreen(mvc->btnFlyUp.get()), !full);  // the take-off button of the mode
       }},
      {"Reset trims", withTrims(keepOn), settings,
       [&] { dynamic_cast<skyhop::SetupVC*>(nav->topViewController())->tableView->userTappedRow({0, 1}); }, zeros,
       "Trims not reset", "Trims reset, but their folder cannot be synced", true, "Reset trims",
       [&](bool full) { EXPECT_EQ(liveTrims(), full ? trims : zeros) << "the trims in use are not what is stored"; }},
      {"the trims at Return", withTrims(keepOn), moveRudderTrim,
       [&] { ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get())); }, moved, "Trims not saved", kTrimsNotSynced, true,
       nullptr,
       [&](bool) {
         // The pilot's trims stay in use, stored or not, and the next flight starts with them.
         EXPECT_EQ(liveTrims(), moved);
         ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
         EXPECT_EQ(mvc->GetRudderTrimValue(), 10);
       }},
      {"the trims at the quit", withTrims(keepOn), moveRudderTrim,
       [&] {
         mvc->applicationWillTerminate();
         mvc->record_finished = true;  // the quit keeps the record guard; lets the idle wait end
       },
       moved, "Trims not saved", kTrimsNotSynced, false, nullptr, [&](bool) { EXPECT_EQ(liveTrims(), moved); }},
  };

  for (const Row& r : rows) {
    for (const Disk disk : {Disk::Full, Disk::FolderNotSynced, Disk::Fine}) {
      const bool full = disk == Disk::Full, fine = disk == Disk::Fine;
      SCOPED_TRACE(std::string(r.name) + (full ? ", disk full" : fine ? ", disk fine" : ", folder not synced"));
      start(r.stored);
      if (HasFatalFailure()) return;
      r.prepare();
      if (HasFatalFailure()) return;
      skyhop_test::LogLines log;
      {
        std::optional<skyhop_test::UserDefaultsWriteFault> fault;
        std::optional<skyhop_test::SyncFolderFault> notSynced;
        if (full) fault.emplace(ENOSPC);
        if (disk == Disk::FolderNotSynced)
          notSynced.emplace(platform::UserDefaults::standard().file().parent_path(), EIO);
        r.act();
        ASSERT_TRUE(pumpQueued());
        if (full) {
          EXPECT_EQ(fault->writes(), 1) << "one write, all or nothing";
        }
      }
      const char* failure = full ? r.title : fine ? nullptr : r.notSyncedTitle;
      const std::string reason = std::strerror(full ? ENOSPC : EIO);
      const auto alerts = drv->findAll<platform::AlertView>();
      const char* wantAlert = failure != nullptr && r.alert ? failure : fine ? r.fineAlert : nullptr;
      if (wantAlert == nullptr) {
        EXPECT_TRUE(alerts.empty()) << alerts.front()->title() << ": " << alerts.front()->message();
      } else {
        ASSERT_EQ(alerts.size(), 1u) << "one alert";
        EXPECT_EQ(alerts[0]->title(), wantAlert);
        if (!fine) {
          EXPECT_EQ(alerts[0]->message(), reason);
          EXPECT_TRUE(log.Has("shown: " + std::string(failure) + ": " + reason));
        }
      }
      const auto quitLines = log.With("quit: ");
      if (failure != nullptr && !r.alert) {
        ASSERT_EQ(quitLines.size(), 1u);
        const std::string& line = quitLines[0];
        EXPECT_EQ(line.rfind("quit: " + std::string(failure) + ": ", 0), 0u) << line;
        EXPECT_EQ(line.substr(line.rfind(": ") + 2), reason) << line;
      } else {
        EXPECT_TRUE(quitLines.empty()) << quitLines.front();
      }
      for (platform::AlertView* a : alerts) a->dismissWithClickedButtonIndex(0);  // OK
      r.check(full);
      // What the next start reads.
      platform::UserDefaults::reopenStandardForTests();
      for (const auto& [key, value] : r.fine) {
        const auto old = r.stored.find(key);
        EXPECT_EQ(platform::UserDefaults::standard().integerForKey(key),
                  full ? (old == r.stored.end() ? 0 : old->second) : value)
            << key;
      }
    }
  }
}

// A setting that failed is not stored later by a store of another one that works.
TEST_F(SettingNotSaved, ASettingThatFailedIsNotStoredByTheNextStore) {
  start({{"rightHandFlag", 0}, {"previewMode", 0}});
  openSettings();
  {
    skyhop_test::UserDefaultsWriteFault full(ENOSPC);
    ASSERT_TRUE(drv->tap(switchOf({1, 0})));
  }
  ASSERT_TRUE(pumpQueued());
  ASSERT_EQ(drv->findAll<platform::AlertView>().size(), 1u);
  drv->findAll<platform::AlertView>().front()->dismissWithClickedButtonIndex(0);
  ASSERT_TRUE(drv->tap(switchOf({1, 1})));
  EXPECT_TRUE(switchOf({1, 1})->isOn());
  EXPECT_FALSE(switchOf({1, 0})->isOn());
  platform::UserDefaults::reopenStandardForTests();
  skyhop::loadSettings();
  EXPECT_EQ(skyhop::g_previewMode.load(), 1);
  EXPECT_EQ(skyhop::g_rightHand.load(), 0) << "the failed setting was stored by a later one";
}
