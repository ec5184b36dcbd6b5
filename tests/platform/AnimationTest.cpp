/*
 * Tests that View::animate runs views through the main queue. Completions arrive only on a later
 * turn, which TestDriver pumps. Values move over the duration. A direct set or a released view
 * ends an animation unfinished, and completions may start further animations. SetUp registers the
 * main thread, and TearDown clears Animator and the queue so nothing leaks into the next test. The
 * last test drives time with the manual clock, where advance() moves it by exact milliseconds.
 */
#include <gtest/gtest.h>

#include "platform/Animator.h"
#include "platform/MainQueue.h"
#include "platform/ScrollView.h"
#include "platform/TestDriver.h"
#include "platform/Tick.h"
#include "platform/View.h"

using namespace platform;

namespace {
struct AnimFixture : ::testing::Test {
  // Marks the test thread as the main thread before any view or animation is made.
  void SetUp() override { MainQueue::setMainThread(); }
  void TearDown() override {
    Animator::reset();
    MainQueue::resetForTests();
  }
};
}  // namespace

TEST_F(AnimFixture, CompletionIsNeverDeliveredInsideTheCall) {
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  int calls = 0;
  bool finishedFlag = false;
  // Zero duration, no change at all, and a real change: none completes inside animate().
  View::animate(0, [] {}, [&](bool f) { ++calls; finishedFlag = f; });
  EXPECT_EQ(calls, 0);
  View::animate(0, [&] { v->setCenter({50, 50}); }, [&](bool) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(v->center(), (Point{50, 50}));  // a zero-length animation lands at once
  View::animate(0.05, [&] { v->setAlpha(0.2); }, [&](bool) { ++calls; });
  EXPECT_EQ(calls, 0);
  // The three completions are counted only while pumping runs the queue; the no-change animation
  // still reports finished as true.
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return calls == 3; }, 5000));
  EXPECT_TRUE(finishedFlag);
  EXPECT_DOUBLE_EQ(v->alpha(), 0.2);
}

TEST_F(AnimFixture, CentreMovesLinearlyOverTheDuration) {
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  bool done = false;
  const uint64_t start = MonotonicMs();
  View::animate(0.2, 0, AnimationCurve::Linear, [&] { v->setCenter({105, 5}); }, [&](bool f) {
    EXPECT_TRUE(f);
    done = true;
  });
  EXPECT_EQ(v->center(), (Point{5, 5}));  // starts where it was
  TestDriver::pumpUntil([&] { return v->center().x > 5; }, 5000);
  EXPECT_LT(v->center().x, 105);  // an intermediate position was shown
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return done; }, 5000));
  // A 0.2 s duration must take at least 200 ms of monotonic time before completion.
  EXPECT_GE(MonotonicMs() - start, 200u);
  EXPECT_EQ(v->center(), (Point{105, 5}));
}

TEST_F(AnimFixture, DirectSetTakesOverAndAGoneViewStillCompletes) {
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  // -1 means not yet called; a completion stores its bool here as 0 or 1.
  int finished = -1;
  View::animate(10, [&] { v->setFrame({100, 0, 10, 10}); }, [&](bool f) { finished = f; });
  v->setFrame({7, 7, 10, 10});  // not animated: the animation stops unfinished
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return finished != -1; }, 5000));
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(v->frame(), (Rect{7, 7, 10, 10}));

  finished = -1;
  View::animate(10, [&] { v->setAlpha(0); }, [&](bool f) { finished = f; });
  // Dropping the only shared_ptr destroys the view during its 10 s animation; the completion still
  // arrives, with false.
  v.reset();
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return finished != -1; }, 5000));
  EXPECT_EQ(finished, 0);
}

TEST_F(AnimFixture, ChainedAnimationsFromCompletions) {
  // Each step starts the next from its completion, as a replay of a drawn path does.
  auto icon = std::make_shared<View>(Rect{0, 0, 40, 40});
  std::vector<Point> path{{20, 20}, {60, 20}, {60, 80}, {10, 80}};
  size_t index = 1;
  // stepFn refers to itself by reference, so each completion starts the next step. index starts at
  // 1 because path[0], (20, 20), is already the icon's centre for Rect{0, 0, 40, 40}.
  std::function<void()> stepFn = [&] {
    if (index >= path.size()) return;
    Point p = path[index++];
    View::animate(0.01, 0, AnimationCurve::Linear, [&, p] { icon->setCenter(p); }, [&](bool) { stepFn(); });
  };
  stepFn();
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return index == path.size() && icon->center() == path.back(); }, 5000));
}

TEST_F(AnimFixture, ScrollViewPagesAndReportsEveryMovement) {
  struct Spy : ScrollViewDelegate {
    int scrolls = 0;
    void scrollViewDidScroll(ScrollView*) override { ++scrolls; }
  } spy;
  auto win = std::make_shared<View>(Rect{0, 0, 480, 320});
  auto sv = std::make_shared<ScrollView>(Rect{0, 0, 480, 320});
  sv->setPagingEnabled(true);
  sv->setContentSize({480 * 5, 320});
  sv->setDelegate(&spy);
  win->addSubview(sv);
  // An animated move of one 480-point page: the offset stays 0 until pumping advances it.
  sv->setContentOffset({480, 0}, true);
  EXPECT_EQ(sv->contentOffset().x, 0);
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return sv->contentOffset().x == 480; }, 5000));
  EXPECT_GE(spy.scrolls, 2);  // animation steps report too
}

TEST_F(AnimFixture, ManualClockDrivesAnimationsAndFrameAnimationsExactly) {
  TestDriver::useManualClock();
  auto v = std::make_shared<View>(Rect{0, 0, 10, 10});
  bool done = false;
  View::animate(1.0, 0, AnimationCurve::Linear, [&] { v->setFrame({100, 0, 10, 10}); }, [&](bool) { done = true; });
  // Linear over 1000 ms: after 500 ms, x is about 100 * 500 / 1000 = 50, within 2.
  TestDriver::advance(500);
  EXPECT_NEAR(v->frame().x, 50, 2);
  EXPECT_FALSE(done);
  // 500 + 520 = 1020 ms passes the 1000 ms end.
  TestDriver::advance(520);
  EXPECT_TRUE(done);
  EXPECT_EQ(v->frame().x, 100);
  // Delays count on the same clock.
  done = false;
  View::animate(0.1, 0.5, AnimationCurve::EaseInOut, [&] { v->setAlpha(0); }, [&](bool) { done = true; });
  // The 0.5 s delay has not run out at 400 ms, so alpha is untouched. Then 700 ms passes the 600
  // ms end.
  TestDriver::advance(400);
  EXPECT_DOUBLE_EQ(v->alpha(), 1.0);
  TestDriver::advance(300);
  EXPECT_TRUE(done);
  EXPECT_DOUBLE_EQ(v->alpha(), 0.0);
  // The real clock is restored so the manual clock does not carry into later tests.
  TestDriver::useRealClock();
}
