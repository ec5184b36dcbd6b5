/*
 * Drives a FlightPathView with touches and checks the (lr, fb) pairs it hands its delegate. The
 * pairs are checked for the segment byte table, for touches that start on the left half, for taps
 * and short paths, for the slowed replay, and for a new drawing that cuts a running replay. The
 * fixture lays the view over the whole window, and a Recorder collects every pair in order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "app/FlightPathView.h"
#include "tests/app/ScreenFixture.h"

using platform::Point;
using skyhop::FlightPathView;

namespace {

// Keeps every pair the view reports, in the order it reports them, so a test can compare the whole
// sequence at once.
class Recorder : public skyhop::FlightPathViewDelegate {
 public:
  void FlighPathDrawFinshedWithLRValue(uint8_t lr, uint8_t fb) override { sent.emplace_back(lr, fb); }
  std::vector<std::pair<int, int>> sent;
};

using Sent = std::vector<std::pair<int, int>>;

class PathTest : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    view = std::make_shared<FlightPathView>(win->bounds());
    view->setDelegate(&rec);
    win->addSubview(view);
  }
  // The first point goes down, the points between it and the last move, and the last goes up. With
  // msBetween set, a sleep comes before each move and before the up, so n points take
  // (n−1)·msBetween ms. `pts` must not be empty.
  void drawPath(int id, const std::vector<Point>& pts, int msBetween = 0) {
    down(id, pts.front());
    for (size_t i = 1; i + 1 < pts.size(); ++i) {
      if (msBetween) std::this_thread::sleep_for(std::chrono::milliseconds(msBetween));
      move(id, pts[i]);
    }
    if (msBetween) std::this_thread::sleep_for(std::chrono::milliseconds(msBetween));
    up(id, pts.back());
  }
  // Pumps the main loop until the replay has ended, for at most 10 s. It returns false if the
  // replay is still running then.
  bool idle() { return drv->pumpUntil([&] { return !view->isRunning(); }, 10000); }
  std::shared_ptr<FlightPathView> view;
  Recorder rec;
};

}  // namespace

// Each case is a segment's dx, dy and speed level, with the bytes expected for it. A mainly
// horizontal 10,−3 at level 3 gives lr 148, and −5,0 gives 108: that is ±20 about 128. Level 2
// gives ±30 (158 and 98). Level 1 moves forward to fb 255 and back to fb 1. Steps of 4,4 and 0,0
// stay neutral at 128,128.
TEST(FlightPathBytes, SegmentTable) {
  struct Case {
    int dx, dy, level, lr, fb;
  } cases[] = {
      {10, -3, 3, 148, 128},  {4, 4, 3, 128, 128},   {5, 0, 3, 148, 128},   {-5, 0, 3, 108, 128},
      {6, 0, 2, 158, 128},    {-6, 0, 2, 98, 128},   {0, -6, 1, 128, 255},  {0, 6, 1, 128, 1},
      {0, 5, 3, 128, 108},    {-100, 100, 3, 108, 108}, {0, 0, 1, 128, 128},
  };
  for (const Case& c : cases) {
    uint8_t lr = 0, fb = 0;
    skyhop::flightPathSegmentBytes(c.dx, c.dy, c.level, &lr, &fb);
    EXPECT_EQ(lr, c.lr) << c.dx << "," << c.dy << " level " << c.level;
    EXPECT_EQ(fb, c.fb) << c.dx << "," << c.dy << " level " << c.level;
  }
}

TEST_F(PathTest, TouchStartingOnTheLeftHalfDrawsNothing) {
  // Every point is at x ≤ 400, so the touch starts on the left half of the window.
  drawPath(1, {{100, 100}, {200, 100}, {300, 100}, {400, 100}});
  drv->pumpFor(30);
  EXPECT_EQ(view->pointCount(), 0u);
  EXPECT_TRUE(rec.sent.empty());
  EXPECT_TRUE(view->icon()->hidden());
}

TEST_F(PathTest, TapAndShortPathsEndNeutral) {
  drawPath(1, {{300, 100}, {300, 100}});  // a tap: two points
  EXPECT_EQ(rec.sent, (Sent{{128, 128}}));
  EXPECT_FALSE(view->isRunning());

  rec.sent.clear();
  drawPath(2, {{300, 100}, {310, 97}, {320, 94}});  // three points: one neutral segment
  ASSERT_TRUE(idle());
  EXPECT_EQ(rec.sent, (Sent{{128, 128}, {128, 128}}));

  rec.sent.clear();
  drawPath(3, {{300, 100}, {310, 97}, {320, 94}, {330, 91}});  // four: the first segment is flown
  ASSERT_TRUE(idle());
  EXPECT_EQ(rec.sent, (Sent{{148, 128}, {128, 128}, {128, 128}}));
  EXPECT_TRUE(view->icon()->hidden());
  EXPECT_TRUE(view->path().isEmpty());
}

TEST_F(PathTest, ReplayIsTenTimesSlowerThanTheDrawing) {
  const auto start = std::chrono::steady_clock::now();
  // The drawing takes 2 × 200 ms = 400 ms. Ten times slower, a segment lasts at least 2 s, so the
  // whole run lasts at least 2400 ms.
  drawPath(1, {{300, 100}, {320, 100}, {340, 100}}, 200);
  EXPECT_GE(view->segmentDuration(), 2.0);
  EXPECT_TRUE(view->isRunning());
  EXPECT_FALSE(view->icon()->hidden());
  ASSERT_TRUE(drv->pumpUntil([&] { return !view->isRunning(); }, 20000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400 + 2000));
  EXPECT_EQ(rec.sent, (Sent{{128, 128}, {128, 128}}));
}

TEST_F(PathTest, NewDrawingDuringAReplayEndsTheRunningChain) {
  // Five points give the first drawing several segments, and after the up only the first has been
  // sent. That leaves a replay running for the second touch to cut short.
  drawPath(1, {{300, 100}, {320, 100}, {340, 100}, {360, 100}, {380, 100}}, 50);
  ASSERT_TRUE(view->isRunning());
  ASSERT_EQ(rec.sent.size(), 1u);
  down(2, {400, 200});  // the finger stays down: the running segment ends the chain
  move(2, {400, 180});
  move(2, {400, 160});
  ASSERT_TRUE(idle());
  EXPECT_EQ(rec.sent.size(), 1u);
  EXPECT_TRUE(view->icon()->hidden());
  up(2, {400, 140});  // its own replay: 400,200 -> 400,180 is 20 up: forward
  ASSERT_TRUE(idle());
  // The first pair is the first drawing's only sent segment. The rest come from the second
  // drawing's replay and its neutral ending.
  EXPECT_EQ(rec.sent, (Sent{{148, 128}, {128, 148}, {128, 128}, {128, 128}}));
}
