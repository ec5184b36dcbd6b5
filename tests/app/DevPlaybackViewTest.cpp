/*
 * Tests the replay view's time label, slider and split-screen layout. PlaybackCurrentTime sets
 * both the label and the slider from a current and a total count of seconds. InitVRStatus copies
 * the flight screen's g_vrMode into the view's own split state, which the VR button then toggles
 * without writing back.
 */
#include <gtest/gtest.h>

#include "app/DevPlaybackView.h"
#include "app/Settings.h"
#include "platform/Device.h"
#include "platform/ImageNamed.h"

using skyhop::DevPlaybackView;

TEST(DevPlaybackView, TimeLabelAndSlider) {
  platform::Device::configure(platform::LayoutClass::FourInch);
  DevPlaybackView v;
  // A new view shows zero times, with the slider at its end.
  EXPECT_EQ(v.currentTimeLabel->text(), "00:00:00/00:00:00");
  EXPECT_EQ(v.sliderPlayback->value(), 1.0);
  struct Case {
    int32_t cur, tot;
    const char* text;
    double slider;
  };
  // The position shown is held within 0..total.
  for (const Case c : {Case{125, 600, "00:02:05/00:10:00", 125.0 / 600}, Case{3700, 3700, "00:61:40/00:61:40", 1.0},
                       Case{5, 0, "00:00:00/00:00:00", 1.0}, Case{0, 60, "00:00:00/00:01:00", 0.0},
                       Case{1704110400, 10, "00:00:10/00:00:10", 1.0}, Case{-5, 60, "00:00:00/00:01:00", 0.0},
                       Case{-5, -60, "00:00:00/00:00:00", 1.0}}) {
    // Minutes are not folded into hours, so 3700 s shows as 00:61:40. The slider is current over
    // total, and 1.0 when the total is not positive, e.g. 5 of 0 or -5 of -60.
    v.PlaybackCurrentTime(c.cur, c.tot);
    EXPECT_EQ(v.currentTimeLabel->text(), c.text) << c.cur << "/" << c.tot;
    EXPECT_NEAR(v.sliderPlayback->value(), c.slider, 1e-6) << c.cur << "/" << c.tot;
  }
}

TEST(DevPlaybackView, SplitFollowsTheFlightScreenAndTogglesLocally) {
  struct Case {
    platform::LayoutClass layout;
    platform::Rect full, left, right, top, done;
  };
  // The split halves sit side by side with a small gap and are centred vertically: on Pad, 509 + 6
  // + 509 = 1024 wide and 213 + 341 + 214 = 768 high.
  const Case cases[] = {
      {platform::LayoutClass::Pad, {0, 0, 1024, 768}, {0, 213, 509, 341}, {515, 213, 509, 341}, {0, 0, 1024, 50},
       {4, 5, 60, 40}},
      {platform::LayoutClass::FourInch, {0, 0, 568, 320}, {0, 80, 282, 160}, {286, 80, 282, 160}, {0, 0, 568, 40},
       {2, 5, 50, 30}},
      {platform::LayoutClass::ThreeAndHalfInch, {0, 0, 480, 320}, {0, 80, 238, 160}, {242, 80, 238, 160},
       {0, 0, 480, 40}, {2, 5, 50, 30}},
  };
  for (const Case& c : cases) {
    platform::Device::configure(c.layout);
    // g_vrMode is set before the view is built; the halves are checked after InitVRStatus, which
    // takes the split setting from it.
    skyhop::g_vrMode = 1;
    DevPlaybackView v;
    EXPECT_EQ(v.frame(), c.full);
    EXPECT_EQ(v.viewPlaybackTop->frame(), c.top);
    EXPECT_EQ(v.btnDevPlaybackDone->frame(), c.done);
    EXPECT_EQ(v.btnDevPlaybackDone->currentTitle(), "Done");
    EXPECT_EQ(v.imgLeft->image(), platform::imageNamed("black.png"));
    // Order: left, right, top bar, bottom bar.
    ASSERT_EQ(v.subviews().size(), 4u);
    EXPECT_EQ(v.subviews()[0].get(), v.imgLeft.get());
    EXPECT_EQ(v.subviews()[3].get(), v.viewPlaybackBottom.get());
    v.InitVRStatus();
    EXPECT_TRUE(v.is3D());
    EXPECT_EQ(v.btnVR->currentImage(), platform::imageNamed("3D_h.png"));
    EXPECT_EQ(v.imgLeft->frame(), c.left);
    EXPECT_EQ(v.imgRight->frame(), c.right);
    EXPECT_FALSE(v.imgRight->hidden());
    // Tapping the VR button leaves split mode: the left image fills the whole frame and the right
    // one is hidden.
    v.btnVR->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    EXPECT_FALSE(v.is3D());
    EXPECT_EQ(v.btnVR->currentImage(), platform::imageNamed("3D.png"));
    EXPECT_EQ(v.imgLeft->frame(), c.full);
    EXPECT_TRUE(v.imgRight->hidden());
    EXPECT_EQ(skyhop::g_vrMode.load(), 1);  // the flight screen's setting stays
    // The next replay takes the flight screen's setting again.
    v.InitVRStatus();
    EXPECT_TRUE(v.is3D());
    skyhop::g_vrMode = 0;
    v.InitVRStatus();
    EXPECT_FALSE(v.is3D());
    EXPECT_TRUE(v.imgRight->hidden());
  }
}
