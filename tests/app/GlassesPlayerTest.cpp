#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/GlassesPlayerViewController.h"
#include "app/Mp4Recorder.h"
#include "platform/AlertView.h"
#include "platform/ImageNamed.h"
#include "tests/app/GalleryFixture.h"
#include "tests/app/H264Clip.h"
#include "tools/modsim/AnnexB.h"

using skyhop::GlassesPlayerViewController;

namespace {

class Player : public skyhop_test::GalleryFixture {
 protected:
  std::shared_ptr<GlassesPlayerViewController> present(const std::string& path) {
    auto p = std::make_shared<GlassesPlayerViewController>();
    p->setMovePath(path);
    root->presentViewController(p, true);
    platform::MainQueue::drain();
    return p;
  }
  // Pumps the main queue until the player has gone again.
  bool waitClosed(int ms) {
    return platform::TestDriver::pumpUntil([&] { return root->presentedViewController() == nullptr; }, ms);
  }
};

std::mutex g_logMutex;
std::string g_log;
void captureLog(void*, int level, const char* fmt, va_list vl) {
  if (level > AV_LOG_ERROR) return;
  std::string line(512, '\0');
  const int n = std::vsnprintf(line.data(), line.size(), fmt, vl);
  line.resize(n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), line.size() - 1));
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log += line;
}

}  // namespace

TEST(PlayerRules, FrameIntervalAndTimeText) {
  struct Case {
    double fps;
    uint32_t ms;
  };
  for (const Case c : {Case{25, 40}, Case{15, 66}, Case{29.97, 33}, Case{2000, 1}, Case{0, 1}, Case{-3, 1}})
    EXPECT_EQ(GlassesPlayerViewController::frameIntervalFor(c.fps), c.ms) << c.fps;
  EXPECT_EQ(GlassesPlayerViewController::timeText(3661, 3725), "01:01:01/01:02:05");
  EXPECT_EQ(GlassesPlayerViewController::timeText(0, 0), "00:00:00/00:00:00");
  EXPECT_EQ(GlassesPlayerViewController::timeText(59, 120), "00:00:59/00:02:00");
}

TEST_F(Player, PlaysToTheEndPausesAtTheStartAndPlaysAgain) {
  const auto file = tmp.path() / "clip.mp4";
  ASSERT_TRUE(makeMp4(file, 2, 25));
  auto p = present(file.string());
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->picturesShown() >= 3; }, 10000));
  EXPECT_EQ(p->durationSeconds(), 2);
  EXPECT_DOUBLE_EQ(p->framesPerSecond(), 25);
  EXPECT_EQ(p->frameTimeIntervalMs(), 40u);
  EXPECT_EQ(p->sourceWidth(), 160);
  // The picture owns its pixels at the decoder's size; the split view is off.
  auto img = p->imgPlayerView->image();
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width(), 160);
  EXPECT_EQ(img->height(), 120);
  EXPECT_FALSE(img->isPlaceholder());
  EXPECT_TRUE(p->imgPlayerViewSecond->hidden());
  EXPECT_EQ(p->imgPlayerView->frame(), (platform::Rect{0, 0, 568, 320}));

  // End of the file: the null picture in both views, slider at 0, paused.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !p->isPlaying(); }, 15000));
  const auto null = platform::imageNamed("video_null.png");
  EXPECT_EQ(p->imgPlayerView->image(), null);
  EXPECT_EQ(p->imgPlayerViewSecond->image(), null);
  EXPECT_EQ(p->btnPlay->currentImage(), platform::imageNamed("startPlay_H.png"));
  EXPECT_EQ(p->pSlider->value(), 0);
  const uint64_t shown = p->picturesShown();
  EXPECT_GE(shown, 40u);  // the decoder's delayed pictures are drained too
  EXPECT_GE(p->lastPositionSeconds(), 1);

  // Paused: no picture is shown however long we wait; the rewind seek still happens.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->seeksDone() >= 1; }, 5000));
  platform::TestDriver::pumpFor(200);
  EXPECT_EQ(p->picturesShown(), shown);

  // Play again: from the start (a tap first, off the end picture's play circle: on a slow run the
  // tool bars may have hidden).
  ASSERT_TRUE(drv->tapAt({60, 160}));
  ASSERT_TRUE(drv->press(p->btnPlay.get()));
  EXPECT_EQ(p->btnPlay->currentImage(), platform::imageNamed("stopPlay.png"));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->picturesShown() > shown; }, 10000));
  EXPECT_EQ(p->lastPositionSeconds(), 0);
  EXPECT_NE(p->imgPlayerView->image(), null);

  // Done: the worker ends and the player dismisses itself.
  ASSERT_TRUE(drv->tapAt({284, 160}));
  ASSERT_TRUE(drv->press(p->btnDone.get()));
  ASSERT_TRUE(waitClosed(10000));
  EXPECT_FALSE(p->workerRunning());
}

// A phone recording whose picture size changed while it was made (320x240, then 640x360, then
// 320x240): the player shows each picture at its own size.
TEST_F(Player, ARecordingWhosePictureSizeChangedShowsEachPictureAtItsOwnSize) {
  const std::vector<skyhop_test::Bytes> frames =
      skyhop_test::SplitAccessUnits(skyhop_test::ReadFile(skyhop_test::ClipPath("sizes")));
  const std::string file = (tmp.path() / "sizes.mp4").string();
  {
    skyhop::Mp4Recorder recorder;
    ASSERT_EQ(recorder.open(file.c_str(), 15), 1);
    for (const auto& f : frames) ASSERT_EQ(recorder.input(f.data(), int32_t(f.size()), 0), 1);
    ASSERT_EQ(recorder.close(), 1);
  }
  auto p = present(file);
  const auto showing = [&](int w, int h) {
    const platform::ImagePtr img = p->imgPlayerView->image();
    return img != nullptr && !img->isPlaceholder() && img->width() == w && img->height() == h;
  };
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return showing(320, 240); }, 10000));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return showing(640, 360); }, 10000));
  EXPECT_EQ(p->sourceWidth(), 640);
  EXPECT_EQ(p->sourceHeight(), 360);
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return showing(320, 240); }, 10000));
  p->TouchUpInside_backVideoList();
  ASSERT_TRUE(waitClosed(10000));
}

TEST_F(Player, SliderSeeksAndFlushes) {
  const auto file = tmp.path() / "long.mp4";
  ASSERT_TRUE(makeMp4(file, 120, 5, "64x48"));
  auto p = present(file.string());
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->picturesShown() >= 1; }, 10000));
  EXPECT_EQ(p->durationSeconds(), 120);
  EXPECT_EQ(p->frameTimeIntervalMs(), 200u);
  p->pSlider->setValue(0.5);
  p->changeProgressSlider(p->pSlider.get());
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->seeksDone() >= 1; }, 5000));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->lastPositionSeconds() >= 60; }, 5000));
  EXPECT_LT(p->lastPositionSeconds(), 63);
  EXPECT_EQ(p->currentTimeLabel->text().substr(0, 8), "00:01:00");
  EXPECT_NEAR(p->pSlider->value(), 0.5, 0.03);
  // Near the end there is no key frame after the target: the seek lands on the one before.
  p->pSlider->setValue(0.999);
  p->changeProgressSlider(p->pSlider.get());
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->lastPositionSeconds() >= 118; }, 5000));
  p->TouchUpInside_backVideoList();
  ASSERT_TRUE(waitClosed(10000));
}

TEST_F(Player, FilesThatAreNoVideoCloseThePlayerAndSaySo) {
  av_log_set_callback(captureLog);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {{"text.mp4", "this is only text, not a movie\n"},
                        {"empty.mp4", ""},
                        {"missing.mp4", "-"},
                        {"noparametersets.avi", "ffmpeg"}};
  // A stream without its parameter sets: the file opens, its decoder does not.
  ASSERT_TRUE(makeMp4(tmp.path() / "noparametersets.avi", 0.4, 5, "32x24", "-bsf:v filter_units=remove_types=7-8"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = tmp.path() / c.name;
    if (c.bytes != "-" && c.bytes != "ffmpeg") writeFile(file, c.bytes);
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_log.clear();
    }
    auto p = present(file.string());
    ASSERT_TRUE(waitClosed(10000));
    EXPECT_EQ(p->picturesShown(), 0u);
    // The alert stays over the gallery once the player has gone.
    const auto alerts = drv->findAll<platform::AlertView>();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Cannot play this video");
    EXPECT_EQ(alerts[0]->message(), "The file cannot be opened.");
    alerts[0]->dismissWithClickedButtonIndex(0);
    std::lock_guard<std::mutex> lock(g_logMutex);
    EXPECT_TRUE(g_log.find("Couldn't open file\n") != std::string::npos ||
                g_log.find("Couldn't find stream information\n") != std::string::npos ||
                g_log.find("Cannot open video decoder\n") != std::string::npos)
        << g_log;
  }
  av_log_set_callback(av_log_default_callback);
}

TEST_F(Player, ProtocolsOtherThanFilesAreRefused) {
  auto p = present("tcp://127.0.0.1:9/x.mp4");
  ASSERT_TRUE(waitClosed(10000));
  EXPECT_EQ(p->picturesShown(), 0u);
}

TEST_F(Player, ScaleAndGlassesSwitches) {
  auto p = present((tmp.path() / "none.mp4").string());
  // Single layout: scale once sets the flag and the aspect fit, the layout stays.
  p->TouchUpInside_screenSwitch(p->btnscale.get());
  EXPECT_TRUE(p->is3D());
  EXPECT_EQ(p->imgPlayerView->contentMode(), platform::ContentMode::AspectFit);
  EXPECT_EQ(p->imgPlayerViewSecond->contentMode(), platform::ContentMode::AspectFit);
  EXPECT_EQ(p->btnGlasses->currentImage(), platform::imageNamed("3D_h.png"));
  EXPECT_EQ(p->btnscale->currentImage(), platform::imageNamed("fullscreen.png"));
  EXPECT_EQ(p->imgPlayerView->frame(), (platform::Rect{0, 0, 568, 320}));
  EXPECT_TRUE(p->imgPlayerViewSecond->hidden());
  // Glasses with the flag set: single layout again, flag cleared.
  p->TouchUpInside_glassesSwitch(p->btnGlasses.get());
  EXPECT_FALSE(p->is3D());
  EXPECT_EQ(p->btnGlasses->currentImage(), platform::imageNamed("3D.png"));
  EXPECT_EQ(p->imgPlayerView->frame(), (platform::Rect{0, 0, 568, 320}));
  // Glasses again: split, the right eye keeps its frame and shows the left image.
  p->TouchUpInside_glassesSwitch(p->btnGlasses.get());
  EXPECT_TRUE(p->is3D());
  EXPECT_EQ(p->imgPlayerView->frame(), (platform::Rect{0, 80, 284, 160}));
  EXPECT_EQ(p->imgPlayerViewSecond->frame(), (platform::Rect{286, 80, 282, 160}));
  EXPECT_FALSE(p->imgPlayerViewSecond->hidden());
  EXPECT_EQ(p->imgPlayerViewSecond->image(), p->imgPlayerView->image());
  ASSERT_TRUE(waitClosed(10000));
}

TEST_F(Player, StartsSplitWhenTheFlightScreenIsSplit) {
  for (auto layout : {platform::LayoutClass::Pad, platform::LayoutClass::ThreeAndHalfInch}) {
    setUpScreen(layout);
    skyhop::g_vrMode = 1;
    auto p = present((tmp.path() / "none.mp4").string());
    const bool pad = layout == platform::LayoutClass::Pad;
    EXPECT_TRUE(p->is3D());
    EXPECT_EQ(p->imgPlayerView->frame(), (pad ? platform::Rect{0, 213, 509, 341} : platform::Rect{0, 80, 238, 160}));
    EXPECT_FALSE(p->imgPlayerViewSecond->hidden());
    EXPECT_EQ(p->btnGlasses->currentImage(), platform::imageNamed("3D_h.png"));
    EXPECT_EQ(p->topToolView->frame(), (pad ? platform::Rect{0, 0, 1024, 50} : platform::Rect{0, 0, 480, 40}));
    EXPECT_EQ(p->buttomToolView->frame(), (pad ? platform::Rect{0, 718, 1024, 50} : platform::Rect{0, 280, 480, 40}));
    ASSERT_TRUE(waitClosed(10000));
    skyhop::g_vrMode = 0;
  }
}

TEST_F(Player, ToolBarsHideAfterFourSecondsAndComeBackOnATap) {
  platform::TestDriver::useManualClock();
  const auto file = tmp.path() / "clip.mp4";
  ASSERT_TRUE(makeMp4(file, 2, 25));
  auto p = present(file.string());
  platform::TestDriver::advance(3900);
  EXPECT_TRUE(p->toolsShown());
  EXPECT_FALSE(p->topToolView->hidden());
  platform::TestDriver::advance(200);
  EXPECT_FALSE(p->toolsShown());
  EXPECT_TRUE(p->topToolView->hidden());
  EXPECT_TRUE(p->buttomToolView->hidden());
  // A tap on the picture brings them back for another four seconds.
  ASSERT_TRUE(drv->tapAt({284, 160}));
  EXPECT_TRUE(p->toolsShown());
  EXPECT_FALSE(p->buttomToolView->hidden());
  platform::TestDriver::advance(3000);
  EXPECT_TRUE(p->toolsShown());
  platform::TestDriver::advance(1100);
  EXPECT_FALSE(p->toolsShown());
  // Touches that begin on a button are not the recogniser's.
  platform::Touch onButton(1, win.get(), {0, 0}, 0), onPicture(2, win.get(), {0, 0}, 0);
  onButton.setView(p->btnPlay);
  onPicture.setView(p->imgPlayerView);
  EXPECT_FALSE(p->gestureRecognizerShouldReceiveTouch(p->tapGR.get(), &onButton));
  EXPECT_TRUE(p->gestureRecognizerShouldReceiveTouch(p->tapGR.get(), &onPicture));
  p->TouchUpInside_backVideoList();
  platform::TestDriver::useRealClock();
  ASSERT_TRUE(waitClosed(10000));
}

// The end picture's play circle is where its drawing has the ring, however the picture is
// stretched or fitted into its view.
TEST(PlayerEndPicture, PlayCircleIsWhereTheDrawingHasIt) {
  using platform::Point;
  using platform::Rect;
  const auto end = platform::imageNamed("video_null.png");
  ASSERT_FALSE(end->isPlaceholder());
  ASSERT_EQ(end->width(), 568);
  ASSERT_EQ(end->height(), 320);
  auto brightness = [&](Point p) {
    const platform::Color c = end->pixel(static_cast<int>(p.x), static_cast<int>(p.y));
    return c.r + c.g + c.b;
  };
  const int ground = brightness({284, 40});
  // In the drawing's points: on the ring (radius 47.5 about 284, 150) and just outside it, in four
  // directions, and the caption under it.
  std::vector<std::pair<Point, bool>> probes = {{{284, 150}, true}, {{284, 226}, false}};
  for (const Point d : {Point{0, -1}, Point{0, 1}, Point{-1, 0}, Point{1, 0}}) {
    const Point ring{284 + 47.5 * d.x, 150 + 47.5 * d.y}, outside{284 + 56 * d.x, 150 + 56 * d.y};
    EXPECT_GT(brightness(ring), ground + 150) << ring.x << "," << ring.y;
    EXPECT_LT(brightness(outside), ground + 30) << outside.x << "," << outside.y;
    probes.push_back({ring, true});
    probes.push_back({outside, false});
  }
  // Where the picture lands in its view: as drawn, stretched to the pad layout's screen, fitted
  // into an eye of the split layout, moved.
  for (const Rect shown :
       {Rect{0, 0, 568, 320}, Rect{0, 0, 1024, 768}, Rect{0, 0.56, 282, 158.87}, Rect{10, 20, 284, 160}}) {
    for (const auto& [d, in] : probes) {
      const Point p{shown.x + d.x / 568 * shown.width, shown.y + d.y / 320 * shown.height};
      EXPECT_EQ(GlassesPlayerViewController::endPictureCircleContains(shown, p), in)
          << "drawing point " << d.x << "," << d.y << " in " << shown.width << " x " << shown.height;
    }
  }
  EXPECT_FALSE(GlassesPlayerViewController::endPictureCircleContains({0, 0, 0, 0}, {0, 0}));
}

// After the end the file plays again from the start, from the tool bar's play or from a tap on the
// end picture's play circle, whether the tool bars are still shown or had hidden; a tap elsewhere
// on the end picture only brings the bars back.
TEST_F(Player, PlaysAgainFromTheStartAfterTheEnd) {
  const auto file = tmp.path() / "clip.mp4";
  // Key frames at 0 and 1 s: a replay from anywhere but the start shows 1 s first.
  ASSERT_TRUE(makeMp4(file, 1.1, 25));
  enum class Replay { BarPlay, Circle };
  struct Case {
    const char* name;
    bool barsHidden, split;
    Replay how;
    platform::Point tap;  // on the circle, or off it before the bar's play
  };
  const platform::Point circle{284, 150}, caption{284, 226}, besideRing{340, 150};
  const Case cases[] = {
      {"bars shown, bar's play", false, false, Replay::BarPlay, caption},
      {"bars shown, circle", false, false, Replay::Circle, circle},
      {"bars hidden, bar's play", true, false, Replay::BarPlay, besideRing},
      {"bars hidden, circle", true, false, Replay::Circle, circle},
      {"split, the right eye's circle", true, true, Replay::Circle, {286 + 141, 80 + 75}},
  };
  const auto endPicture = platform::imageNamed("video_null.png");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    skyhop::g_vrMode = c.split ? 1 : 0;
    // Timers on a manual clock: the bars hide only when the test moves it on; the player paces
    // its pictures by the wall clock.
    platform::TestDriver::useManualClock();
    auto p = present(file.string());
    if (c.barsHidden) {
      platform::TestDriver::advance(4100);
      ASSERT_FALSE(p->toolsShown());
    }
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !p->isPlaying(); }, 15000));
    ASSERT_EQ(p->imgPlayerView->image(), endPicture);
    const uint64_t shown = p->picturesShown();

    ASSERT_TRUE(drv->tapAt(c.tap));
    EXPECT_TRUE(p->toolsShown());
    if (c.how == Replay::BarPlay) {
      EXPECT_FALSE(p->isPlaying());
      EXPECT_EQ(p->imgPlayerView->image(), endPicture);
      ASSERT_TRUE(drv->press(p->btnPlay.get()));
    }
    EXPECT_TRUE(p->isPlaying());
    EXPECT_EQ(p->btnPlay->currentImage(), platform::imageNamed("stopPlay.png"));
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->picturesShown() > shown; }, 5000));
    EXPECT_EQ(p->lastPositionSeconds(), 0);
    EXPECT_EQ(p->currentTimeLabel->text().substr(0, 8), "00:00:00");
    EXPECT_NE(p->imgPlayerView->image(), endPicture);

    p->TouchUpInside_backVideoList();
    platform::TestDriver::useRealClock();
    ASSERT_TRUE(waitClosed(10000));
  }
  skyhop::g_vrMode = 0;
}

// Paused at the end, a slider seek shows the picture where it lands and stays paused; play goes on
// from there, not from the start the end rewound to.
TEST_F(Player, SliderSeekAfterTheEndShowsThePictureThere) {
  const auto file = tmp.path() / "clip.mp4";
  ASSERT_TRUE(makeMp4(file, 2, 25));
  platform::TestDriver::useManualClock();  // the bars stay
  auto p = present(file.string());
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !p->isPlaying(); }, 15000));
  ASSERT_EQ(p->durationSeconds(), 2);
  const auto endPicture = platform::imageNamed("video_null.png");
  ASSERT_EQ(p->imgPlayerView->image(), endPicture);
  const uint64_t shown = p->picturesShown();

  // The thumb dragged from the start to the middle: 1 s.
  const platform::Rect s = p->pSlider->frame();
  const double half = platform::Slider::kThumbSize / 2, y = s.y + s.height / 2;
  drv->drag(1, {s.x + half, y}, {s.x + half + 0.5 * (s.width - 2 * half), y});
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return p->picturesShown() > shown && p->lastPositionSeconds() == 1; }, 5000));
  EXPECT_NE(p->imgPlayerView->image(), endPicture);
  EXPECT_EQ(p->currentTimeLabel->text(), "00:00:01/00:00:02");
  EXPECT_FALSE(p->isPlaying());
  EXPECT_EQ(p->btnPlay->currentImage(), platform::imageNamed("startPlay_H.png"));

  const uint64_t sought = p->picturesShown();
  ASSERT_TRUE(drv->press(p->btnPlay.get()));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return p->picturesShown() > sought; }, 5000));
  EXPECT_EQ(p->lastPositionSeconds(), 1);
  p->TouchUpInside_backVideoList();
  platform::TestDriver::useRealClock();
  ASSERT_TRUE(waitClosed(10000));
}

// A card download named .mp4 is a raw H.264 stream without times: after its end the bar's play
// and the end picture's circle play it again, and it ends again as the first time.
TEST_F(Player, ACardRecordingWithoutTimesPlaysAgainAfterTheEnd) {
  // The first ten pictures of the card's clip, as the download writes them.
  const auto units =
      modsim::splitAccessUnits(modsim::readFileBytes(std::string(SKYHOP_CLIP_DIR) + "/clip-320x240.h264"));
  ASSERT_GE(units.size(), 10u);
  std::string stream;
  for (size_t i = 0; i < 10; ++i) stream.append(units[i].begin(), units[i].end());
  const auto file = tmp.path() / "Download" / "120000.mp4";
  writeFile(file, stream);
  const auto endPicture = platform::imageNamed("video_null.png");
  platform::TestDriver::useManualClock();  // the bars stay
  auto p = present(file.string());
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !p->isPlaying(); }, 15000));
  ASSERT_EQ(p->imgPlayerView->image(), endPicture);
  const uint64_t firstRun = p->picturesShown();
  ASSERT_GT(firstRun, 0u);
  for (const char* how : {"bar's play", "circle"}) {
    SCOPED_TRACE(how);
    const uint64_t shown = p->picturesShown();
    if (std::string(how) == "circle")
      ASSERT_TRUE(drv->tapAt({284, 150}));
    else
      ASSERT_TRUE(drv->press(p->btnPlay.get()));
    ASSERT_TRUE(p->isPlaying());
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !p->isPlaying(); }, 15000));
    EXPECT_EQ(p->picturesShown() - shown, firstRun);
    EXPECT_EQ(p->imgPlayerView->image(), endPicture);
  }
  p->TouchUpInside_backVideoList();
  platform::TestDriver::useRealClock();
  ASSERT_TRUE(waitClosed(10000));
}
