#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Endpoints.h"
#include "app/KZ58Control.h"
#include "app/KZDecode.h"
#include "app/MainViewController.h"
#include "app/TalvoClient.h"
#include "platform/NavigationController.h"
#include "platform/TableViewCell.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/GalleryFixture.h"
#include "tests/app/ScriptedServer.h"
#include "tools/modsim/second/SecondModule.h"

namespace skyhop_test {

// The main controller on a navigation stack in a headless window, with a second-family
// controller and the live decoder against a simulated module on loopback.
class CardScreensFixture : public GalleryFixture {
 protected:
  void SetUp() override {
    GalleryFixture::SetUp();
    skyhop::endpoints().secondFamilyHost = "127.0.0.1";
    skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, 1500, 1500, 1000};
  }
  void TearDown() override {
    TearDownScreen();
    module.reset();
    GalleryFixture::TearDown();
  }
  // Ends the controllers and the screen, keeping the module.
  void TearDownScreen() {
    if (mvc) {
      // Module steps use the controller the test owns.
      mvc->moduleSteps.finish();
      mvc->g_58_control = nullptr;
      mvc->g_decode = nullptr;
      mvc->StopManageThread();
      // A pass in progress may still hold the decoder or the controller: let it end (it may wait
      // for the main queue) before they go.
      EXPECT_TRUE(platform::TestDriver::pumpUntil([&] { return !mvc->manageThreadRunning(); }, 10000));
    }
    control.reset();
    decoder.reset();
    skyhop::CloseTcpSocket();
    nav.reset();
    mvc.reset();
  }

  void startModule(modsim::SecondModule::Options o) {
    o.host = "127.0.0.1";
    if (o.clip.empty()) o.clip = skyhop_test::clipUnits("320x240");
    module = std::make_unique<modsim::SecondModule>(std::move(o));
    ASSERT_TRUE(module->start());
    // Written only when they change: a module restarted on its ports is reached by the threads
    // that read them meanwhile.
    auto& e = skyhop::endpoints();
    if (e.secondFamilyStreamPort != module->streamPort()) e.secondFamilyStreamPort = module->streamPort();
    if (e.secondFamilyCommandPort != module->commandPort()) e.secondFamilyCommandPort = module->commandPort();
  }

  // The controller on screen with its own second-family controller and decoder.
  void makeScreen() {
    mvc = std::make_shared<skyhop::MainViewController>();
    nav = std::make_shared<platform::NavigationController>(mvc);
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);
    platform::MainQueue::drain();
    control = std::make_unique<skyhop::KZ58Control>(mvc->h264_queue, &mvc->DevHDFileNameArray,
                                                    &mvc->DevHDFilePathArray, &mvc->DevHDFileArrayStart,
                                                    &mvc->DevHDFileArrayStop, mvc->tableViewDevPlayback.get());
    control->setDelegate(mvc.get());
    decoder = std::make_unique<skyhop::KZDecode>(mvc->h264_queue, mvc->imgPlayerView.get(), nullptr);
    mvc->g_decode = decoder.get();
    mvc->g_58_control = control.get();
  }

  // The module steps asked so far have ended and what they report is on the screen.
  void settle() {
    ASSERT_TRUE(mvc->moduleSteps.waitIdle(std::chrono::seconds(10)));
    platform::MainQueue::drain();
  }

  // Flies until the module is connected and its heartbeat has told the card state.
  void connect() {
    mvc->view_state = skyhop::kViewFlight;
    ASSERT_TRUE(platform::TestDriver::pumpUntil(
        [&] { return mvc->g_connect.load() == skyhop::kConnectSecondFamily && module->stats().heartbeats > 0; },
        10000));
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return control->getCardStatus() != 0; }, 5000));
  }

  // Connected to a module started with `o`, its card list on screen as the module listed it.
  void openCardListOf(modsim::SecondModule::Options o) {
    startModule(std::move(o));
    makeScreen();
    connect();
    mvc->ShowPlaybackSelect();
    ASSERT_TRUE(drv->press(mvc->btnGalleryCard.get()));
    settle();
  }

  // A scripted module's end of a download connection: reads until the client closes it.
  static void untilTheClientLeaves(int fd, skyhop_test::ScriptedServer& self) {
    while (!self.stopping.load()) {
      auto more = skyhop_test::ScriptedServer::readMsg(fd);
      if (!more.ok && more.head.empty()) return;
    }
  }

  std::filesystem::path downloadTemp() const { return documents() / "Video" / "Download" / "tmpfile.tmp"; }

  // The screen with its download panel, downloading the card's "/mnt/sd/rec/x.mp4" from `server`
  // into x.mp4 through the temporary file.
  void startDownloadFrom(const skyhop_test::ScriptedServer& server) {
    skyhop::endpoints().secondFamilyStreamPort = server.port();
    makeScreen();
    mvc->createSaveDir();
    mvc->ShowDownload();
    const std::filesystem::path tmp = downloadTemp();
    control->StartDownload("/mnt/sd/rec/x.mp4", tmp.c_str(), (tmp.parent_path() / "x.mp4").c_str());
  }

  // The card list on screen, not connected, holding the one recording `path` named `name`.
  void showCardListOf(const std::string& path, const std::string& name) {
    mvc->ShowPlaybackSelect();
    mvc->TouchUpInside_DevPlaybackList(nullptr);
    mvc->DevHDFilePathArray = {path};
    mvc->DevHDFileNameArray = {name};
    mvc->DevHDFileArrayStart = {"0"};
    mvc->DevHDFileArrayStop = {"10"};
    mvc->tableViewDevPlayback->reloadData();
  }
  void showCardListOfX() { showCardListOf("/mnt/sd/rec/x.mp4", "x.mp4"); }

  // The row's button with `tag` in the card list.
  platform::Button* rowButton(int row, int tag) {
    auto* cell = mvc->tableViewDevPlayback->cellForRowAtIndexPath({0, row});
    return cell ? dynamic_cast<platform::Button*>(cell->contentView()->viewWithTag(tag)) : nullptr;
  }

  std::shared_ptr<skyhop::MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
  std::unique_ptr<modsim::SecondModule> module;
  std::unique_ptr<skyhop::KZDecode> decoder;
  std::unique_ptr<skyhop::KZ58Control> control;
  // A delegate a test puts between the controller and the screen; it outlives the controller.
  std::unique_ptr<skyhop::Func58Delegate> shim;
};

}  // namespace skyhop_test
