// The no-control notice of the flight screen, through the main controller on a manual clock: the
// first family's frames leave when the test ticks its send path on a fake controller whose channel
// takes them or not; the second family's leave from the real UDP sender to a loopback address.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/NoControlNotice.h"
#include "app/NoVideoNotice.h"
#include "app/PanControlView.h"
#include "app/Settings.h"
#include "app/TopView.h"
#include "platform/NavigationController.h"
#include "tests/app/FakeControllers.h"
#include "tests/app/ScreenFixture.h"
#include "tests/support/LogLines.h"

namespace {

using platform::Rect;
using skyhop::MainViewController;
using skyhop_test::inWindow;

constexpr const char* kShownLine = "shown: No control: The sticks do not reach the module";
constexpr const char* kEndedLine = "shown: No control: ended";

class NoControl : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    mvc = launchMain(&nav);
    platform::TestDriver::useManualClock();
    appActive = skyhop::g_appActive.exchange(1);
  }
  void TearDown() override {
    skyhop::g_appActive = appActive;
    platform::TestDriver::useRealClock();
    win->setRootViewController(nullptr);
    nav.reset();
    mvc.reset();
    ScreenFixture::TearDown();
  }

  skyhop::NoControlNotice& notice() { return *mvc->noControlNotice; }
  void enter() { ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get())); }
  void pressControl() { ASSERT_TRUE(drv->press(mvc->topView->btnControl.get())); }

  // The first family flown through the fake, whose channel takes the frames or not.
  void flyTheFake(bool channelTakesFrames) {
    first.sendResult = channelTakesFrames;
    mvc->g_47_control = &first;
    mvc->g_connect = skyhop::kConnectFirstFamily;
  }
  // One tick of the first family's command thread.
  void commandTick() { mvc->DidUdpToUartTimer47(); }
  // `n` ticks, `everyMs` apart on the watch's clock.
  void commandTicks(int n, int everyMs) {
    for (int i = 0; i < n; ++i) {
      commandTick();
      drv->advance(everyMs);
    }
  }

  // Advances the manual clock in checks until cond() or a real-time deadline (a send thread moves
  // the count).
  bool advanceUntil(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      drv->advance(skyhop::kNoticeCheckMs);
    }
    return true;
  }

  bool shownInFront() {
    const auto& views = mvc->view()->subviews();
    auto self = std::find_if(views.begin(), views.end(), [&](const auto& v) { return v.get() == &notice(); });
    if (self == views.end()) return false;
    for (auto it = std::next(self); it != views.end(); ++it)
      if (it->get() != mvc->noVideoNotice.get()) return false;
    return drv->isOnScreen(notice().badges()[0].box.get());
  }

  int32_t appActive = 0;
  skyhop_test::CallLog calls;
  skyhop_test::FakeFirstFamily first{calls};
  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
};

}  // namespace

TEST_F(NoControl, ShowsWhileControlIsOnAndNoFrameLeavesAndGoesWhileFramesLeave) {
  skyhop_test::LogLines log;
  enter();
  flyTheFake(false);
  // Control off: frames are built but none may leave, and nothing says so.
  drv->advance(3000);
  EXPECT_FALSE(notice().watching());
  EXPECT_FALSE(notice().showing());

  // Control on with a channel that takes no frame: the time without one counts from the press.
  pressControl();
  EXPECT_TRUE(notice().watching());
  commandTicks(4, 100);
  EXPECT_FALSE(notice().showing());
  drv->advance(200);
  ASSERT_TRUE(notice().showing());
  EXPECT_EQ(notice().badges()[0].title->text(), "No control");
  EXPECT_EQ(notice().badges()[0].line->text(), "The sticks do not reach the module");
  EXPECT_TRUE(shownInFront()) << "over the sticks that came up after it";
  commandTicks(30, 100);
  EXPECT_TRUE(notice().showing()) << "frames that do not leave take nothing away";
  EXPECT_EQ(log.Count(kShownLine), 1);  // once per change, never per check

  // The first frame that leaves takes it away.
  first.sendResult = true;
  commandTick();
  drv->advance(skyhop::kNoticeCheckMs + 20);
  EXPECT_FALSE(notice().showing());
  EXPECT_EQ(log.Count(kEndedLine), 1);
  commandTicks(30, 50);
  EXPECT_FALSE(notice().showing());

  // Frames stop leaving (the module went away): it comes back once they have stopped for the limit.
  first.sendResult = false;
  commandTicks(4, 100);
  EXPECT_FALSE(notice().showing());
  drv->advance(200);
  EXPECT_TRUE(notice().showing());
  EXPECT_EQ(log.Count(kShownLine), 2);

  // Control off takes it away at once; nothing is watched until it is on again.
  pressControl();
  EXPECT_FALSE(notice().showing());
  EXPECT_FALSE(notice().watching());
  EXPECT_EQ(log.Count(kEndedLine), 2);
  drv->advance(3000);
  EXPECT_FALSE(notice().showing());
  EXPECT_EQ(log.Count(kShownLine), 2);
}

// Control on before any module is connected, and then the second family: its UDP sender's
// frames take the notice away as the first family's do.
TEST_F(NoControl, ControlOnBeforeAnyModuleShowsItAndTheSecondFamilysFramesTakeItAway) {
  skyhop_test::LogLines log;
  enter();
  pressControl();
  drv->advance(skyhop::kNoControlAfterMs + skyhop::kNoticeCheckMs);
  ASSERT_TRUE(notice().showing());
  const uint64_t before = mvc->controlFramesSent.load();
  mvc->g_connect = skyhop::kConnectSecondFamily;  // as its connection sets it
  ASSERT_TRUE(advanceUntil([&] { return !notice().showing(); }));
  EXPECT_GT(mvc->controlFramesSent.load(), before);
  EXPECT_EQ(log.Count(kEndedLine), 1);
  // Its frames stop (the connection is gone): shown again.
  mvc->g_connect = skyhop::kConnectNone;
  ASSERT_TRUE(advanceUntil([&] { return notice().showing(); }));
  EXPECT_EQ(log.Count(kShownLine), 2);
}

// The watch runs only while the flight screen shows with Control on, and counts afresh from each
// time both begin: leaving the screen takes the notice away, coming back with Control still on
// watches again, and the drawn-path mode's new layout of the sticks does not restart the count.
TEST_F(NoControl, WatchesOnlyOnTheFlightScreenWithControlOn) {
  skyhop_test::LogLines log;
  // Leaving the flight screen by `button` takes the notice away and nothing is watched after it.
  auto leaveBy = [&](platform::Button* button) {
    ASSERT_TRUE(drv->press(button));
    EXPECT_FALSE(notice().showing());
    EXPECT_FALSE(notice().watching());
    drv->advance(3000);
    EXPECT_FALSE(notice().showing());
  };
  enter();
  pressControl();
  drv->advance(600);
  ASSERT_TRUE(notice().showing());

  leaveBy(mvc->topView->btnGallery.get());
  ASSERT_TRUE(drv->press(mvc->btnPlaybackSelectReturn.get()));
  ASSERT_EQ(mvc->view_state.load(), skyhop::kViewFlight);
  ASSERT_TRUE(mvc->controlFlag.load());
  drv->advance(400);
  EXPECT_FALSE(notice().showing()) << "counted from the flight screen's return";
  skyhop::g_permission = 1;
  mvc->TouchUpInside_DrawFlightPath(nullptr);  // the sticks laid out again, Control still on
  drv->advance(200);
  EXPECT_TRUE(notice().showing());

  leaveBy(mvc->topView->btnReturn.get());
  EXPECT_EQ(log.Count(kShownLine), 2);
  EXPECT_EQ(log.Count(kEndedLine), 2);
}

// Drawn over the sticks beside the no-video notice, it takes no touch, and the two notices keep
// their order instead of taking the front in turn.
TEST_F(NoControl, DrawnOverTheSticksItTakesNoTouchAndKeepsItsPlaceBesideTheNoVideoNotice) {
  enter();
  pressControl();
  drv->advance(2000);
  ASSERT_TRUE(notice().showing());
  ASSERT_TRUE(mvc->noVideoNotice->showing());
  EXPECT_TRUE(shownInFront());
  // The one shown last came over the other, and neither takes the front back at its checks.
  for (int i = 0; i < 10; ++i) {
    drv->advance(skyhop::kNoticeCheckMs);
    const auto& views = mvc->view()->subviews();
    ASSERT_GE(views.size(), 2u);
    EXPECT_EQ(views[views.size() - 1].get(), mvc->noVideoNotice.get());
    EXPECT_EQ(views[views.size() - 2].get(), &notice());
  }

  // A finger where the badge covers the right stick reaches that stick.
  const Rect b = inWindow(*notice().badges()[0].box);
  platform::Point p;
  ASSERT_TRUE(middleOfOverlap(b, inWindow(*mvc->rightPanControlView), &p));
  EXPECT_TRUE(hitsInside(p, mvc->rightPanControlView.get()));
  // Clear of the no-video badge.
  const Rect v = inWindow(*mvc->noVideoNotice->badges()[0].box);
  EXPECT_GE(b.y, v.maxY());
}
