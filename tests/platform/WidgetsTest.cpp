#include <gtest/gtest.h>

#include <vector>

#include "platform/ActivityIndicatorView.h"
#include "platform/AlertView.h"
#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/MainQueue.h"
#include "platform/ScrollView.h"
#include "platform/TestDriver.h"
#include "platform/Window.h"
#include "tests/support/LogLines.h"

using namespace platform;

namespace {
struct WidgetFixture : ::testing::Test {
  void SetUp() override {
    MainQueue::setMainThread();
    win = std::make_shared<Window>(Rect{0, 0, 480, 320});
    win->makeKeyAndVisible();
  }
  void TearDown() override { MainQueue::resetForTests(); }
  std::shared_ptr<Window> win;
};
}  // namespace

TEST_F(WidgetFixture, AlertReportsTheClickedButtonAfterClosing) {
  struct Answer : AlertViewDelegate {
    std::vector<int> clicked;
    bool visibleWhenTold = true;
    void alertViewClickedButtonAtIndex(AlertView* a, int i) override {
      clicked.push_back(i);
      visibleWhenTold = a->isVisible();
    }
  } answer;
  skyhop_test::LogLines log;
  std::weak_ptr<AlertView> weak;
  {
    auto alert = std::make_shared<AlertView>("Warn", "Delete the files?", &answer, "No", std::vector<std::string>{"Yes"});
    weak = alert;
    ASSERT_TRUE(alert->show());
  }
  ASSERT_FALSE(weak.expired());  // the window keeps a shown alert
  EXPECT_TRUE(log.Has("shown: Warn: Delete the files?"));  // what the user saw is in the log
  TestDriver d(win.get());
  EXPECT_NE(d.findLabel("Delete the files?"), nullptr);
  Button* yes = d.findButton("Yes");
  ASSERT_NE(yes, nullptr);
  // The alert covers the screen: what is under it gets no touch.
  auto under = std::make_shared<Button>(Rect{0, 0, 50, 50});
  win->insertSubview(under, 0);
  EXPECT_FALSE(d.tap(under.get()));
  EXPECT_TRUE(d.press(yes));
  EXPECT_EQ(answer.clicked, (std::vector<int>{1}));
  EXPECT_FALSE(answer.visibleWhenTold);
  EXPECT_TRUE(weak.expired());

  // No delegate and a single button: it just closes.
  auto info = std::make_shared<AlertView>("Reset", "OK!", nullptr, "", std::vector<std::string>{"ok"});
  EXPECT_EQ(info->cancelButtonIndex(), -1);
  info->show();
  EXPECT_TRUE(log.Has("shown: Reset: OK!"));
  LogShown("Two", "lines\nin one");  // a message of several lines is still one line
  EXPECT_TRUE(log.Has("shown: Two: lines in one"));
  EXPECT_TRUE(d.press(d.findButton("ok")));
  EXPECT_FALSE(info->isVisible());
}

TEST_F(WidgetFixture, ActivityIndicatorTurnsWhileAnimatingAndHidesWhenStopped) {
  EXPECT_EQ(ActivityIndicatorView(ActivityIndicatorViewStyle::White).frame(), (Rect{0, 0, 20, 20}));
  auto spin = std::make_shared<ActivityIndicatorView>(ActivityIndicatorViewStyle::WhiteLarge);
  EXPECT_EQ(spin->frame(), (Rect{0, 0, 37, 37}));
  spin->setFrame({100, 100, 37, 37});
  win->setBackgroundColor(Color::black());
  win->addSubview(spin);
  TestDriver d(win.get());
  const Point spoke{100 + 18.5, 100 + 18.5 - 13};  // on the top spoke
  EXPECT_TRUE(spin->hidden());
  EXPECT_EQ(d.screenshot()->pixel(static_cast<int>(spoke.x), static_cast<int>(spoke.y)), Color::black());
  const uint64_t t0 = MainQueue::timerNow();
  spin->startAnimating();
  EXPECT_FALSE(spin->hidden());
  EXPECT_TRUE(spin->isAnimating());
  EXPECT_GT(d.screenshot()->pixel(static_cast<int>(spoke.x), static_cast<int>(spoke.y)).r, 60);
  // One turn a second, twelve spokes (times in the middle of a spoke's 83 ms).
  for (auto [ms, lead] :
       std::vector<std::pair<uint64_t, int>>{{42, 0}, {125, 1}, {542, 6}, {958, 11}, {1042, 0}, {2292, 3}})
    EXPECT_EQ(spin->leadingSpoke(t0 + ms), lead) << ms;
  spin->stopAnimating();
  EXPECT_TRUE(spin->hidden());
  EXPECT_EQ(spin->leadingSpoke(t0 + 542), 0);
  spin->setHidesWhenStopped(false);
  EXPECT_FALSE(spin->hidden());
}

TEST_F(WidgetFixture, ImageViewCyclesItsAnimationFrames) {
  auto a = Image::filled(1, 1, Color::rgb(255, 0, 0));
  auto b = Image::filled(1, 1, Color::rgb(0, 0, 255));
  auto still = Image::filled(1, 1, Color::white());
  auto iv = std::make_shared<ImageView>(Rect{0, 0, 15, 15});
  iv->setImage(still);
  iv->setAnimationImages({a, b});
  iv->setAnimationDuration(1.0);
  EXPECT_FALSE(iv->isAnimating());
  EXPECT_EQ(iv->displayedImage(), still);
  iv->startAnimating();
  iv->startAnimating();  // twice: still one animation
  EXPECT_TRUE(iv->isAnimating());
  const uint64_t t0 = MainQueue::timerNow();
  // Half a second per frame, repeating.
  EXPECT_EQ(iv->displayedImage(t0 + 100), a);
  EXPECT_EQ(iv->displayedImage(t0 + 600), b);
  EXPECT_EQ(iv->displayedImage(t0 + 1100), a);
  iv->stopAnimating();
  iv->stopAnimating();
  EXPECT_FALSE(iv->isAnimating());
  EXPECT_EQ(iv->displayedImage(), still);
  // Sized to its image.
  auto sized = std::make_shared<ImageView>(Image::filled(64, 32, Color::black()));
  EXPECT_EQ(sized->frame(), (Rect{0, 0, 64, 32}));
}

TEST_F(WidgetFixture, DraggedPagesSettleOnAPageAndReportEveryMovement) {
  struct Arrows : ScrollViewDelegate {
    std::vector<double> offsets;
    void scrollViewDidScroll(ScrollView* sv) override { offsets.push_back(sv->contentOffset().x); }
  } arrows;
  auto sv = std::make_shared<ScrollView>(Rect{0, 0, 480, 320});
  sv->setPagingEnabled(true);
  sv->setContentSize({480 * 5, 320});
  sv->setDelegate(&arrows);
  auto button = std::make_shared<Button>(Rect{100, 100, 80, 80});  // content under the finger
  int presses = 0;
  button->addTarget(ControlEventTouchUpInside, [&](Button*) { ++presses; });
  sv->addSubview(button);
  win->addSubview(sv);
  TestDriver d(win.get());
  d.drag(1, {300, 150}, {150, 150});  // 150 points left: past a fifth of a page
  EXPECT_GT(arrows.offsets.size(), 3u);  // every drag step was reported
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return sv->contentOffset().x == 480; }, 5000));
  EXPECT_EQ(presses, 0);  // the drag started on the button but did not press it
  d.drag(1, {300, 150}, {260, 150});  // a short drag springs back
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return sv->contentOffset().x == 480 && !sv->isDragging(); }, 5000));
  d.drag(1, {100, 150}, {400, 150});
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return sv->contentOffset().x == 0; }, 5000));
  d.drag(1, {100, 150}, {400, 150});  // at the first page: stays
  TestDriver::pumpFor(400);
  EXPECT_EQ(sv->contentOffset().x, 0);
  // Points inside the content follow the offset.
  sv->setContentOffset({480, 0});
  EXPECT_EQ(button->convertPointToWindow({0, 0}), (Point{-380, 100}));
  sv->setContentOffset({0, 0});
  EXPECT_TRUE(d.press(button.get()));
  EXPECT_EQ(presses, 1);
}

TEST_F(WidgetFixture, LayerContentsAndButtonImagesAreDrawnIntoTheirFrames) {
  win->setBackgroundColor(Color::white());
  auto gif = std::make_shared<View>(Rect{0, 0, 40, 40});
  gif->setLayerContents(Image::filled(2, 2, Color::rgb(0, 255, 0)));
  auto button = std::make_shared<Button>(Rect{100, 0, 40, 40});
  button->setImage(Image::filled(4, 4, Color::rgb(0, 0, 255)));
  button->setImage(Image::filled(4, 4, Color::rgb(255, 0, 0)), ControlStateHighlighted);
  win->addSubview(gif);
  win->addSubview(button);
  TestDriver d(win.get());
  ImagePtr shot = d.screenshot();
  EXPECT_EQ(shot->pixel(20, 20), Color::rgb(0, 255, 0));
  EXPECT_EQ(shot->pixel(120, 20), Color::rgb(0, 0, 255));
  d.touch(5, TouchPhase::Began, {120, 20});  // held down: the highlighted image shows
  shot = d.screenshot();
  EXPECT_EQ(shot->pixel(120, 20), Color::rgb(255, 0, 0));
  d.touch(5, TouchPhase::Ended, {120, 20});
  EXPECT_EQ(d.screenshot()->pixel(120, 20), Color::rgb(0, 0, 255));
  EXPECT_EQ(shot->pixel(70, 20), Color::white());
}

// A frame animation asks for a drawing at each change of frame, and only then; not at all while
// it is hidden, and once more when its last cycle ends.
TEST_F(WidgetFixture, FrameAnimationRedrawsAtEachChangeOfFrameOnly) {
  TestDriver::useManualClock();
  auto iv = std::make_shared<ImageView>(Rect{0, 0, 15, 15});
  iv->setImage(Image::filled(1, 1, Color::white()));
  iv->setAnimationImages({Image::filled(1, 1, Color::rgb(255, 0, 0)), Image::filled(1, 1, Color::rgb(0, 0, 255))});
  iv->setAnimationDuration(1.0);  // a frame every 500 ms
  iv->setAnimationRepeatCount(2);
  win->addSubview(iv);
  iv->startAnimating();
  auto redrawsWithin = [](int ms) {
    const uint64_t before = View::displayGeneration();
    TestDriver::advance(ms);
    return View::displayGeneration() != before;
  };
  EXPECT_FALSE(redrawsWithin(480));
  EXPECT_TRUE(redrawsWithin(40));   // 500: the second frame
  EXPECT_FALSE(redrawsWithin(440));
  EXPECT_TRUE(redrawsWithin(40));   // 1000: the first again
  iv->setHidden(true);
  EXPECT_FALSE(redrawsWithin(500));  // 1500 passes unseen
  iv->setHidden(false);
  EXPECT_TRUE(redrawsWithin(500));   // 2000: the end, the still image is back
  EXPECT_FALSE(iv->isAnimating());
  EXPECT_FALSE(redrawsWithin(2000));
  TestDriver::useRealClock();
}
