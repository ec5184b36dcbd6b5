/*
 * Tests the trim bar's steps, limits, sounds, tap sides and knob placement through a screen
 * fixture. Each press moves the value by 2 within -48 to 48 and plays one sound: a click, or the
 * stop sound on reaching a limit or 0. Taps beside the bar's centre step by side. The knob offset
 * grows linearly to half the bar's travel at the limits.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/TrimView.h"
#include "tests/app/ScreenFixture.h"

using platform::Point;
using skyhop::TrimView;

namespace {

class TrimTest : public skyhop_test::ScreenFixture {
 protected:
  // The view is added to the window so the driver's presses and taps reach it.
  std::shared_ptr<TrimView> bar(int type, platform::Rect frame) {
    auto t = std::make_shared<TrimView>(frame, type);
    win->addSubview(t);
    return t;
  }
  // Converts a point in the trim view's own coordinates, such as its bar's centre, to window
  // coordinates by adding the view's origin.
  Point inWindow(const TrimView& t, Point p) { return {t.frame().x + p.x, t.frame().y + p.y}; }
};

}  // namespace

TEST_F(TrimTest, PlusToTheEndWithItsSoundsAndTheMirrorFollowing) {
  // The mirror starts at 99 so that setMirror's write of the current value, 0, is seen.
  std::atomic<int32_t> mirror{99};
  auto t = bar(skyhop::kTrimHorizontal, {260, 286, 198, 34});
  t->setMirror(&mirror);
  EXPECT_EQ(mirror.load(), 0);
  // 24 presses of 2 each go from 0 to 48; the 23rd, reaching 46, clicks, and the 24th, reaching
  // the limit, plays the stop sound.
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(drv->press(t->addButton()));
  EXPECT_EQ(t->trimValue(), 48);
  EXPECT_EQ(mirror.load(), 48);
  auto sounds = platform::playedSystemSounds();
  ASSERT_EQ(sounds.size(), 24u);
  EXPECT_EQ(sounds[22], skyhop::kTrimClickSound);
  EXPECT_EQ(sounds[23], skyhop::kTrimStopSound);
  ASSERT_TRUE(drv->press(t->addButton()));  // a 25th press stays at 48
  EXPECT_EQ(t->trimValue(), 48);
  EXPECT_EQ(platform::playedSystemSounds().back(), skyhop::kTrimStopSound);
}

TEST_F(TrimTest, MinusStepsAndSounds) {
  struct Case {
    int from, to;
    uint32_t sound;
  } cases[] = {{2, 0, skyhop::kTrimStopSound}, {4, 2, skyhop::kTrimClickSound}, {-46, -48, skyhop::kTrimStopSound},
               {-48, -48, skyhop::kTrimStopSound}};
  auto t = bar(skyhop::kTrimHorizontal, {260, 286, 198, 34});
  for (const Case& c : cases) {
    platform::clearPlayedSystemSounds();
    t->setTrimValue(c.from);
    // Called directly with no sender, this makes one minus step.
    t->TouchUpInside_Sub(nullptr);
    EXPECT_EQ(t->trimValue(), c.to) << c.from;
    ASSERT_EQ(platform::playedSystemSounds().size(), 1u);
    EXPECT_EQ(platform::playedSystemSounds()[0], c.sound) << c.from;
  }
}

TEST_F(TrimTest, TapOnAButtonStepsOnceAndTapsBesideTheCentreStepByTheirSide) {
  auto h = bar(skyhop::kTrimHorizontal, {23, 286, 198, 34});
  const Point c = h->bar()->center();
  ASSERT_TRUE(drv->press(h->addButton()));
  EXPECT_EQ(h->trimValue(), 2);  // the view's own tap recogniser does not step as well
  ASSERT_TRUE(drv->tapAt(inWindow(*h, {c.x - 20, c.y})));
  EXPECT_EQ(h->trimValue(), 0);
  ASSERT_TRUE(drv->tapAt(inWindow(*h, {c.x, c.y})));  // on the centre: plus
  EXPECT_EQ(h->trimValue(), 2);

  auto v = bar(skyhop::kTrimVertical, {446, 80, 34, 198});
  const Point vc = v->bar()->center();
  ASSERT_TRUE(drv->tapAt(inWindow(*v, {vc.x, vc.y})));  // exactly on the centre line: minus
  EXPECT_EQ(v->trimValue(), -2);
  ASSERT_TRUE(drv->tapAt(inWindow(*v, {vc.x, vc.y - 30})));
  EXPECT_EQ(v->trimValue(), 0);
  ASSERT_TRUE(drv->press(v->addButton()));
  EXPECT_EQ(v->trimValue(), 2);
  EXPECT_LT(v->knob()->center().y, vc.y);  // positive moves up
}

TEST_F(TrimTest, KnobPlacementPerLayout) {
  setUpScreen(platform::LayoutClass::Pad);
  auto h = bar(skyhop::kTrimHorizontal, {37, 691, 350, 60});
  h->setTrimValue(48);
  // On Pad a value of 48 puts the knob 108 points off centre, and -24 gives half of -108, that is
  // -54.
  EXPECT_DOUBLE_EQ(h->knob()->center().x - h->bar()->center().x, 108);
  h->setTrimValue(-24);
  EXPECT_DOUBLE_EQ(h->knob()->center().x - h->bar()->center().x, -54);
  auto v = bar(skyhop::kTrimVertical, {964, 233, 60, 350});
  v->setTrimValue(48);
  // The vertical bar's travel is (250 - 18 - 16) / 2 = 108 upward at 48.
  EXPECT_DOUBLE_EQ(v->bar()->center().y - v->knob()->center().y, (250 - 18 - 16) * 0.5);

  setUpScreen(platform::LayoutClass::FourInch);
  auto p = bar(skyhop::kTrimHorizontal, {23, 286, 198, 34});
  EXPECT_EQ(p->bar()->frame(), (platform::Rect{26, 5, 147, 23}));
  p->setTrimValue(-48);
  // On FourInch the 147-point bar less 10 at each side gives (147 - 20) / 2 = 63.5 at -48.
  EXPECT_DOUBLE_EQ(p->bar()->center().x - p->knob()->center().x, (147 - 10 - 10) * 0.5);
}
