/*
 * Checks the top bar, the drop-down menu, the logo screen and the VR view: their frames in each
 * layout class and the images, labels and animations their state calls set. Layout tests loop over
 * cases, calling setUpScreen before building each view, so every frame is read in that case's
 * screen. VirtualClock points the main queue's timers at a counter that only the test moves. It
 * advances the counter in 100 ms steps and drains the queue after each one, so timed hiding
 * happens at known moments.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/LogoView.h"
#include "app/PDMenuView.h"
#include "app/TopView.h"
#include "app/VRView.h"
#include "platform/ImageNamed.h"
#include "tests/app/ScreenFixture.h"

using platform::LayoutClass;
using platform::Rect;

namespace {

// True only when the image for `state` equals what imageNamed gives for `name` at the button's
// current frame size, so a button whose frame differs from the size its image was made for does
// not match.
bool shows(const platform::Button& b, const char* name, unsigned state = platform::ControlStateNormal) {
  return b.imageForState(state) == platform::imageNamed(name, b.frame().size());
}

class Bars : public skyhop_test::ScreenFixture {};

// Timers on a clock the test advances.
class VirtualClock : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    // Timers read `now` rather than real time, so they fire only when advanceMs moves it.
    platform::MainQueue::setTimerClock([this] { return now.load(); });
  }
  void TearDown() override {
    ScreenFixture::TearDown();
    platform::MainQueue::setTimerClock({});
  }
  // Moves in whole 100 ms steps and drains after each, so every timer due within a step runs
  // before the next step. A remainder under 100 is dropped: advanceMs(250) advances 200.
  void advanceMs(uint64_t ms) {
    for (uint64_t i = 0; i < ms / 100; ++i) {
      now += 100;
      platform::MainQueue::drain();
    }
  }
  std::atomic<uint64_t> now{1000000};
};

}  // namespace

TEST_F(Bars, TopBarLayoutPerClass) {
  struct Case {
    LayoutClass layout;
    Rect bar, first, last;
    double labelDown;
  } cases[] = {
      {LayoutClass::Pad, {0, 0, 1024, 110}, {3, 0, 100, 90}, {921, 0, 100, 90}, 60},
      {LayoutClass::FourInch, {0, 0, 568, 55}, {6, 0, 48, 40}, {519, 0, 48, 40}, 32},
      {LayoutClass::ThreeAndHalfInch, {0, 0, 480, 55}, {2, 0, 48, 40}, {434, 0, 48, 40}, 32},
  };
  for (const Case& c : cases) {
    setUpScreen(c.layout);
    skyhop::TopView top;
    EXPECT_EQ(top.frame(), c.bar);
    EXPECT_EQ(top.btnPhoto->frame(), c.first);
    EXPECT_EQ(top.btnReturn->frame(), c.last);
    // Worked per case: Pad 3 + 7*918/9 = 717, FourInch 6 + 7*513/9 = 405, ThreeAndHalfInch 2 +
    // 7*432/9 = 338.
    EXPECT_EQ(top.btnFlipScreen->frame().x, c.first.x + 7 * (c.last.x - c.first.x) / 9);
    EXPECT_EQ(top.lblRecordTime->center().x, top.btnVideo->center().x);
    EXPECT_EQ(top.lblRecordTime->center().y, top.btnVideo->center().y + c.labelDown);
    EXPECT_EQ(top.imgDevRecordState->center(), top.lblRecordTime->center());
    EXPECT_EQ(top.btnSetup, nullptr);  // no setup button
    EXPECT_EQ(top.subviews().size(), 12u);
  }
}

TEST_F(Bars, TopBarStateImagesAndRecordTime) {
  skyhop::TopView top;
  // Level 1 and the out-of-range values 0, 7 and -3 all show the max image; only 2 and 3 differ.
  for (int level : {1, 0, 7, -3}) {
    top.ChangeSpeedStatus(level);
    EXPECT_TRUE(shows(*top.btnSpeed, "topSpeedMax.png")) << level;
  }
  top.ChangeSpeedStatus(2);
  EXPECT_TRUE(shows(*top.btnSpeed, "topSpeedMiddle.png"));
  top.ChangeSpeedStatus(3);
  EXPECT_TRUE(shows(*top.btnSpeed, "topSpeedMin.png"));
  top.ChangeControlStatus(true);
  top.ChangeGyroscopeStatus(true);
  top.ChangeRecordStatus(true);
  top.ChangeHighLimitedStatus(true);
  EXPECT_TRUE(shows(*top.btnControl, "topControlOn.png"));
  EXPECT_TRUE(shows(*top.btnGyroscope, "topGyroscope_h.png"));
  EXPECT_TRUE(shows(*top.btnVideo, "topVideo_h.png"));
  EXPECT_TRUE(shows(*top.btnLimited, "topLimited_h.png"));
  top.ChangeRecordStatus(false);
  EXPECT_TRUE(shows(*top.btnVideo, "topVideo.png"));

  EXPECT_TRUE(top.lblRecordTime->hidden());
  top.SetRecordTimeMinute(5, 7, false);  // text only: still hidden
  EXPECT_EQ(top.lblRecordTime->text(), "05:07");
  EXPECT_TRUE(top.lblRecordTime->hidden());
  top.SetRecordTimeMinute(0, 0, true);
  EXPECT_FALSE(top.lblRecordTime->hidden());
  // Minutes are not cut to two digits: 100 gives "100:00".
  top.SetRecordTimeMinute(100, 0, false);
  EXPECT_EQ(top.lblRecordTime->text(), "100:00");
  top.ClearRecordTime();
  EXPECT_EQ(top.lblRecordTime->text(), "");
  // The flag sets visibility on every call: after the label was shown above, false hides it again.
  top.SetRecordTimeMinute(0, 1, false);
  EXPECT_TRUE(top.lblRecordTime->hidden());

  top.StopRecordAnimation();
  EXPECT_FALSE(top.getRecordAnimation());
  EXPECT_TRUE(top.imgDevRecordState->hidden());
  // Starting twice still leaves one animation that a single stop ends.
  top.StartRecordAnimation();
  top.StartRecordAnimation();
  EXPECT_TRUE(top.getRecordAnimation());
  EXPECT_TRUE(top.imgDevRecordState->isAnimating());
  EXPECT_FALSE(top.imgDevRecordState->hidden());
  top.StopRecordAnimation();
  EXPECT_FALSE(top.imgDevRecordState->isAnimating());
  EXPECT_TRUE(top.imgDevRecordState->hidden());
}

TEST_F(Bars, MenuGeometryFromTheSetupSlot) {
  // The offset is 46 here, 112 in the Pad layout, and 46 again once the device stops answering the
  // idiom query, even though the layout is still Pad.
  EXPECT_EQ(skyhop::pdMenuOffset(), 46);
  // The bar's empty slot: a zero-size menu with zero-size buttons.
  EXPECT_EQ(skyhop::pdMenuFrame({}, 46), (Rect{0, 46, 0, 46}));
  const Rect r{900, 0, 100, 90};
  skyhop::PDMenuView menu(skyhop::pdMenuFrame(r, 112));
  // Height is four slot heights plus the offset: 4*90 + 112 = 472. The empty slot gives 4*0 + 46 =
  // 46, as above.
  EXPECT_EQ(menu.frame(), (Rect{900, 112, 100, 4 * 90 + 112}));
  menu.setButtonWithWidth(100, 40, 112);
  ASSERT_EQ(menu.subviews().size(), 5u);
  EXPECT_EQ(menu.subviews()[4].get(), menu.btnFlightPath.get());
  // The fifth button starts at 4*112 = 448 and ends at 488, past the 472-high frame.
  EXPECT_EQ(menu.btnFlightPath->frame(), (Rect{0, 448, 100, 40}));
  EXPECT_GT(menu.btnFlightPath->frame().maxY(), menu.frame().height);  // o > h: beyond the frame
  EXPECT_TRUE(shows(*menu.btnHeadless, "topHeadless_h.png", platform::ControlStateSelected));
  EXPECT_TRUE(shows(*menu.btnGyroCalibrate, "topGyroCalibrate_h.png", platform::ControlStateHighlighted));
  setUpScreen(LayoutClass::Pad);
  EXPECT_EQ(skyhop::pdMenuOffset(), 112);
  platform::Device::setAnswersIdiomQuery(false);
  EXPECT_EQ(skyhop::pdMenuOffset(), 46);
}

TEST_F(Bars, LogoScreenPerLayoutWithHelpHidden) {
  struct Case {
    LayoutClass layout;
    Rect view, enter, setup;
  } cases[] = {
      {LayoutClass::Pad, {0, 0, 1024, 768}, {382, 520, 260, 70}, {10, 650, 100, 100}},
      {LayoutClass::FourInch, {0, 0, 568, 320}, {219, 215, 130, 35}, {10, 260, 50, 50}},
      {LayoutClass::ThreeAndHalfInch, {0, 0, 480, 320}, {175, 215, 130, 35}, {10, 260, 50, 50}},
  };
  for (const Case& c : cases) {
    setUpScreen(c.layout);
    auto logo = std::make_shared<skyhop::LogoView>();
    win->addSubview(logo);
    EXPECT_EQ(logo->frame(), c.view);
    EXPECT_EQ(logo->imgLogo->frame(), c.view);
    EXPECT_EQ(logo->btnEnter->frame(), c.enter);
    EXPECT_EQ(logo->btnSetup->frame(), c.setup);
    EXPECT_TRUE(drv->isOnScreen(logo->btnEnter.get()));
    EXPECT_TRUE(drv->isOnScreen(logo->btnSetup.get()));
    EXPECT_FALSE(drv->isOnScreen(logo->btnHelp.get()));
    // The help button is left off screen until this timer handler runs.
    logo->handleTimer_ShowNextLogo(nullptr);
    EXPECT_TRUE(drv->isOnScreen(logo->btnHelp.get()));
  }
}

// Four 1000 ms ticks hide the strip. A tap away from the buttons toggles it and zeroes the tick
// count; a button press leaves it alone.
TEST_F(VirtualClock, VRStripHidesAfterItsTimerAndTapsToggleIt) {
  auto vr = std::make_shared<skyhop::VRView>();
  win->addSubview(vr);
  int photos = 0;
  vr->btnPhotoRight->addTarget(platform::ControlEventTouchUpInside, [&](platform::Button*) { ++photos; });
  vr->ShowTop();
  advanceMs(3000);  // three ticks: still shown
  EXPECT_FALSE(vr->topView->hidden());
  advanceMs(1000);  // the fourth hides it
  EXPECT_TRUE(vr->topView->hidden());
  advanceMs(3000);
  EXPECT_TRUE(vr->topView->hidden());

  ASSERT_TRUE(drv->tapAt({240, 300}));  // off the buttons: back, and the count restarts
  EXPECT_FALSE(vr->topView->hidden());
  EXPECT_EQ(vr->tickCount(), 0);
  ASSERT_TRUE(drv->press(vr->btnPhotoRight.get()));  // a button fires its action only
  EXPECT_EQ(photos, 1);
  EXPECT_FALSE(vr->topView->hidden());
  ASSERT_TRUE(drv->tapAt({240, 300}));  // shown: a tap hides it at once
  EXPECT_TRUE(vr->topView->hidden());

  vr->removeFromSuperview();
  win->addSubview(vr);
  vr->ShowTop();  // reopening shows it whatever its state
  EXPECT_FALSE(vr->topView->hidden());
}

TEST_F(Bars, VRLayoutAndRecordingState) {
  struct Case {
    LayoutClass layout;
    Rect left, right;
    double firstX, lastX;
  } cases[] = {
      {LayoutClass::Pad, {0, 213, 509, 341}, {515, 213, 509, 341}, 16, 888},
      {LayoutClass::FourInch, {0, 80, 282, 160}, {286, 80, 282, 160}, 10, 500},
      {LayoutClass::ThreeAndHalfInch, {0, 80, 238, 160}, {242, 80, 238, 160}, 9, 416},
  };
  for (const Case& c : cases) {
    setUpScreen(c.layout);
    skyhop::VRView vr;
    EXPECT_EQ(vr.frame(), win->bounds());
    // The two eyes fill the width with a gap: Pad 509 + 6 + 509 = 1024, FourInch 282 + 4 + 282 =
    // 568, ThreeAndHalfInch 238 + 4 + 238 = 480.
    EXPECT_EQ(vr.imgLeft->frame(), c.left);
    EXPECT_EQ(vr.imgRight->frame(), c.right);
    EXPECT_EQ(vr.btnPhotoLeft->frame().x, c.firstX);
    EXPECT_EQ(vr.btnVRRight->frame().x, c.lastX);
    EXPECT_EQ(vr.lblRecordTimeRight->center().x, vr.btnVideoRight->center().x);
  }
  skyhop::VRView vr;
  // Unlike the top bar's label, which starts hidden, this one starts shown with no text.
  EXPECT_FALSE(vr.lblRecordTimeLeft->hidden());  // visible but empty at first
  EXPECT_EQ(vr.lblRecordTimeLeft->text(), "");
  vr.SetRecordTimeMinute(0, 20, false);
  EXPECT_EQ(vr.lblRecordTimeRight->text(), "00:20");
  vr.ClearRecordTime();
  vr.SetRecordTimeMinute(0, 21, false);
  EXPECT_TRUE(vr.lblRecordTimeLeft->hidden());
  vr.SetRecordTimeMinute(0, 22, true);
  EXPECT_FALSE(vr.lblRecordTimeRight->hidden());
  vr.ChangeRecordStatus(true);
  EXPECT_TRUE(shows(*vr.btnVideoLeft, "topVideo_h.png"));
  EXPECT_TRUE(shows(*vr.btnVideoRight, "topVideo_h.png"));
  vr.StartRecordAnimation();
  EXPECT_TRUE(vr.getRecordAnimation());
  EXPECT_TRUE(vr.imgDevRecordStateRight->isAnimating());
  vr.StopRecordAnimation();
  EXPECT_TRUE(vr.imgDevRecordStateLeft->hidden());
}
