#include <gtest/gtest.h>

#include "app/Endpoints.h"
#include "app/MainViewController.h"
#include "app/TalvoClient.h"
#include "platform/NavigationController.h"
#include "platform/TestDriver.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/GalleryFixture.h"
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
    if (mvc) mvc->StopManageThread();
    // The window lets the controller go, so its end joins the stream thread before the stream
    // socket is closed here.
    win->setRootViewController(root);
    nav.reset();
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
  const platform::ImagePtr before = mvc->imgPlayerView->image();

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

}  // namespace
