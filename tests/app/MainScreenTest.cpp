/*
 * Tests the main view controller and the app delegate with no module: rotation answers, frame
 * sizes per layout class, the message line, the launch wiring and the window title for each
 * screen. SetUp gives each test a temporary home, reopened user defaults, the current thread as
 * the main thread and the four-inch layout, before any controller is built. The message-line tests
 * read label changes posted to the main queue, so they pump or drain that queue before checking.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/MainViewController.h"
#include "app/Settings.h"
#include "platform/Device.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

using platform::InterfaceOrientation;
using skyhop::MainViewController;

namespace {

class MainScreen : public testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own temporary home, and the standard defaults are reopened after it is
    // set.
    platform::Paths::setHome(tmp.str());
    platform::UserDefaults::reopenStandardForTests();
    platform::MainQueue::setMainThread();
    platform::Device::configure(platform::LayoutClass::FourInch);
  }
  // A member, so it is constructed before SetUp runs and its path exists when setHome receives it.
  skyhop_test::TempDir tmp;
};

}  // namespace

TEST_F(MainScreen, RotationAnswers) {
  MainViewController mvc;
  struct Case {
    int view;
    bool control;
    int both;
    bool autorotate;
    bool left, right, portrait;
  };
  // Only view 2 with control on refuses to autorotate; g_landscapeBoth 1 allows both landscape
  // sides and 0 only the right one; portrait is refused in every case.
  const Case cases[] = {
      {2, true, 1, false, true, true, false},  // flying with control on: the screen stays put
      {2, false, 1, true, true, true, false},  {1, true, 1, true, true, true, false},
      {3, true, 0, true, false, true, false},  {2, false, 0, true, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.view << " " << c.control << " " << c.both);
    mvc.view_state = c.view;
    mvc.controlFlag = c.control;
    skyhop::g_landscapeBoth = c.both;
    EXPECT_EQ(mvc.shouldAutorotate(), c.autorotate);
    EXPECT_EQ(mvc.shouldAutorotateToInterfaceOrientation(InterfaceOrientation::LandscapeLeft), c.left);
    EXPECT_EQ(mvc.shouldAutorotateToInterfaceOrientation(InterfaceOrientation::LandscapeRight), c.right);
    EXPECT_EQ(mvc.shouldAutorotateToInterfaceOrientation(InterfaceOrientation::Portrait), c.portrait);
    EXPECT_EQ(mvc.supportedInterfaceOrientations(), c.both ? platform::OrientationMask::Landscape
                                                           : platform::OrientationMask::LandscapeRight);
  }
  // didRotateFromInterfaceOrientation prints left, right or other for the orientation given, so
  // stdout is captured and compared as three lines.
  testing::internal::CaptureStdout();
  mvc.didRotateFromInterfaceOrientation(InterfaceOrientation::LandscapeLeft);
  mvc.didRotateFromInterfaceOrientation(InterfaceOrientation::LandscapeRight);
  mvc.didRotateFromInterfaceOrientation(InterfaceOrientation::Portrait);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "left\nright\nother\n");
}

TEST_F(MainScreen, TheViewFollowsTheLayoutClass) {
  struct Case {
    platform::LayoutClass layout;
    double w, h;
  };
  // Each layout class gives the view, and the player view's width, its own size: 1024x768, 568x320
  // and 480x320.
  for (const Case c : {Case{platform::LayoutClass::Pad, 1024, 768}, Case{platform::LayoutClass::FourInch, 568, 320},
                       Case{platform::LayoutClass::ThreeAndHalfInch, 480, 320}}) {
    platform::Device::configure(c.layout);
    MainViewController mvc;
    const platform::Rect f = mvc.view()->frame();
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.height, c.h);
    EXPECT_EQ(mvc.imgPlayerView->frame().width, c.w);
  }
  // A 568-point side in either orientation of the bounds is the 4-inch layout.
  platform::Device::setUserInterfaceIdiom(platform::UserInterfaceIdiom::Phone);
  platform::Device::setMainScreenBounds({320, 568});
  EXPECT_EQ(platform::Device::layoutClass(), platform::LayoutClass::FourInch);
  platform::Device::setMainScreenBounds({1024, 768});
  // With the phone idiom, bounds without a 568 side fall to the 3.5-inch class.
  EXPECT_EQ(platform::Device::layoutClass(), platform::LayoutClass::ThreeAndHalfInch);
}

TEST_F(MainScreen, MessageLineShowsOnTheMainQueue) {
  MainViewController mvc;
  mvc.view();
  mvc.ShowMsg(8);
  // The label text is set by work posted to the main queue, so the check pumps until it shows.
  ASSERT_TRUE(platform::MainQueue::pumpUntil([&] { return mvc.lblShowMsgState->text() == "Wifi Device offline"; }, 5000));
  EXPECT_EQ(mvc.view()->subviews().back().get(), mvc.lblShowMsgState.get());  // in front
  // Moves the player view in front, so the next ShowMsg must bring the label forward again.
  mvc.view()->bringSubviewToFront(mvc.imgPlayerView.get());
  mvc.ShowMsg(5);  // unknown: text kept, brought to the front
  platform::MainQueue::pumpUntil([&] { return mvc.view()->subviews().back().get() == mvc.lblShowMsgState.get(); }, 5000);
  EXPECT_EQ(mvc.lblShowMsgState->text(), "Wifi Device offline");
  EXPECT_EQ(mvc.view()->subviews().back().get(), mvc.lblShowMsgState.get());
  mvc.ShowMsg(1);
  // Message 1 has an empty text, so it clears the label.
  ASSERT_TRUE(platform::MainQueue::pumpUntil([&] { return mvc.lblShowMsgState->text().empty(); }, 5000));
}

TEST_F(MainScreen, ALabelGoneBeforeItsMessageIsHarmless) {
  {
    MainViewController mvc;
    mvc.view();
    mvc.ShowMsg(2);
  }
  // The update posted by ShowMsg(2) runs after the controller and its label are gone; drain must
  // still return normally.
  EXPECT_GE(platform::MainQueue::drain(), 0);
}

TEST_F(MainScreen, LaunchPutsTheMainControllerUnderAHiddenBar) {
  skyhop::AppDelegate app;
  // Launch must build the window, a navigation controller with a hidden bar rooted on the main
  // controller on the logo view, disable the idle timer and start the manage thread.
  ASSERT_TRUE(app.didFinishLaunchingWithOptions());
  ASSERT_TRUE(app.navigationController);
  EXPECT_TRUE(app.navigationController->navigationBarHidden());
  EXPECT_EQ(app.navigationController->topViewController(), app.mainViewController.get());
  EXPECT_EQ(app.window->rootViewController(), app.navigationController.get());
  EXPECT_TRUE(platform::Device::idleTimerDisabled());
  EXPECT_EQ(app.mainViewController->view_state.load(), skyhop::kViewLogo);
  EXPECT_TRUE(app.mainViewController->manageThreadRunning());
  // The navigation controller answers rotation as its top controller does.
  app.mainViewController->view_state = skyhop::kViewFlight;
  app.mainViewController->controlFlag = true;
  // Forwarded to the top controller: flight view with control on refuses to autorotate, and with
  // control off it allows it.
  EXPECT_FALSE(app.navigationController->shouldAutorotate());
  app.mainViewController->controlFlag = false;
  EXPECT_TRUE(app.navigationController->shouldAutorotate());
  skyhop::g_landscapeBoth = 0;
  EXPECT_EQ(app.navigationController->supportedInterfaceOrientations(), platform::OrientationMask::LandscapeRight);
  skyhop::g_landscapeBoth = 1;
  // Another screen on top: becoming active does not rebind the sender.
  app.navigationController->pushViewController(std::make_shared<platform::ViewController>(), false);
  testing::internal::CaptureStdout();
  app.applicationDidBecomeActive();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(skyhop::g_appActive.load(), 1);
}

// The window's title names the screen shown: the shown controller's title.
TEST_F(MainScreen, EveryScreenHasAName) {
  skyhop::AppDelegate app;
  ASSERT_TRUE(app.didFinishLaunchingWithOptions());
  MainViewController& mvc = *app.mainViewController;
  // The title of the controller the window shows, or "(none)" when it shows none.
  auto shown = [&] {
    platform::ViewController* vc = app.window->shownViewController();
    return vc ? vc->title() : std::string("(none)");
  };
  EXPECT_EQ(shown(), "Start");
  mvc.TouchUpInside_LogoSetup(nullptr);
  EXPECT_EQ(shown(), "Settings");
  app.navigationController->popViewControllerAnimated(false);
  mvc.TouchUpInside_LogoHelp(nullptr);
  EXPECT_EQ(shown(), "Help");
  app.navigationController->popViewControllerAnimated(false);
  EXPECT_EQ(shown(), "Start");
  // The main controller's screens follow its view state.
  mvc.view_state = skyhop::kViewFlight;
  EXPECT_EQ(shown(), "Flight");
  mvc.ShowPlaybackSelect();
  EXPECT_EQ(shown(), "Gallery");
  mvc.TouchUpInside_GalleryPhoto(nullptr);
  EXPECT_EQ(shown(), "Photos");
  app.navigationController->popViewControllerAnimated(false);
  mvc.TouchUpInside_GalleryVideo(nullptr);
  EXPECT_EQ(shown(), "Videos");
  app.navigationController->popViewControllerAnimated(false);
  mvc.TouchUpInside_DevPlaybackList(nullptr);
  EXPECT_EQ(shown(), "Card recordings");
  mvc.TouchUpInside_DevPlaybackReturn(nullptr);  // the state stays on the list, the gallery shows
  EXPECT_EQ(mvc.view_state.load(), skyhop::kViewCardList);
  EXPECT_EQ(shown(), "Gallery");
  // Card replay is reached by setting the state directly; the select-return press then leads back
  // to Flight.
  mvc.view_state = skyhop::kViewCardReplay;
  EXPECT_EQ(shown(), "Card replay");
  mvc.TouchUpInside_PlaybackSelectReturn(nullptr);
  EXPECT_EQ(shown(), "Flight");
}
