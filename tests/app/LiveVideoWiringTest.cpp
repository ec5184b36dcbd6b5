/*
 * Runs the real MainViewController against a simulated second-family module on loopback, and
 * checks that Enter alone puts the module's pictures on the player view. SetUp points the
 * second-family host at loopback and replaces the client timeouts. Each test starts the module and
 * copies its ports into the endpoints. It then roots a navigation controller with a hidden bar on
 * the controller, and drains the main queue so start-up creates the decoder and the family
 * controller. The second test makes the module stall after ten frames: the no-video notice must
 * appear while control frames go on, and must go away when pictures return.
 */
#include <gtest/gtest.h>

#include "app/Endpoints.h"
#include "app/KZDecode.h"
#include "app/MainViewController.h"
#include "app/NoVideoNotice.h"
#include "app/Settings.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "platform/NavigationController.h"
#include "platform/TestDriver.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/GalleryFixture.h"
#include "tests/support/LogLines.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

// The program's own wiring: the main controller creates the live decoder and the second
// family's controller at start-up, and Enter alone brings the module's video on screen.
class LiveVideoWiring : public skyhop_test::GalleryFixture {
 protected:
  void SetUp() override {
    GalleryFixture::SetUp();
    skyhop::endpoints().secondFamilyHost = "127.0.0.1";
    skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, 1500, 1500, 1000};
  }
  void TearDown() override {
    // Guarded because a test that fails before creating the controller leaves mvc null.
    if (mvc) mvc->StopManageThread();
    // The window lets the controller go, so its end joins the stream thread before the stream
    // socket is closed here.
    win->setRootViewController(root);
    nav.reset();
    // The weak pointer proves the last reference went here, so the controller's end ran before
    // CloseTcpSocket and before the module is destroyed.
    const std::weak_ptr<skyhop::MainViewController> gone = mvc;
    mvc.reset();
    EXPECT_TRUE(gone.expired());
    skyhop::CloseTcpSocket();
    module.reset();
    GalleryFixture::TearDown();
  }

  std::shared_ptr<skyhop::MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
  std::unique_ptr<modsim::SecondModule> module;
};

TEST_F(LiveVideoWiring, EnterShowsTheModulesLiveVideo) {
  modsim::SecondModule::Options o;
  o.host = "127.0.0.1";
  o.clip = skyhop_test::clipUnits("320x240");
  module = std::make_unique<modsim::SecondModule>(std::move(o));
  ASSERT_TRUE(module->start());
  skyhop::endpoints().secondFamilyStreamPort = module->streamPort();
  skyhop::endpoints().secondFamilyCommandPort = module->commandPort();

  mvc = std::make_shared<skyhop::MainViewController>();
  nav = std::make_shared<platform::NavigationController>(mvc);
  nav->setNavigationBarHidden(true);
  win->setRootViewController(nav);
  platform::MainQueue::drain();
  ASSERT_NE(mvc->g_decode.load(), nullptr);
  ASSERT_NE(mvc->g_58_control.load(), nullptr);
  // Recorded so the wait below needs a new image object, not whatever the view showed before
  // Enter.
  const platform::ImagePtr before = mvc->imgPlayerView->image();

  // Stands for the Enter press; the wait succeeds once the second family is the connection and a
  // different, non-null image is on the view, or fails after 15 seconds.
  mvc->TouchUpInside_Drone(nullptr);
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] {
        return mvc->g_connect.load() == skyhop::kConnectSecondFamily && mvc->imgPlayerView->image() != before &&
               mvc->imgPlayerView->image() != nullptr;
      },
      15000));
  EXPECT_EQ(mvc->imgPlayerView->image()->width(), 320);
  EXPECT_EQ(mvc->imgPlayerView->image()->height(), 240);
}

TEST_F(LiveVideoWiring, AStalledModuleGetsTheNoVideoNoticeWhileControlFramesGoOnAndItsPicturesEndIt) {
  skyhop_test::LogLines log;
  modsim::SecondModule::Options o;
  o.host = "127.0.0.1";
  o.clip = skyhop_test::clipUnits("320x240");
  o.misbehave = modsim::SecondModule::Misbehave::Stall;
  o.misbehaveAfter = 10;
  o.stallMs = 1500;
  module = std::make_unique<modsim::SecondModule>(std::move(o));
  ASSERT_TRUE(module->start());
  skyhop::endpoints().secondFamilyStreamPort = module->streamPort();
  skyhop::endpoints().secondFamilyCommandPort = module->commandPort();
  camlink::endpoints().udpToUartHost = "127.0.0.1";
  camlink::endpoints().udpToUartPort = module->controlPort();
  skyhop::g_appActive = 1;

  mvc = std::make_shared<skyhop::MainViewController>();
  nav = std::make_shared<platform::NavigationController>(mvc);
  nav->setNavigationBarHidden(true);
  win->setRootViewController(nav);
  platform::MainQueue::drain();
  skyhop::NoVideoNotice& notice = *mvc->noVideoNotice;
  // Lowered so the notice comes after 300 ms without a picture, well inside the module's 1500 ms
  // stall.
  notice.noPictureMs = 300;
  auto* decoder = dynamic_cast<skyhop::KZDecode*>(mvc->g_decode.load());
  ASSERT_NE(decoder, nullptr);
  auto controlFrames = [&] { return module->stats().controlFrames; };

  mvc->TouchUpInside_Drone(nullptr);
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return mvc->g_connect.load() == skyhop::kConnectSecondFamily; }, 15000));
  // Turns control on before the control-frame counts below are taken.
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  // Pictures flow, then the stream stalls: the notice shows while the control frames go on.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return decoder->picturesShown() > 0 && !notice.showing(); }, 15000));
  // (The module holds its eleventh frame back while it stalls.)
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return module->stats().framesSent == 10 && notice.showing(); }, 15000));
  EXPECT_TRUE(log.Has("shown: No video: No new picture from the module"));
  const uint64_t pictures = decoder->picturesShown();
  const uint64_t mark = controlFrames();
  // Waits for three more control frames while the notice shows; if the notice ends first the wait
  // stops and the next two checks fail.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return controlFrames() >= mark + 3 || !notice.showing(); }, 15000));
  EXPECT_GE(controlFrames(), mark + 3);
  EXPECT_TRUE(notice.showing());

  // The module sends again: its next picture takes the notice away.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !notice.showing(); }, 15000));
  // A larger count than at the stall shows that a new picture, not a timeout, ended the notice.
  EXPECT_GT(decoder->picturesShown(), pictures);
  EXPECT_TRUE(log.Has("shown: No video: ended"));
}

}  // namespace
