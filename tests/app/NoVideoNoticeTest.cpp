// The no-video notice of the flight screen and the card replay, through the main controller and
// its own live decoder on a manual clock: pictures come from a clip pushed into the frame queue,
// and the watch's time moves only when the test advances it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/DevPlaybackView.h"
#include "app/KZDecode.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/NoVideoNotice.h"
#include "app/PanControlView.h"
#include "app/TopView.h"
#include "app/VRView.h"
#include "platform/NavigationController.h"
#include "platform/TableView.h"
#include "platform/TableViewCell.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/ScreenFixture.h"
#include "tests/support/LogLines.h"

namespace {

using platform::LayoutClass;
using platform::Rect;
using skyhop::MainViewController;

constexpr const char* kShownLine = "shown: No video: No new picture from the module";
constexpr const char* kEndedLine = "shown: No video: ended";

bool inside(Rect inner, Rect outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.maxX() <= outer.maxX() && inner.maxY() <= outer.maxY();
}

using skyhop_test::inWindow;

class NoVideo : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    units_ = skyhop_test::clipUnits("320x240");
    ASSERT_FALSE(units_.empty());
    start(LayoutClass::ThreeAndHalfInch);
  }
  void TearDown() override {
    platform::TestDriver::useRealClock();
    close();
    ScreenFixture::TearDown();
  }

  // The program's main controller in a fresh window of `layout`, the watch's clock manual.
  void start(LayoutClass layout) {
    close();
    platform::TestDriver::useRealClock();
    setUpScreen(layout);
    mvc = launchMain(&nav);
    platform::TestDriver::useManualClock();
  }
  void close() {
    if (!mvc) return;
    win->setRootViewController(nullptr);
    nav.reset();
    mvc.reset();
  }

  skyhop::NoVideoNotice& notice() { return *mvc->noVideoNotice; }
  void enter() { ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get())); }

  // The live decoder (started by the manage loop on this screen) draws the clip's next picture.
  void drawPicture() {
    auto* d = dynamic_cast<skyhop::KZDecode*>(mvc->g_decode.load());
    ASSERT_NE(d, nullptr);
    const uint64_t before = d->picturesShown();
    skyhop_test::pushUnits(mvc->h264_queue, units_, next_, next_ + 1);
    next_ = (next_ + 1) % units_.size();
    ASSERT_TRUE(drv->pumpUntil([&] { return d->picturesShown() > before; }, 10000));
  }

  std::vector<uint8_t> frame() {
    std::lock_guard<std::mutex> g(mvc->cmdBufLock);
    mvc->getControlData();
    return {mvc->cmdBuf, mvc->cmdBuf + 8};
  }

  // The badges on screen, in window points.
  std::vector<Rect> shownBadges() {
    std::vector<Rect> out;
    for (const auto& b : notice().badges())
      if (drv->isOnScreen(b.box.get())) out.push_back(inWindow(*b.box));
    return out;
  }

  // The card list with one recording of 95 s, and its replay started from the list's first row.
  void openCardList() {
    mvc->DevHDFileNameArray = {"120501.mp4"};
    mvc->DevHDFilePathArray = {"/mnt/sd/rec/120501.mp4"};
    mvc->DevHDFileArrayStart = {"0"};
    mvc->DevHDFileArrayStop = {"95"};
    mvc->TouchUpInside_DevPlaybackList(nullptr);
    mvc->tableViewDevPlayback->reloadData();
  }
  void playFirstRow() {
    platform::TableViewCell* cell = mvc->tableViewDevPlayback->cellForRowAtIndexPath({0, 0});
    ASSERT_NE(cell, nullptr);
    auto* play = dynamic_cast<platform::Button*>(cell->contentView()->viewWithTag(1));
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(drv->press(play));
    ASSERT_EQ(mvc->view_state.load(), skyhop::kViewCardReplay);
  }

  bool noticeInFront() { return mvc->view()->subviews().back().get() == mvc->noVideoNotice.get(); }

  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;

 private:
  std::vector<modsim::Bytes> units_;
  size_t next_ = 0;
};

}  // namespace

TEST_F(NoVideo, ShowsAfterTheLimitWithoutAPictureAndGoesWithTheNextOneLoggedOncePerChange) {
  skyhop_test::LogLines log;
  enter();
  // No picture at all since Enter.
  drv->advance(1400);
  EXPECT_FALSE(notice().showing());
  drv->advance(300);
  ASSERT_TRUE(notice().showing());
  ASSERT_EQ(shownBadges().size(), 1u);
  EXPECT_EQ(notice().badges()[0].title->text(), "No video");
  EXPECT_EQ(notice().badges()[0].line->text(), "No new picture from the module");
  drv->advance(3000);
  EXPECT_EQ(log.Count(kShownLine), 1);  // once per change, never per check

  drawPicture();
  drv->advance(skyhop::kNoVideoCheckMs + 20);
  EXPECT_FALSE(notice().showing());
  EXPECT_EQ(log.Count(kEndedLine), 1);

  // Pictures keep coming, however slowly: no notice.
  for (int i = 0; i < 5; ++i) {
    drv->advance(1000);
    drawPicture();
  }
  drv->advance(1300);
  EXPECT_FALSE(notice().showing());
  EXPECT_EQ(log.Count(kShownLine), 1);

  // They stop: the limit counts from the last one.
  drv->advance(400);
  EXPECT_TRUE(notice().showing());
  EXPECT_EQ(log.Count(kShownLine), 2);
  EXPECT_EQ(log.Count(kEndedLine), 1);
}

TEST_F(NoVideo, WatchesOnlyWhileTheFlightScreenOrACardReplayShowsCountingFromItsOpening) {
  skyhop_test::LogLines log;
  auto quietOn = [&](const char* screen) {
    SCOPED_TRACE(screen);
    drv->advance(3000);
    EXPECT_FALSE(notice().watching());
    EXPECT_FALSE(notice().showing());
  };
  auto showsAfterTheLimit = [&](const char* screen) {
    SCOPED_TRACE(screen);
    drv->advance(1400);
    EXPECT_FALSE(notice().showing());
    drv->advance(300);
    EXPECT_TRUE(notice().showing());
    EXPECT_TRUE(noticeInFront());
  };
  quietOn("logo");
  enter();
  showsAfterTheLimit("flight");

  // Leaving the screen takes the notice away.
  ASSERT_TRUE(drv->press(mvc->topView->btnGallery.get()));
  EXPECT_FALSE(notice().showing());
  EXPECT_EQ(log.Count(kEndedLine), 1);
  quietOn("gallery");

  openCardList();
  quietOn("card list");

  playFirstRow();
  if (HasFatalFailure()) return;
  showsAfterTheLimit("card replay");
  EXPECT_EQ(shownBadges().size(), 1u);
  // The replay's split view: a badge over each eye.
  mvc->devPlaybackView->ChangeVRMode();
  drv->advance(skyhop::kNoVideoCheckMs + 20);
  const std::vector<Rect> badges = shownBadges();
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_TRUE(inside(badges[0], inWindow(*mvc->devPlaybackView->imgLeft)));
  EXPECT_TRUE(inside(badges[1], inWindow(*mvc->devPlaybackView->imgRight)));

  ASSERT_TRUE(drv->press(mvc->devPlaybackView->btnDevPlaybackDone.get()));
  EXPECT_FALSE(notice().showing());
  EXPECT_EQ(log.Count(kEndedLine), 2);
  quietOn("card list after the replay");

  mvc->TouchUpInside_DevPlaybackReturn(nullptr);
  ASSERT_TRUE(drv->press(mvc->btnPlaybackSelectReturn.get()));
  showsAfterTheLimit("flight again");
  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  EXPECT_FALSE(notice().showing());
  quietOn("logo after Return");
  EXPECT_EQ(log.Count(kShownLine), 3);
  EXPECT_EQ(log.Count(kEndedLine), 3);
}

// A replay stalled before its end is lost video; one that reached its end is not, and the next
// replay is watched again from its opening.
TEST_F(NoVideo, AReplayThatReachedItsEndIsNotTakenForLostVideo) {
  skyhop_test::LogLines log;
  enter();
  ASSERT_TRUE(drv->press(mvc->topView->btnGallery.get()));
  openCardList();
  playFirstRow();
  if (HasFatalFailure()) return;
  drawPicture();
  mvc->DidPlaybackCurrentTime(10, 95);
  drv->advance(1700);
  EXPECT_TRUE(notice().showing()) << "stalled 10 s into 95";
  drawPicture();
  mvc->DidPlaybackCurrentTime(95, 95);
  drv->advance(skyhop::kNoVideoCheckMs + 20);
  EXPECT_FALSE(notice().showing());
  EXPECT_EQ(log.Count(kEndedLine), 1);
  drv->advance(3000);
  EXPECT_FALSE(notice().showing()) << "at the replay's end";
  EXPECT_EQ(log.Count(kShownLine), 1);

  ASSERT_TRUE(drv->press(mvc->devPlaybackView->btnDevPlaybackDone.get()));
  playFirstRow();
  if (HasFatalFailure()) return;
  drv->advance(1700);
  EXPECT_TRUE(notice().showing()) << "the next replay";
  EXPECT_EQ(log.Count(kShownLine), 2);
}

TEST_F(NoVideo, DrawnOverTheSticksItTakesNoTouchAndTheFrameFollowsTheStickUnderIt) {
  enter();
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  drv->advance(1700);
  ASSERT_TRUE(notice().showing());
  // The sticks came after the notice's view was built: the notice is drawn over them.
  EXPECT_TRUE(noticeInFront());

  // A finger where the badge covers the right stick moves that stick.
  const std::vector<Rect> badges = shownBadges();
  ASSERT_EQ(badges.size(), 1u);
  platform::Point p;
  ASSERT_TRUE(middleOfOverlap(badges[0], inWindow(*mvc->rightPanControlView), &p));
  EXPECT_TRUE(hitsInside(p, mvc->rightPanControlView.get()));
  down(4, p);
  for (int i = 1; i <= 4; ++i) move(4, {p.x - 4 * i, p.y - 4 * i});
  const std::vector<uint8_t> f = frame();
  up(4, {p.x - 16, p.y - 16});
  EXPECT_LT(f[1], 128);  // aileron left
  EXPECT_GT(f[2], 128);  // elevator forward
  EXPECT_TRUE(notice().showing());
}

TEST_F(NoVideo, OneBadgeOverThePictureOrOverEachEyeAtEveryLayout) {
  for (LayoutClass layout : {LayoutClass::Pad, LayoutClass::FourInch, LayoutClass::ThreeAndHalfInch}) {
    SCOPED_TRACE(static_cast<int>(layout));
    start(layout);
    enter();
    drv->advance(1700);
    ASSERT_TRUE(notice().showing());
    std::vector<Rect> badges = shownBadges();
    ASSERT_EQ(badges.size(), 1u);
    EXPECT_TRUE(inside(badges[0], inWindow(*mvc->imgPlayerView)));
    // Clear of the top bar.
    EXPECT_GE(badges[0].y, inWindow(*mvc->topView).maxY());

    // The VR split view comes over the picture: the notice comes over it, once in each eye.
    ASSERT_TRUE(drv->press(mvc->topView->btnTwoScreen.get()));
    drv->advance(skyhop::kNoVideoCheckMs + 20);
    EXPECT_TRUE(noticeInFront());
    badges = shownBadges();
    ASSERT_EQ(badges.size(), 2u);
    EXPECT_TRUE(inside(badges[0], inWindow(*mvc->vrView->imgLeft)));
    EXPECT_TRUE(inside(badges[1], inWindow(*mvc->vrView->imgRight)));

    // Back to one picture; the split view's own buttons take their touches through the notice.
    ASSERT_TRUE(drv->press(mvc->vrView->btnVRLeft.get()));
    drv->advance(skyhop::kNoVideoCheckMs + 20);
    EXPECT_EQ(shownBadges().size(), 1u);
  }
}
