#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Button.h"
#include "platform/Label.h"
#include "platform/MainQueue.h"
#include "platform/ScrollView.h"
#include "platform/TableView.h"
#include "platform/TestDriver.h"
#include "platform/Window.h"

using namespace platform;

namespace {

constexpr double kStep = ScrollView::kWheelStepPoints;

// Counts what a scroll view tells its delegate.
struct Moves : ScrollViewDelegate {
  int scrolls = 0, animationsEnded = 0;
  void scrollViewDidScroll(ScrollView*) override { ++scrolls; }
  void scrollViewDidEndScrollingAnimation(ScrollView*) override { ++animationsEnded; }
};

struct WheelFixture : ::testing::Test {
  void SetUp() override {
    MainQueue::setMainThread();
    win = std::make_shared<Window>(Rect{0, 0, 480, 320});
    win->makeKeyAndVisible();
  }
  void TearDown() override {
    TestDriver::useRealClock();
    MainQueue::resetForTests();
  }
  std::shared_ptr<Window> win;
};

}  // namespace

// A list (`outer`, 480 x 280 showing 1000 high) holds a shorter list (`inner`, 100 high showing
// 300) and a sideways strip (`side`, 200 wide showing 600), and a button; a bar below the list is in
// no scroll view. The wheel moves the innermost scroll view under the pointer that can move its
// way, clamped to its content, else the next one out; nothing else.
TEST_F(WheelFixture, WheelMovesTheInnermostScrollViewUnderThePointerThatCanMove) {
  auto outer = std::make_shared<ScrollView>(Rect{0, 0, 480, 280});
  outer->setContentSize({480, 1000});
  auto inner = std::make_shared<ScrollView>(Rect{40, 100, 200, 100});
  inner->setContentSize({200, 300});
  auto side = std::make_shared<ScrollView>(Rect{260, 100, 200, 100});
  side->setContentSize({600, 100});
  auto button = std::make_shared<Button>(Rect{40, 220, 100, 40});
  auto bar = std::make_shared<View>(Rect{0, 280, 480, 40});
  outer->addSubview(inner);
  outer->addSubview(side);
  outer->addSubview(button);
  win->addSubview(outer);
  win->addSubview(bar);
  Moves outerMoves, innerMoves, sideMoves;
  outer->setDelegate(&outerMoves);
  inner->setDelegate(&innerMoves);
  side->setDelegate(&sideMoves);

  struct Offsets {
    double outer, inner, side;  // outer and inner vertical, side sideways
  };
  struct Case {
    const char* what;
    Point at;  // window points, with the outer list at its starting offset
    double dx, dy;
    Offsets from, to;
    bool taken;
    bool innerDisabled = false;
  };
  const Case cases[] = {
      {"inner, one step towards the user", {100, 150}, 0, -1, {0, 0, 0}, {0, kStep, 0}, true},
      {"inner, three steps at once", {100, 150}, 0, -3, {0, 0, 0}, {0, 3 * kStep, 0}, true},
      {"inner, a touchpad's quarter step", {100, 150}, 0, -0.25, {0, 0, 0}, {0, kStep / 4, 0}, true},
      {"inner, back up", {100, 150}, 0, 1, {0, 100, 0}, {0, 100 - kStep, 0}, true},
      {"inner, clamped at its end", {100, 150}, 0, -1, {0, 190, 0}, {0, 200, 0}, true},
      {"inner at its end: the outer list moves", {100, 150}, 0, -1, {0, 200, 0}, {kStep, 200, 0}, true},
      {"inner at its top, outer not: the outer list moves up", {100, 100}, 0, 1, {50, 0, 0}, {50 - kStep, 0, 0}, true},
      {"inner and outer at their tops: nothing", {100, 150}, 0, 1, {0, 0, 0}, {0, 0, 0}, false},
      {"outer clamped at its end", {10, 10}, 0, -5, {700, 0, 0}, {720, 0, 0}, true},
      {"outer at its end: nothing", {10, 10}, 0, -1, {720, 0, 0}, {720, 0, 0}, false},
      {"sideways wheel over vertical lists: nothing", {100, 150}, 1, 0, {0, 0, 0}, {0, 0, 0}, false},
      {"side, sideways to the right", {300, 150}, 1, 0, {0, 0, 0}, {0, 0, kStep}, true},
      {"side, back to the left, clamped", {300, 150}, -2, 0, {0, 0, 30}, {0, 0, 0}, true},
      {"side at its right end: nothing", {300, 150}, 1, 0, {0, 0, 400}, {0, 0, 400}, false},
      {"vertical wheel over the strip: the outer list moves", {300, 150}, 0, -1, {0, 0, 0}, {kStep, 0, 0}, true},
      {"over a button in the list: the list moves", {60, 240}, 0, -1, {0, 0, 0}, {kStep, 0, 0}, true},
      {"inner with scrolling off: the outer list moves", {100, 150}, 0, -1, {0, 0, 0}, {kStep, 0, 0}, true, true},
      {"over the bar, in no scroll view: nothing", {100, 300}, 0, -1, {0, 0, 0}, {0, 0, 0}, false},
      {"outside the window: nothing", {-5, 150}, 0, -1, {0, 0, 0}, {0, 0, 0}, false},
      {"no turn: nothing", {100, 150}, 0, 0, {0, 0, 0}, {0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outer->setContentOffset({0, c.from.outer});
    inner->setContentOffset({0, c.from.inner});
    side->setContentOffset({c.from.side, 0});
    inner->setScrollEnabled(!c.innerDisabled);
    outerMoves = innerMoves = sideMoves = Moves{};
    EXPECT_EQ(win->sendWheel(c.at, c.dx, c.dy), c.taken);
    EXPECT_EQ(outer->contentOffset(), (Point{0, c.to.outer}));
    EXPECT_EQ(inner->contentOffset(), (Point{0, c.to.inner}));
    EXPECT_EQ(side->contentOffset(), (Point{c.to.side, 0}));
    // Each movement is told as a drag's is; a view that did not move tells nothing.
    EXPECT_EQ(outerMoves.scrolls, c.to.outer != c.from.outer ? 1 : 0);
    EXPECT_EQ(innerMoves.scrolls, c.to.inner != c.from.inner ? 1 : 0);
    EXPECT_EQ(sideMoves.scrolls, c.to.side != c.from.side ? 1 : 0);
  }
  inner->setScrollEnabled(true);

  // A list being dragged stays under the finger: the wheel is taken and moves nothing.
  TestDriver d(win.get());
  outer->setContentOffset({0, 100});
  d.touch(1, TouchPhase::Began, {10, 10});
  for (int i = 1; i <= 4; ++i) d.touch(1, TouchPhase::Moved, {10, 10 + 5.0 * i});
  ASSERT_TRUE(outer->isDragging());
  const Point held = outer->contentOffset();
  EXPECT_TRUE(win->sendWheel({10, 10}, 0, -1));
  EXPECT_EQ(outer->contentOffset(), held);
  d.touch(1, TouchPhase::Ended, {10, 30});
}

// A table moved by the wheel lays out the rows that came on screen, as a drag does.
TEST_F(WheelFixture, WheelLaysOutTheTableRowsThatComeOnScreen) {
  struct Numbers : TableViewDataSource {
    int made = 0;
    int numberOfRowsInSection(TableView*, int) override { return 40; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView* tv, IndexPath ip) override {
      auto cell = tv->dequeueReusableCellWithIdentifier("n");
      if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "n");
      cell->textLabel()->setText(std::to_string(ip.row));
      ++made;
      return cell;
    }
  } numbers;
  auto table = std::make_shared<TableView>(Rect{0, 40, 480, 280});
  table->setRowHeight(40);
  table->setDataSource(&numbers);
  win->addSubview(table);
  table->reloadData();
  ASSERT_NE(table->cellForRowAtIndexPath({0, 6}), nullptr);
  ASSERT_EQ(table->cellForRowAtIndexPath({0, 7}), nullptr);
  EXPECT_TRUE(win->sendWheel({240, 200}, 0, -10));  // 400 points: ten rows
  EXPECT_EQ(table->contentOffset(), (Point{0, 10 * kStep}));
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 9}), nullptr);
  ASSERT_NE(table->cellForRowAtIndexPath({0, 16}), nullptr);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 16})->textLabel()->text(), "16");
  EXPECT_TRUE(win->sendWheel({240, 200}, 0, -100));  // clamped to the last row
  EXPECT_EQ(table->contentOffset(), (Point{0, 40 * 40 - 280}));
  EXPECT_NE(table->cellForRowAtIndexPath({0, 39}), nullptr);
  EXPECT_FALSE(win->sendWheel({240, 200}, 0, -1));
}

// On a paging view each whole step of the wheel turns one page (animated, as a drag settles);
// steps during a turn count from the page it goes to; a touchpad's fractions add up to a step.
// A content that pages only sideways turns with the vertical wheel too; one that pages up and
// down turns with it that way.
TEST_F(WheelFixture, WheelTurnsAPagingViewOnePageAStep) {
  TestDriver::useManualClock();
  auto pages = std::make_shared<ScrollView>(Rect{0, 0, 480, 320});
  pages->setPagingEnabled(true);
  pages->setContentSize({5 * 480, 320});
  Moves moves;
  pages->setDelegate(&moves);
  win->addSubview(pages);
  auto x = [&] { return pages->contentOffset().x; };
  auto settle = [] { TestDriver::advance(400); };

  EXPECT_TRUE(win->sendWheel({240, 160}, 0, -1));  // towards the user: the next page
  settle();
  EXPECT_EQ(x(), 480);
  EXPECT_GT(moves.scrolls, 2);  // every step of the turn is told
  EXPECT_EQ(moves.animationsEnded, 1);

  EXPECT_TRUE(win->sendWheel({240, 160}, 0, -0.4));  // a touchpad: no page yet
  settle();
  EXPECT_EQ(x(), 480);
  EXPECT_TRUE(win->sendWheel({240, 160}, 0, -0.6));
  settle();
  EXPECT_EQ(x(), 960);

  EXPECT_TRUE(win->sendWheel({240, 160}, 0, -1));  // two steps during one turn: two pages
  TestDriver::advance(100);
  EXPECT_GT(x(), 960);
  EXPECT_LT(x(), 1440);
  EXPECT_TRUE(win->sendWheel({240, 160}, 0, -1));
  settle();
  EXPECT_EQ(x(), 1920);

  EXPECT_FALSE(win->sendWheel({240, 160}, 0, -1));  // the last page: nothing
  settle();
  EXPECT_EQ(x(), 1920);
  EXPECT_TRUE(win->sendWheel({240, 160}, -1, 0));  // the sideways wheel turns back
  settle();
  EXPECT_EQ(x(), 1440);
  EXPECT_TRUE(win->sendWheel({240, 160}, 0, 3));  // away from the user, three pages at once
  settle();
  EXPECT_EQ(x(), 0);
  EXPECT_FALSE(win->sendWheel({240, 160}, 0, 1));

  // Between two pages (a drag left it there): a step goes to the next page edge its way.
  pages->setContentOffset({720, 0});
  EXPECT_TRUE(win->sendWheel({240, 160}, 0, -1));
  settle();
  EXPECT_EQ(x(), 960);
  pages->setContentOffset({720, 0});
  EXPECT_TRUE(win->sendWheel({240, 160}, 0, 1));
  settle();
  EXPECT_EQ(x(), 480);

  // Pages up and down: the vertical wheel turns them that way.
  pages->setContentOffset({0, 0});
  pages->setContentSize({480, 3 * 320});
  EXPECT_TRUE(win->sendWheel({240, 160}, 0, -1));
  settle();
  EXPECT_EQ(pages->contentOffset(), (Point{0, 320}));
}
