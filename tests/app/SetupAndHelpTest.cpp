/*
 * Drives the settings and help screens, each pushed over a plain root in a navigation stack. The
 * settings screen's switches store their keys into the file at once, and its trim reset clears the
 * live trims but writes them only with keep trims on. Its layout follows the screen class, and
 * rotation follows the landscape setting. The help pages turn one at a time by arrow or wheel,
 * with the arrows hidden at either end.
 */
#include <gtest/gtest.h>

#include "app/HelpVC.h"
#include "app/SetupVC.h"
#include "platform/AlertView.h"
#include "platform/Animator.h"
#include "platform/Label.h"
#include "platform/NavigationController.h"
#include "platform/TableViewCell.h"
#include "tests/app/ScreenFixture.h"

using platform::IndexPath;
using platform::LayoutClass;
using platform::Rect;

namespace {

class Screens : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    skyhop::SetupVC::registerNib();
    skyhop::HelpVC::registerNib();
  }
  void TearDown() override {
    nav.reset();
    ScreenFixture::TearDown();
  }
  // A navigation stack with a plain root, and `name` pushed over it.
  template <class T>
  std::shared_ptr<T> push(const char* name) {
    // A plain root sits under the pushed screen, so backToMainVC has something to pop back to.
    nav = std::make_shared<platform::NavigationController>(std::make_shared<platform::ViewController>());
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);
    auto vc = platform::ViewController::instantiateAs<T>(name);
    nav->pushViewController(vc, true);
    return vc;
  }
  // The first Switch among the cell's content views, or nullptr when the cell is not given or has
  // no switch.
  platform::Switch* switchOf(skyhop::SetupVC& vc, IndexPath ip) {
    platform::TableViewCell* cell = vc.tableView->cellForRowAtIndexPath(ip);
    if (!cell) return nullptr;
    for (auto& v : cell->contentView()->subviews())
      if (auto* s = dynamic_cast<platform::Switch*>(v.get())) return s;
    return nullptr;
  }
  static int64_t stored(const char* key) {
    // The store is reopened so the value comes from the file, not from what is held in memory.
    platform::UserDefaults::reopenStandardForTests();  // what the file holds
    return platform::UserDefaults::standard().integerForKey(key);
  }
  std::shared_ptr<platform::NavigationController> nav;
};

}  // namespace

TEST_F(Screens, SettingsRowsStoreTheirKeysAtOnce) {
  // The throttle setting is set before the push, so its switch is drawn on.
  skyhop::g_rightHand = 1;
  auto vc = push<skyhop::SetupVC>("SetupVC");
  ASSERT_TRUE(vc);
  EXPECT_EQ(vc->tableView->numberOfSections(), 2);
  EXPECT_NE(vc->tableView->headerLabelForSection(0)->text().find("Parameters"), std::string::npos);
  EXPECT_EQ(vc->tableView->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "Reset trims");
  EXPECT_EQ(switchOf(*vc, {0, 1}), nullptr);  // the reset row has no switch
  ASSERT_NE(switchOf(*vc, {1, 0}), nullptr);
  EXPECT_TRUE(switchOf(*vc, {1, 0})->isOn());
  EXPECT_FALSE(switchOf(*vc, {0, 0})->isOn());

  struct Case {
    IndexPath row;
    std::atomic<int32_t>* setting;
    const char* key;
  } cases[] = {{{0, 0}, &skyhop::g_trimSave, "trimparam_save_Flag"},
               {{1, 0}, &skyhop::g_rightHand, "rightHandFlag"},
               {{1, 1}, &skyhop::g_previewMode, "previewMode"}};
  for (const Case& c : cases) {
    platform::Switch* s = switchOf(*vc, c.row);
    ASSERT_NE(s, nullptr);
    const bool was = s->isOn();
    ASSERT_TRUE(drv->tap(s));
    // Each tap changes the live setting and the file at once, without leaving the screen.
    EXPECT_EQ(c.setting->load(), was ? 0 : 1) << c.key;
    EXPECT_EQ(stored(c.key), was ? 0 : 1) << c.key;
  }
  // The two switches no row shows.
  platform::Switch off;
  // The handlers are called with switches of their own: a default switch is off, and setOn turns
  // the second on.
  vc->switchControlScreen(&off);
  EXPECT_EQ(skyhop::g_landscapeBoth.load(), 0);
  EXPECT_EQ(stored("gyroscopeFlag"), 0);
  platform::Switch on;
  on.setOn(true);
  vc->switchHighLimited(&on);
  EXPECT_EQ(stored("HighLimited_Flag"), 1);

  vc->backToMainVC(nullptr);
  // Back pops to the plain root pushed under the screen.
  EXPECT_EQ(nav->topViewController(), nav->viewControllers().front().get());
}

TEST_F(Screens, TrimResetStoresOnlyWithAutosaveAndAlertsEachTime) {
  // The file holds 20 while the live trims are 20 and -4, so the first reset shows that only the
  // live values change.
  platform::UserDefaults::standard().setInteger(20, "rudderTrimValue");
  skyhop::g_rudderTrim = 20;
  skyhop::g_aileronTrim = -4;
  auto vc = push<skyhop::SetupVC>("SetupVC");
  vc->tableView->userTappedRow({0, 1});
  EXPECT_EQ(skyhop::g_rudderTrim.load(), 0);
  EXPECT_EQ(skyhop::g_aileronTrim.load(), 0);
  EXPECT_EQ(stored("rudderTrimValue"), 20);  // autosave off: the store keeps its values
  auto alerts = drv->findAll<platform::AlertView>();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Reset trims");
  EXPECT_EQ(alerts[0]->message(), "Done.");
  alerts[0]->dismissWithClickedButtonIndex(0);

  // With keep trims on, the second reset also writes zeros to the file.
  skyhop::g_trimSave = 1;
  vc->tableView->userTappedRow({0, 1});
  EXPECT_EQ(stored("rudderTrimValue"), 0);
  EXPECT_EQ(stored("aileronTrimValue"), 0);
  // The first alert was dismissed, so this one is the second reset's.
  EXPECT_EQ(drv->findAll<platform::AlertView>().size(), 1u);
}

TEST_F(Screens, SettingsLayoutAndRotation) {
  setUpScreen(LayoutClass::Pad);
  auto vc = push<skyhop::SetupVC>("SetupVC");
  // On the 1024 × 768 pad, the table starts under the 72-high back bar, making it 768 - 72 = 696
  // high, and the switches sit 80 from the right edge.
  EXPECT_EQ(vc->btnBack->frame(), (Rect{4, 0, 106, 72}));
  EXPECT_EQ(vc->tableView->frame(), (Rect{0, 72, 1024, 768 - 72}));
  EXPECT_EQ(switchOf(*vc, {1, 1})->frame(), (Rect{1024 - 80, 9, 51, 31}));
  EXPECT_EQ(vc->heightForHeaderInSection(nullptr, 0), 50);
  EXPECT_EQ(vc->heightForHeaderInSection(nullptr, 1), 40);
  skyhop::g_landscapeBoth = 0;
  // With landscapeBoth at 0, only LandscapeRight is allowed.
  EXPECT_FALSE(vc->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
  EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeRight));
  skyhop::g_landscapeBoth = 1;
  EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));

  setUpScreen(LayoutClass::FourInch);
  vc = push<skyhop::SetupVC>("SetupVC");
  // On the four-inch screen, the table starts 30 down and is 290 high, and the switches sit 70
  // from the right edge.
  EXPECT_EQ(vc->tableView->frame(), (Rect{0, 30, 568, 290}));
  EXPECT_EQ(switchOf(*vc, {0, 0})->frame(), (Rect{568 - 70, 3, 51, 31}));
  EXPECT_EQ(vc->heightForHeaderInSection(nullptr, 0), 30);
}

TEST_F(Screens, HelpArrowsPageAndShowByPosition) {
  auto vc = push<skyhop::HelpVC>("HelpVC");
  ASSERT_TRUE(vc);
  const double w = 480;
  EXPECT_EQ(vc->help_page_number, 5);
  // Five pages of 480 make the scroll content 2400 wide.
  EXPECT_EQ(vc->mySV->contentSize(), (platform::Size{5 * w, 320}));
  EXPECT_EQ(vc->rightBtn->frame(), (Rect{w - 30, 151, 29, 42}));
  EXPECT_TRUE(vc->leftBtn->hidden());
  EXPECT_FALSE(vc->rightBtn->hidden());

  // settle waits until the offset reaches exactly x, that is, the page animation has ended.
  auto settle = [&](double x) { return drv->pumpUntil([&] { return vc->mySV->contentOffset().x == x; }, 5000); };
  vc->scrollImageViewAction(vc->leftBtn.get());  // first page: left keeps it
  ASSERT_TRUE(settle(0));
  ASSERT_TRUE(drv->press(vc->rightBtn.get()));
  ASSERT_TRUE(settle(w));
  EXPECT_FALSE(vc->leftBtn->hidden());
  EXPECT_FALSE(vc->rightBtn->hidden());
  // Halfway between pages, neither end is reached, so both arrows show.
  vc->mySV->setContentOffset({w * 1.5, 0});  // between two pages: both arrows
  EXPECT_FALSE(vc->leftBtn->hidden());
  EXPECT_FALSE(vc->rightBtn->hidden());
  // 4 × 480 = 1920 is the last page, so the right arrow hides.
  vc->mySV->setContentOffset({4 * w, 0});
  EXPECT_TRUE(vc->rightBtn->hidden());
  EXPECT_FALSE(vc->leftBtn->hidden());
  vc->scrollImageViewAction(vc->rightBtn.get());  // last page: right keeps it
  // The pump gives any scroll time to run; the offset must stay on the last page.
  drv->pumpFor(400);
  EXPECT_EQ(vc->mySV->contentOffset().x, 4 * w);
  ASSERT_TRUE(drv->press(vc->leftBtn.get()));
  ASSERT_TRUE(settle(3 * w));
  vc->backToMainVC(nullptr);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// The wheel turns the help pages one a step, as the arrows do, and the arrows follow.
TEST_F(Screens, HelpPagesTurnOneAWheelStep) {
  auto vc = push<skyhop::HelpVC>("HelpVC");
  ASSERT_TRUE(vc);
  ASSERT_TRUE(drv->pumpUntil([] { return !platform::Animator::active(); }, 5000));  // pushed
  const double w = 480;
  const platform::Point centre{240, 100};
  auto settle = [&](double x) { return drv->pumpUntil([&] { return vc->mySV->contentOffset().x == x; }, 5000); };
  // sendWheel returns false when nothing turns; a positive step at the first page has no page
  // before it.
  EXPECT_FALSE(win->sendWheel(centre, 0, 1));  // the first page: nothing before it
  EXPECT_TRUE(win->sendWheel(centre, 0, -1));
  ASSERT_TRUE(settle(w));
  EXPECT_FALSE(vc->leftBtn->hidden());
  EXPECT_FALSE(vc->rightBtn->hidden());
  // Three steps go from page 1 to page 4, the last.
  EXPECT_TRUE(win->sendWheel(centre, 0, -3));
  ASSERT_TRUE(settle(4 * w));
  EXPECT_TRUE(vc->rightBtn->hidden());
  EXPECT_FALSE(win->sendWheel(centre, 0, -1));  // the last page
  // A sideways step turns back one page, as an upward step would.
  EXPECT_TRUE(win->sendWheel(centre, -1, 0));    // sideways, back one
  ASSERT_TRUE(settle(3 * w));
  EXPECT_FALSE(vc->rightBtn->hidden());
}
