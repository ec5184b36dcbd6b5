#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "app/DevPlaybackView.h"
#include "app/Endpoints.h"
#include "app/KZ58Control.h"
#include "app/KZDecode.h"
#include "app/MainViewController.h"
#include "app/PhotoListVC.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "app/VideoListVC.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/AlertView.h"
#include "platform/ImageNamed.h"
#include "platform/NavigationController.h"
#include "platform/Tick.h"
#include "platform/TableViewCell.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/CardScreensFixture.h"
#include "tests/app/GalleryFixture.h"
#include "tests/app/ScriptedServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/LogLines.h"
#include "tests/support/SyncFolderFault.h"
#include "tests/support/WaitFor.h"
#include "tools/modsim/second/SecondModule.h"

namespace fs = std::filesystem;
using skyhop::MainViewController;

namespace {

class CardScreens : public skyhop_test::CardScreensFixture {};

// A card file of `size` bytes, byte i holding i * step (mod 256), so that a chunk out of place shows.
modsim::Bytes patternedFile(size_t size, unsigned step) {
  modsim::Bytes file(size);
  for (size_t i = 0; i < size; ++i) file[i] = static_cast<uint8_t>(i * step);
  return file;
}

const std::vector<modsim::SecondModule::Recording> kRecordings = {
    {"/mnt/sd/rec/20240101/120000.avi", 1000, 300},
    {"/mnt/sd/rec/20240101/130000.mp4", 5000, 60},
    {"/mnt/sd/rec/..", 7000, 5},  // no usable local name: never listed
    {"/mnt/sd/rec/20240102/090000.mp4", 9000, 20},
};

}  // namespace

TEST_F(CardScreens, SelectionScreenOffersTheCardOnlyWithAConnectedCard) {
  modsim::SecondModule::Options o;
  startModule(o);
  makeScreen();
  // Not connected: three buttons with their images.
  mvc->ShowPlaybackSelect();
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewPlaybackSelect);
  EXPECT_TRUE(drv->isOnScreen(mvc->viewPlaybackSelect.get()));
  EXPECT_TRUE(mvc->btnGalleryCard->hidden());
  EXPECT_EQ(mvc->btnGalleryPhoto->frame(), (platform::Rect{80, 105, 120, 120}));
  EXPECT_EQ(mvc->btnGalleryVideo->frame(), (platform::Rect{329, 85, 155, 155}));
  EXPECT_EQ(mvc->btnPlaybackSelectReturn->frame(), (platform::Rect{12, 7, 55, 52}));
  EXPECT_EQ(mvc->btnGalleryVideo->currentImage(), platform::imageNamed("videos.png"));
  ASSERT_TRUE(drv->press(mvc->btnPlaybackSelectReturn.get()));
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewFlight);
  EXPECT_FALSE(drv->isOnScreen(mvc->viewPlaybackSelect.get()));

  // Connected with a card: four buttons.
  connect();
  mvc->ShowPlaybackSelect();
  EXPECT_FALSE(mvc->btnGalleryCard->hidden());
  EXPECT_EQ(mvc->btnGalleryPhoto->frame(), (platform::Rect{50, 105, 120, 120}));
  EXPECT_EQ(mvc->btnGalleryVideo->frame(), (platform::Rect{203, 85, 155, 155}));
  EXPECT_EQ(mvc->btnGalleryCard->frame(), (platform::Rect{380, 85, 155, 155}));

  // The galleries are made once and pushed on every opening.
  ASSERT_TRUE(drv->press(mvc->btnGalleryVideo.get()));
  auto video = mvc->videoListVC;
  ASSERT_TRUE(video);
  EXPECT_EQ(nav->topViewController(), video.get());
  video->TouchUpInsideReturn(nullptr);
  ASSERT_TRUE(drv->press(mvc->btnGalleryVideo.get()));
  EXPECT_EQ(mvc->videoListVC, video);
  video->TouchUpInsideReturn(nullptr);
  ASSERT_TRUE(drv->press(mvc->btnGalleryPhoto.get()));
  EXPECT_EQ(nav->topViewController(), mvc->photoListVC.get());
  mvc->photoListVC->TouchUpInsideReturn(nullptr);
}

TEST_F(CardScreens, CardListDeleteAndDownload) {
  modsim::SecondModule::Options o;
  o.recordings = kRecordings;
  const modsim::Bytes file = patternedFile(90000, 13);
  o.cardFiles["/mnt/sd/rec/20240102/090000.mp4"] = file;
  startModule(o);
  makeScreen();
  // The second recording was downloaded before.
  writeFile(documents() / "Video" / "Download" / "130000.mp4", "x");
  connect();
  mvc->ShowPlaybackSelect();
  ASSERT_TRUE(drv->press(mvc->btnGalleryCard.get()));
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewCardList);
  EXPECT_TRUE(drv->isOnScreen(mvc->tableViewDevPlayback.get()));
  settle();
  EXPECT_EQ(mvc->DevHDFileNameArray, (std::vector<std::string>{"120000.avi", "130000.mp4", "090000.mp4"}));
  EXPECT_EQ(mvc->DevHDFileArrayStop, (std::vector<std::string>{"1300", "5060", "9020"}));
  ASSERT_EQ(mvc->tableViewDevPlayback->numberOfRowsInSection(0), 3);
  EXPECT_EQ(mvc->tableViewDevPlayback->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "120000.avi");
  ASSERT_NE(rowButton(1, 3), nullptr);
  EXPECT_EQ(rowButton(1, 1)->frame(), (platform::Rect{568 - 185, 3, 40, 38}));
  EXPECT_EQ(rowButton(1, 2)->frame().x, 568 - 115);
  EXPECT_FALSE(rowButton(0, 3)->hidden());
  EXPECT_TRUE(rowButton(1, 3)->hidden());
  EXPECT_FALSE(rowButton(2, 3)->hidden());

  // Delete row 0: gone from all four lists and from the card.
  mvc->DeleteCard(rowButton(0, 2));
  settle();
  EXPECT_EQ(module->stats().deleted, std::vector<std::string>{"/mnt/sd/rec/20240101/120000.avi"});
  EXPECT_EQ(mvc->DevHDFilePathArray.size(), 2u);
  EXPECT_EQ(mvc->DevHDFileArrayStart, (std::vector<std::string>{"5000", "9000"}));
  EXPECT_EQ(mvc->DevHDFileNameArray, (std::vector<std::string>{"130000.mp4", "090000.mp4"}));
  EXPECT_EQ(mvc->tableViewDevPlayback->numberOfRowsInSection(0), 2);

  // Download row 1 (now the third recording): the file with progress, then the success text.
  ASSERT_TRUE(drv->press(rowButton(1, 3)));
  EXPECT_TRUE(drv->isOnScreen(mvc->viewDownload.get()));
  EXPECT_EQ(mvc->btnDownloadDone->currentTitle(), "Done");
  const fs::path local = documents() / "Video" / "Download" / "090000.mp4";
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return mvc->lblDownloadStatus->text() == "Download complete"; },
                                              10000));
  EXPECT_EQ(mvc->sliderDownload->value(), 1.0);
  EXPECT_EQ(modsim::readFileBytes(local.string()), file);
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->downloadThreadRunning(); }, 5000));
  ASSERT_TRUE(drv->press(mvc->btnDownloadDone.get()));
  EXPECT_TRUE(mvc->viewDownload->hidden());
  EXPECT_TRUE(rowButton(1, 3)->hidden());  // downloaded now

  // A recording the card cannot give: the failure and why.
  mvc->Download(rowButton(0, 3));
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return mvc->lblDownloadStatus->text() == "Download failed: the module does not have this recording"; },
      10000))
      << mvc->lblDownloadStatus->text();
  EXPECT_FALSE(fs::exists(documents() / "Video" / "Download" / "tmpfile.tmp"));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->downloadThreadRunning(); }, 5000));
  mvc->TouchUpInside_DownloadDone(nullptr);

  // Return removes the list; the state stays 5 until the selection screen's return.
  ASSERT_TRUE(drv->press(mvc->btnDevPlaybackReturn.get()));
  EXPECT_FALSE(drv->isOnScreen(mvc->viewDevPlaybackList.get()));
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewCardList);
}

// Quitting while a module holds a download open mid-file: the download ends as a failure and
// leaves no temporary file.
TEST_F(CardScreens, QuitCancelsADownloadInProgress) {
  skyhop::talvo_timeouts().receiveMs = 60000;  // only the cancel can end the wait for the next packet
  skyhop_test::ScriptedServer server([](int fd, skyhop_test::ScriptedServer& self) {
    auto m = skyhop_test::ScriptedServer::readMsg(fd);
    if (!m.ok || m.type != 18) return;
    skyhop_test::ScriptedServer::write(fd, skyhop_test::ScriptedServer::downloadPacket(1, {}, 1000));
    untilTheClientLeaves(fd, self);
  });
  const fs::path tmp = downloadTemp();
  startDownloadFrom(server);
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return fs::exists(tmp); }, 5000));
  mvc->applicationWillTerminate();
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->downloadThreadRunning(); }, 5000));
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return mvc->lblDownloadStatus->text() == "Download failed: cancelled"; }, 2000))
      << mvc->lblDownloadStatus->text();
  EXPECT_FALSE(fs::exists(tmp));
}

// A download that cannot reach the module ends as the panel shows: a failure once the module has
// been away for the limit (logged once as shown), a completed file when it comes back in time;
// nothing of a failed download is left.
TEST_F(CardScreens, ADownloadWithoutTheModuleFailsAfterItsLimitOrGoesOnWhenTheModuleIsBack) {
  enum class Module { AwayFromTheStart, DropsMidFileAndStaysAway, BackWithinTheLimit };
  struct Case {
    const char* name;
    Module module;
    int limitMs;
    const char* text;  // the panel's at the end
  };
  const Case cases[] = {
      {"away from the start", Module::AwayFromTheStart, 300, "Download failed: no connection to the module"},
      {"drops after part of the file and stays away", Module::DropsMidFileAndStaysAway, 300,
       "Download failed: the connection to the module was lost"},
      {"back within the limit", Module::BackWithinTheLimit, skyhop::KZ58Control::kDownloadNoConnectionMs,
       "Download complete"},
  };
  const modsim::Bytes file = patternedFile(90000, 7);
  const fs::path tmp = downloadTemp(), local = tmp.parent_path() / "x.mp4";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    skyhop_test::LogLines log;
    modsim::SecondModule::Options o;
    o.cardFiles["/mnt/sd/rec/x.mp4"] = file;
    o.downloadChunk = 30000;
    if (c.module == Module::DropsMidFileAndStaysAway) o.downloadHoldAfterChunks = 1;
    startModule(o);
    // Gone, its port refuses.
    if (c.module != Module::DropsMidFileAndStaysAway) module.reset();
    makeScreen();
    control->setDownloadNoConnectionLimitMs(c.limitMs);
    showCardListOfX();
    const uint64_t started = platform::MonotonicMs();
    mvc->Download(rowButton(0, 3));
    if (c.module == Module::BackWithinTheLimit) {
      // Back on its port once a connection was refused (the endpoints stay: the download reads them).
      ASSERT_TRUE(platform::TestDriver::pumpUntil(
          [&] { return log.Has("download: no connection to the module, retrying"); }, 5000));
      o.streamPort = skyhop::endpoints().secondFamilyStreamPort;
      module = std::make_unique<modsim::SecondModule>(o);
      ASSERT_TRUE(module->start());
    } else if (c.module == Module::DropsMidFileAndStaysAway) {
      ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return mvc->sliderDownload->value() > 0; }, 5000));
      ASSERT_TRUE(fs::exists(tmp));
      module.reset();
    }
    const bool completes = c.module == Module::BackWithinTheLimit;
    ASSERT_TRUE(platform::TestDriver::pumpUntil(
        [&] { return !control->downloadThreadRunning() && mvc->lblDownloadStatus->text() == c.text; }, 10000))
        << mvc->lblDownloadStatus->text();
    if (c.module == Module::AwayFromTheStart) {
      EXPECT_GE(platform::MonotonicMs() - started, uint64_t(c.limitMs));  // it kept trying
    }
    EXPECT_FALSE(mvc->viewDownload->hidden());
    EXPECT_EQ(log.Count("shown: "), completes ? 0 : 1);
    EXPECT_EQ(log.Count(std::string("shown: x.mp4: ") + c.text), completes ? 0 : 1);
    EXPECT_FALSE(fs::exists(tmp));
    if (completes) {
      EXPECT_EQ(modsim::readFileBytes(local.string()), file);
      EXPECT_EQ(module->stats().downloadRequests, 1);
    } else {
      EXPECT_FALSE(fs::exists(local));
    }
    TearDownScreen();
    module.reset();
    fs::remove(local);
  }
}

// Done while the download waits for a module that is away: the download ends at once, and its
// failure, reaching a closed panel, is not taken for one shown.
TEST_F(CardScreens, DoneWhileADownloadWaitsForTheModuleEndsIt) {
  skyhop_test::LogLines log;
  startModule({});
  module.reset();  // its port refuses
  makeScreen();
  control->setDownloadNoConnectionLimitMs(60000);  // only Done can end it within the test
  showCardListOfX();
  mvc->Download(rowButton(0, 3));
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return log.Has("download: no connection to the module, retrying"); }, 5000));
  ASSERT_TRUE(drv->press(mvc->btnDownloadDone.get()));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->downloadThreadRunning(); }, 5000));
  platform::MainQueue::drain();
  EXPECT_TRUE(mvc->viewDownload->hidden());
  EXPECT_FALSE(log.Has("shown:"));
  EXPECT_FALSE(fs::exists(downloadTemp()));
  EXPECT_FALSE(fs::exists(downloadTemp().parent_path() / "x.mp4"));
}

// The card-recording indicator shows what the module reports: it stops while the module is gone,
// shows the module's own state again at every connection (a module restarted comes back recording
// or not), and after a toggle that failed shows what the module then reports.
TEST_F(CardScreens, TheCardRecordingIndicatorFollowsTheModulesOwnState) {
  struct Case {
    const char* name;
    int recordingAfterRestart;
  };
  for (const Case& c : {Case{"back not recording", 0}, Case{"back recording", 1}}) {
    SCOPED_TRACE(c.name);
    startModule({});
    makeScreen();
    connect();
    settle();
    EXPECT_FALSE(mvc->topView->getRecordAnimation());
    mvc->TouchUpInside_RemoteRec(nullptr);
    ASSERT_TRUE(platform::TestDriver::pumpUntil(
        [&] { return mvc->card_record_finished.load() && mvc->topView->getRecordAnimation(); }, 10000));
    ASSERT_EQ(module->stats().recPlanActive, 1);

    // Gone: nothing tells whether it records.
    modsim::SecondModule::Options again;
    again.streamPort = module->streamPort();
    again.commandPort = module->commandPort();
    again.controlPort = module->controlPort();
    again.recPlanActive = c.recordingAfterRestart;
    again.sdcard = 2;  // its heartbeat replies tell it from the module before
    module->stop();
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !mvc->topView->getRecordAnimation(); }, 10000))
        << "the indicator went on while the module was gone";
    // Back, restarted: its clock is set and its state read on the new connection. Its heartbeat
    // reply is read on a connection to it once that connection has asked for both.
    startModule(again);
    ASSERT_TRUE(platform::TestDriver::pumpUntil(
        [&] { return control->getCardStatus() == 2 && module->stats().setTimeCount >= 1; }, 10000))
        << "the restarted module's clock was not set";
    settle();
    EXPECT_GE(module->stats().recPlanReads, 1);
    EXPECT_EQ(mvc->topView->getRecordAnimation(), c.recordingAfterRestart == 1);
    TearDownScreen();
    module.reset();
  }

  // A start the module refuses: said so, and the indicator shows what the module reports then.
  modsim::SecondModule::Options refusing;
  refusing.changeRecPlanFlag = 1;
  startModule(refusing);
  makeScreen();
  connect();
  settle();
  mvc->DidRecordFromDevice(2);  // shown as recording, though the module is not
  ASSERT_TRUE(mvc->topView->getRecordAnimation());
  mvc->TouchUpInside_RemoteRec(nullptr);
  settle();
  EXPECT_FALSE(mvc->topView->getRecordAnimation());
  const auto shown = drv->findAll<platform::AlertView>();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->title(), "Card recording not started");
  EXPECT_EQ(shown[0]->message(), skyhop::kModuleRefused);
  shown[0]->dismissWithClickedButtonIndex(0);
}

// Answers that arrive out of order: the module holds the first request (a reading, a toggle, a
// stop, or a flip that the rest waits behind) while later readings at connection, toggles,
// Return, Enter and Gallery are asked (the stream, left connected, reports
// nothing itself here: the test reports the connection's loss and return). Once the module
// answers, the indicator shows what it reports after the last change asked, also when it refused
// that change; a stop asked on leaving the flight screen is not made once the pilot is back on it.
TEST_F(CardScreens, TheCardRecordingIndicatorShowsTheModuleAfterTheLastChangeAsked) {
  enum class Ask { Flip, Reading, Lost, Toggle, Return, Enter, Gallery };
  struct Case {
    const char* name;
    int recordingBefore;
    std::vector<Ask> asks;  // the module holds the first one's request
    int recordingAfter;
    bool stopDropped;
    const char* refused = nullptr;  // the module refuses changes: the alert's title
  };
  const Case cases[] = {
      {"a reading, then Gallery's stop", 1, {Ask::Reading, Ask::Gallery}, 0, false},
      {"behind a flip: a reading, a toggle, a reconnection", 0,
       {Ask::Flip, Ask::Reading, Ask::Toggle, Ask::Reading}, 1, false},
      {"behind a flip: a reading, Return, Enter, a reconnection", 1,
       {Ask::Flip, Ask::Reading, Ask::Return, Ask::Enter, Ask::Reading}, 1, true},
      {"a toggle, the connection lost and back", 0, {Ask::Toggle, Ask::Lost, Ask::Reading}, 1, false},
      {"Return's stop, Enter, a reconnection, a toggle", 1,
       {Ask::Return, Ask::Enter, Ask::Reading, Ask::Toggle}, 1, false},
      {"Gallery's stop, refused", 1, {Ask::Gallery}, 1, false, "Card recording not stopped"},
  };
  skyhop::talvo_timeouts().receiveMs = 60000;  // only the test ends a hold
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    skyhop_test::LogLines log;
    modsim::SecondModule::Options o;
    o.recPlanActive = c.recordingBefore;
    if (c.refused) o.changeRecPlanFlag = 1;
    startModule(o);
    makeScreen();
    connect();
    settle();
    ASSERT_EQ(mvc->topView->getRecordAnimation(), c.recordingBefore == 1);
    // The stream stays as it is: only the test reports connections from now on.
    mvc->StopManageThread();
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !mvc->manageThreadRunning(); }, 10000));

    module->holdCommands(true);
    for (size_t i = 0; i < c.asks.size(); ++i) {
      switch (c.asks[i]) {
        case Ask::Flip: mvc->TouchUpInside_ChangeOrientation(nullptr); break;
        case Ask::Reading: mvc->DidConnectSuccess(); break;
        case Ask::Lost: mvc->DidConnectionLost(); break;
        case Ask::Toggle: mvc->TouchUpInside_RemoteRec(nullptr); break;
        case Ask::Return: mvc->TouchUpInside_Return(nullptr); break;
        case Ask::Enter:
          mvc->TouchUpInside_Drone(nullptr);
          // Return ended the stream thread; as the manage pass would, a new one starts for this
          // flight, and finds no module on its port: the test reports its connection.
          ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->streamThreadRunning(); }, 10000));
          skyhop::endpoints().secondFamilyStreamPort = skyhop_test::FreePort("127.0.0.1");
          control->StartKZ58();
          break;
        case Ask::Gallery: mvc->TouchUpInside_Gallery(nullptr); break;
      }
      if (i == 0) {
        ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return module->stats().commandsHeld == 1; }, 10000));
      }
    }
    platform::MainQueue::drain();
    ASSERT_EQ(module->stats().commandsHeld, 1) << "the module answered before the asks ended";
    ASSERT_EQ(module->stats().commandsAbandoned, 0);
    module->holdCommands(false);
    settle();
    EXPECT_EQ(module->stats().recPlanActive, c.recordingAfter);
    EXPECT_EQ(mvc->topView->getRecordAnimation(), module->stats().recPlanActive == 1)
        << "the indicator does not show what the module reports";
    EXPECT_EQ(log.Has("module step dropped: card recording stop"), c.stopDropped);
    const auto shown = drv->findAll<platform::AlertView>();
    ASSERT_EQ(shown.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(shown[0]->title(), c.refused);
      EXPECT_EQ(shown[0]->message(), skyhop::kModuleRefused);
      shown[0]->dismissWithClickedButtonIndex(0);
    }
    TearDownScreen();
    module.reset();
  }
}

// The card list left while its search waits: a search the module holds and then fails shows no
// failure on the screen the pilot went to; one still waiting behind another step is not asked.
TEST_F(CardScreens, ACardListLeftWhileItsSearchWaitsShowsNothingOfIt) {
  struct Case {
    const char* name;
    bool behindAFlip;
  };
  for (const Case& c : {Case{"held by the module", false}, Case{"behind a flip held by the module", true}}) {
    SCOPED_TRACE(c.name);
    skyhop_test::LogLines log;
    modsim::SecondModule::Options o;
    o.recordings = kRecordings;
    startModule(o);
    makeScreen();
    connect();
    settle();
    module->holdCommands(true);
    if (c.behindAFlip) mvc->TouchUpInside_ChangeOrientation(nullptr);
    mvc->ShowPlaybackSelect();
    mvc->TouchUpInside_DevPlaybackList(nullptr);
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return module->stats().commandsHeld == 1; }, 10000));
    EXPECT_TRUE(mvc->cardListBusy->isAnimating());
    ASSERT_TRUE(drv->press(mvc->btnDevPlaybackReturn.get()));
    EXPECT_FALSE(mvc->cardListBusy->isAnimating());
    ASSERT_EQ(module->stats().commandsAbandoned, 0) << "the module's request ended before the list was left";
    if (c.behindAFlip) {
      ASSERT_EQ(mvc->moduleSteps.pending(), 2);  // the flip, and the search not begun
      module->holdCommands(false);
    } else {
      // The search gives up at its reply limit.
      ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return module->stats().commandsAbandoned == 1; }, 10000));
      module->holdCommands(false);
    }
    settle();
    EXPECT_TRUE(drv->findAll<platform::AlertView>().empty()) << "a failure of the list left was shown";
    EXPECT_FALSE(log.Has("shown: "));
    EXPECT_FALSE(mvc->cardListBusy->isAnimating());
    if (c.behindAFlip) {
      EXPECT_TRUE(log.Has("module step dropped: card list"));
      EXPECT_TRUE(mvc->DevHDFileNameArray.empty()) << "the search was asked for the list left";
    }
    // Shown again, the list searches afresh.
    mvc->TouchUpInside_DevPlaybackList(nullptr);
    settle();
    EXPECT_EQ(mvc->DevHDFileNameArray.size(), 3u);
    for (platform::AlertView* a : drv->findAll<platform::AlertView>()) a->dismissWithClickedButtonIndex(0);
    TearDownScreen();
    module.reset();
  }
}

// A delete the module carried out but whose answer was lost (its connection cut before the
// reply): the alert says the module did not answer, and the list, asked again, shows what the
// card holds, without the recording.
TEST_F(CardScreens, ACardDeleteWhoseAnswerIsLostAsksForTheListAgain) {
  skyhop_test::LogLines log;
  modsim::SecondModule::Options o;
  o.recordings = kRecordings;
  o.deleteReplyLost = true;
  openCardListOf(o);
  ASSERT_EQ(mvc->DevHDFileNameArray.size(), 3u);
  ASSERT_TRUE(drv->press(rowButton(0, 2)));
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return mvc->DevHDFileNameArray.size() == 2u && !mvc->cardListBusy->isAnimating(); }, 10000))
      << "the list still shows the deleted recording";
  settle();
  EXPECT_EQ(module->stats().deleted, std::vector<std::string>{"/mnt/sd/rec/20240101/120000.avi"});
  EXPECT_EQ(mvc->DevHDFileNameArray, (std::vector<std::string>{"130000.mp4", "090000.mp4"}));
  EXPECT_EQ(mvc->tableViewDevPlayback->numberOfRowsInSection(0), 2);
  const auto shown = drv->findAll<platform::AlertView>();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->title(), "Recording not deleted");
  EXPECT_EQ(shown[0]->message(), skyhop::kModuleNoAnswer);
  EXPECT_EQ(log.Count("shown: "), 1);
  shown[0]->dismissWithClickedButtonIndex(0);
}

// The module records on its own card: quitting the application leaves that recording running.
TEST_F(CardScreens, QuitLeavesTheCardRecordingRunning) {
  modsim::SecondModule::Options o;
  startModule(o);
  makeScreen();
  connect();
  mvc->TouchUpInside_RemoteRec(nullptr);
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return mvc->card_record_finished.load() && module->stats().recPlanActive == 1; }, 10000));
  mvc->applicationWillTerminate();
  EXPECT_EQ(module->stats().recPlanActive, 1);
}

// A card-recording toggle still waiting for the module when the application quits (the module
// answers only once the quit has begun to end the module steps): the quit waits for it, so the
// toggle ends while the controller it uses is still there, and the module records.
TEST_F(CardScreens, QuitWaitsForACardRecordingToggleWaitingForTheModule) {
  modsim::SecondModule::Options o;
  startModule(o);
  makeScreen();
  connect();
  settle();
  module->holdCommands(true);
  mvc->TouchUpInside_RemoteRec(nullptr);
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return module->stats().commandsHeld == 1; }, 10000));
  std::atomic<bool> quitReturned{false};
  std::thread answer([&] {
    skyhop_test::waitFor([&] { return mvc->moduleSteps.finishing() || quitReturned.load(); });
    module->holdCommands(false);
  });
  mvc->applicationWillTerminate();
  quitReturned = true;
  answer.join();
  EXPECT_TRUE(mvc->card_record_finished.load()) << "the quit did not wait for the toggle";
  EXPECT_EQ(module->stats().recPlanActive, 1);
  EXPECT_EQ(module->stats().commandsAbandoned, 0);
}

// A second start on this home (its removal of an unfinished download) while a module is half-way
// through a file: the download goes on and its file gets its name whole.
TEST_F(CardScreens, ADownloadInProgressSurvivesAnotherStart) {
  std::atomic<bool> release{false};
  const std::vector<uint8_t> a(100, 'a'), b(60, 'b');
  skyhop_test::ScriptedServer server([&](int fd, skyhop_test::ScriptedServer& self) {
    auto m = skyhop_test::ScriptedServer::readMsg(fd);
    if (!m.ok || m.type != 18) return;
    auto packet = [&](uint32_t status, const std::vector<uint8_t>& chunk) {
      skyhop_test::ScriptedServer::write(
          fd, skyhop_test::ScriptedServer::downloadPacket(status, chunk, static_cast<uint32_t>(a.size() + b.size())));
    };
    packet(1, {});
    packet(2, a);
    for (int waited = 0; !release.load() && !self.stopping.load() && waited < 10000; waited += 5)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    packet(2, b);
    packet(3, {});
    untilTheClientLeaves(fd, self);
  });
  const fs::path tmp = downloadTemp(), local = tmp.parent_path() / "x.mp4";
  startDownloadFrom(server);
  // The first chunk is written: its progress is shown.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return mvc->sliderDownload->value() > 0; }, 5000));
  mvc->removeDownloadLeftover();  // what another process's start does
  EXPECT_TRUE(fs::exists(tmp));
  release = true;
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->downloadThreadRunning(); }, 10000));
  platform::MainQueue::drain();
  EXPECT_EQ(mvc->lblDownloadStatus->text(), "Download complete");
  std::vector<uint8_t> whole = a;
  whole.insert(whole.end(), b.begin(), b.end());
  EXPECT_EQ(modsim::readFileBytes(local.string()), whole);
  EXPECT_FALSE(fs::exists(tmp));
}

// A download whose folder cannot be synced once the file has its name (a power cut may undo the
// name): the panel says it is complete, an alert says why, and the file stays under its name.
TEST_F(CardScreens, ADownloadWhoseFolderCannotBeSyncedStaysAndSaysSo) {
  const std::vector<uint8_t> data(150, 'd');
  skyhop_test::ScriptedServer server([&](int fd, skyhop_test::ScriptedServer& self) {
    auto m = skyhop_test::ScriptedServer::readMsg(fd);
    if (!m.ok || m.type != 18) return;
    for (uint32_t status : {1u, 2u, 3u}) {
      skyhop_test::ScriptedServer::write(
          fd, skyhop_test::ScriptedServer::downloadPacket(status, status == 2 ? data : std::vector<uint8_t>{},
                                                          static_cast<uint32_t>(data.size())));
    }
    untilTheClientLeaves(fd, self);
  });
  const fs::path tmp = downloadTemp(), local = tmp.parent_path() / "x.mp4";
  skyhop_test::SyncFolderFault fault(tmp.parent_path(), EIO);
  startDownloadFrom(server);
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return !control->downloadThreadRunning() && !drv->findAll<platform::AlertView>().empty(); }, 10000))
      << "no alert";
  platform::MainQueue::drain();
  EXPECT_EQ(mvc->lblDownloadStatus->text(), "Download complete");
  const auto shown = drv->findAll<platform::AlertView>();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]->title(), "Download saved, but its folder cannot be synced");
  EXPECT_EQ(shown[0]->message(), std::strerror(EIO));
  shown[0]->dismissWithClickedButtonIndex(0);
  EXPECT_EQ(modsim::readFileBytes(local.string()), data);
  EXPECT_FALSE(fs::exists(tmp));
}

// A local file of the recording's name (a download button is hidden only while it is on screen):
// every download takes the next free name and the local file stays as it was.
TEST_F(CardScreens, ADownloadNeverReplacesALocalFile) {
  modsim::SecondModule::Options o;
  o.recordings = kRecordings;
  const modsim::Bytes file = patternedFile(20000, 5);
  o.cardFiles["/mnt/sd/rec/20240102/090000.mp4"] = file;
  startModule(o);
  makeScreen();
  const fs::path dir = documents() / "Video" / "Download";
  writeFile(dir / "090000.mp4", "the user's own file");
  connect();
  mvc->ShowPlaybackSelect();
  mvc->TouchUpInside_DevPlaybackList(nullptr);
  settle();
  ASSERT_EQ(mvc->DevHDFileNameArray.size(), 3u);
  ASSERT_EQ(mvc->DevHDFileNameArray[2], "090000.mp4");
  for (const char* expected : {"090000_01.mp4", "090000_02.mp4"}) {
    mvc->lblDownloadStatus->setText("");
    mvc->Download(rowButton(2, 3));
    ASSERT_TRUE(platform::TestDriver::pumpUntil(
        [&] { return mvc->lblDownloadStatus->text() == "Download complete"; }, 10000))
        << expected;
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->downloadThreadRunning(); }, 5000));
    EXPECT_EQ(modsim::readFileBytes((dir / expected).string()), file) << expected;
    EXPECT_TRUE(drv->findAll<platform::AlertView>().empty()) << expected;
    // The album gets the file the download made.
    ASSERT_TRUE(platform::TestDriver::pumpUntil(
        [&] { return fs::exists(platform::Paths::album() / expected); }, 5000))
        << expected;
    mvc->TouchUpInside_DownloadDone(nullptr);
  }
  std::ifstream in(dir / "090000.mp4", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the user's own file");
}

// A delete the module refuses (the card no longer has the recording) or cannot be asked (the
// module gone) says so with the module's reason, and the row stays.
TEST_F(CardScreens, ACardDeleteThatFailsSaysWhyAndKeepsItsRow) {
  modsim::SecondModule::Options o;
  o.recordings = kRecordings;
  openCardListOf(o);
  ASSERT_EQ(mvc->DevHDFileNameArray.size(), 3u);
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"not on the card", [&] { mvc->DevHDFilePathArray[0] = "/mnt/sd/rec/20240101/gone.avi"; }, skyhop::kModuleRefused},
      {"the module gone", [&] { module.reset(); }, skyhop::kModuleUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    ASSERT_TRUE(drv->press(rowButton(0, 2)));
    settle();
    ASSERT_TRUE(drv->pumpUntil([&] { return !drv->findAll<platform::AlertView>().empty(); }, 5000));
    const auto shown = drv->findAll<platform::AlertView>();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), "Recording not deleted");
    EXPECT_EQ(shown[0]->message(), c.why);
    EXPECT_EQ(mvc->DevHDFileNameArray.size(), 3u);
    EXPECT_EQ(mvc->tableViewDevPlayback->numberOfRowsInSection(0), 3);
    EXPECT_FALSE(mvc->cardListBusy->isAnimating());
    shown[0]->dismissWithClickedButtonIndex(0);
    platform::MainQueue::drain();
  }
}

TEST_F(CardScreens, NamesFromTheModuleNeverLeaveTheirFieldsOrTheDownloadFolder) {
  modsim::SecondModule::Options o;
  startModule(o);
  makeScreen();
  connect();
  mvc->ShowPlaybackSelect();
  mvc->TouchUpInside_DevPlaybackList(nullptr);
  settle();
  ASSERT_TRUE(mvc->DevHDFileNameArray.empty());
  // Rows as a hostile module could make them if the listing let them through.
  const std::string longPath = "/mnt/sd/" + std::string(120, 'a') + ".mp4";
  mvc->DevHDFilePathArray = {longPath, "/mnt/sd/x/..", "/mnt/sd/" + std::string(250, 'b')};
  mvc->DevHDFileNameArray = {std::string(120, 'a') + ".mp4", "..", std::string(250, 'b')};
  mvc->DevHDFileArrayStart = {"0", "0", "0"};
  mvc->DevHDFileArrayStop = {"10", "10", "10"};
  mvc->tableViewDevPlayback->reloadData();

  // A 120-byte card path does not fit the delete request: refused, nothing sent.
  const int before = module->stats().commands;
  mvc->DeleteCard(rowButton(0, 2));
  EXPECT_EQ(module->stats().commands, before);
  EXPECT_TRUE(module->stats().deleted.empty());
  EXPECT_EQ(mvc->DevHDFileNameArray.size(), 3u);
  // Nor the replay request.
  mvc->PlayBack(rowButton(0, 1));
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewCardList);

  // ".." and a 250-byte name are refused before a download starts.
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    mvc->lblDownloadStatus->setText("");
    mvc->Download(rowButton(row, 3));
    EXPECT_EQ(mvc->lblDownloadStatus->text(), "Download failed: the recording's name cannot be used");
    EXPECT_FALSE(control->downloadThreadRunning());
  }
  EXPECT_EQ(module->stats().downloadRequests, 0);
  EXPECT_TRUE(fs::is_empty(documents() / "Video" / "Download"));
}

// Hands the second family's callbacks on to the main controller and notes the replay overlay's
// label after each position it was given (main thread).
struct ReplayLabels : skyhop::Func58Delegate {
  explicit ReplayLabels(MainViewController& m) : mvc(m) {}
  void DidFrameData58(uint8_t* data, int length) override { mvc.DidFrameData58(data, length); }
  void DidConnectSuccess() override { mvc.DidConnectSuccess(); }
  void DidPlaybackCurrentTime(int32_t current, int32_t total) override {
    mvc.DidPlaybackCurrentTime(current, total);
    if (mvc.devPlaybackView) shown.push_back(mvc.devPlaybackView->currentTimeLabel->text());
  }
  void DidRecordFromDevice(uint8_t key) override { mvc.DidRecordFromDevice(key); }
  MainViewController& mvc;
  std::vector<std::string> shown;
};

TEST_F(CardScreens, ReplayShowsTheRecordingWithItsPositionUntilDone) {
  modsim::SecondModule::Options o;
  o.recordings = kRecordings;
  o.speed = 4;
  startModule(o);
  makeScreen();
  shim = std::make_unique<ReplayLabels>(*mvc);
  auto& labels = static_cast<ReplayLabels&>(*shim);
  control->setDelegate(&labels);
  skyhop::g_vrMode = 1;
  connect();
  mvc->ShowPlaybackSelect();
  mvc->TouchUpInside_DevPlaybackList(nullptr);
  settle();
  ASSERT_EQ(mvc->DevHDFileNameArray.size(), 3u);
  // The list screens stop the live stream; the replay starts a stream of its own.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->streamThreadRunning(); }, 10000));
  ASSERT_TRUE(drv->press(rowButton(1, 1)));
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewCardReplay);
  auto overlay = mvc->devPlaybackView;
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(drv->isOnScreen(overlay.get()));
  EXPECT_TRUE(overlay->is3D());  // split, as the flight screen
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return module->stats().replayRequests > 0; }, 10000));
  EXPECT_EQ(module->stats().lastReplayFile, "/mnt/sd/rec/20240101/130000.mp4");
  EXPECT_EQ(module->stats().lastReplayStart, 5000u);
  EXPECT_EQ(module->stats().lastReplayEnd, 5060u);
  // Pictures reach both eyes and the position moves.
  const auto black = platform::imageNamed("black.png");
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return overlay->imgLeft->image() != black && overlay->imgRight->image() != black; }, 10000));
  EXPECT_EQ(overlay->imgLeft->image()->width(), 320);
  // The module stamps its frames on the clock of the list's start (5000 s): the label counts from
  // the recording's beginning through the clip's two seconds, then the end gives the total.
  const std::string end = "00:01:00/00:01:00";
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return overlay->currentTimeLabel->text() == end; }, 10000));
  ASSERT_GE(labels.shown.size(), 2u);
  EXPECT_EQ(labels.shown.front(), "00:00:00/00:01:00");
  EXPECT_EQ(labels.shown.back(), end);
  for (size_t i = 0; i + 1 < labels.shown.size(); ++i)
    EXPECT_TRUE(labels.shown[i] == "00:00:00/00:01:00" || labels.shown[i] == "00:00:01/00:01:00") << labels.shown[i];
  EXPECT_EQ(skyhop::g_vrMode.load(), 1);

  // Done: back to the card list; the stream ends.
  ASSERT_TRUE(drv->press(overlay->btnDevPlaybackDone.get()));
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewCardList);
  EXPECT_FALSE(drv->isOnScreen(overlay.get()));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !control->streamThreadRunning(); }, 10000));
  skyhop::g_vrMode = 0;
}

TEST_F(CardScreens, CallbacksDriveThePanelAndTheOverlay) {
  makeScreen();
  mvc->ShowPlaybackSelect();
  mvc->TouchUpInside_DevPlaybackList(nullptr);  // not connected: nothing is searched
  EXPECT_TRUE(mvc->DevHDFileNameArray.empty());
  mvc->ShowDownload();
  struct Case {
    int status;
    const char* text;
  };
  for (const Case c : {Case{1, "Downloading..."}, Case{2, "Download failed"}, Case{3, "Download complete"},
                       Case{7, "Download complete"}, Case{0, "Download complete"}}) {
    mvc->DidDownloadStatus(c.status);
    EXPECT_EQ(mvc->lblDownloadStatus->text(), c.text) << c.status;
  }
  mvc->DidDownloadFailed("No space left on device");
  EXPECT_EQ(mvc->lblDownloadStatus->text(), "Download failed: No space left on device");
  mvc->DidDownloadProgress(0.45f);
  EXPECT_NEAR(mvc->sliderDownload->value(), 0.45, 1e-6);
  mvc->AddDevPlaybackView();
  mvc->DidPlaybackCurrentTime(125, 600);
  EXPECT_EQ(mvc->devPlaybackView->currentTimeLabel->text(), "00:02:05/00:10:00");
  EXPECT_EQ(MainViewController::GetFileSize((tmp.path() / "none").string()), 0u);
  writeFile(tmp.path() / "five", "12345");
  EXPECT_EQ(MainViewController::GetFileSize((tmp.path() / "five").string()), 5u);
}

TEST_F(CardScreens, ScreenshotsInEveryLayout) {
  const char* env = std::getenv("SKYHOP_SCREENSHOTS");
  const fs::path dir = env && *env ? fs::path(env) : fs::current_path() / "screenshots";
  fs::create_directories(dir);
  modsim::SecondModule::Options o;
  o.recordings = kRecordings;
  startModule(o);
  for (auto layout : {platform::LayoutClass::Pad, platform::LayoutClass::FourInch,
                      platform::LayoutClass::ThreeAndHalfInch}) {
    const std::string suffix = layout == platform::LayoutClass::Pad        ? "-pad"
                               : layout == platform::LayoutClass::FourInch ? "-4inch"
                                                                           : "-3.5inch";
    if (mvc) TearDownScreen();
    setUpScreen(layout);
    makeScreen();
    writeFile(documents() / "Video" / "Download" / "130000.mp4", "x");
    auto shoot = [&](const std::string& name) {
      ASSERT_TRUE(drv->screenshotPng((dir / (name + suffix + ".png")).string()));
    };
    mvc->ShowPlaybackSelect();
    shoot("playback-select-nocard");
    mvc->TouchUpInside_PlaybackSelectReturn(nullptr);
    connect();
    mvc->ShowPlaybackSelect();
    shoot("playback-select");
    mvc->TouchUpInside_DevPlaybackList(nullptr);
    settle();
    shoot("card-list");
    mvc->ShowDownload();
    mvc->DidDownloadStatus(1);
    mvc->DidDownloadProgress(0.4f);
    shoot("card-download");
    // A failure with one of the longer reasons: on two lines, whole.
    mvc->DidDownloadFailed("another download is writing the temporary file");
    const std::vector<std::string> lines = mvc->lblDownloadStatus->lines();
    EXPECT_EQ(lines.size(), 2u);
    std::string whole;
    for (const std::string& line : lines) whole += (whole.empty() ? "" : " ") + line;
    EXPECT_EQ(whole, "Download failed: another download is writing the temporary file");
    shoot("card-download-failed");
  }
}

// A card-recording toggle or a camera flip tapped while an earlier module step still runs, then
// Return before its turn, and for some Enter with the module connected again: the module is not
// asked (its card does not record, the camera is not flipped) in the flight that follows, and an
// alert says the request was not done and why.
TEST_F(CardScreens, ARequestThatReturnOvertakesSaysItWasNotDone) {
  struct Case {
    const char* name;
    bool flip;
    bool enterAgain;
    const char* title;
  };
  const Case cases[] = {
      {"toggle, Return", false, false, "Card recording not changed"},
      {"toggle, Return, Enter, connected", false, true, "Card recording not changed"},
      {"flip, Return", true, false, "Camera not flipped"},
      {"flip, Return, Enter, connected", true, true, "Camera not flipped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startModule({});
    makeScreen();
    connect();
    settle();
    // Shared with the step: an early end of the test leaves it waiting for its own limit.
    auto blockerRuns = std::make_shared<std::atomic<bool>>(false), letGo = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(mvc->moduleSteps.post("blocker", [blockerRuns, letGo] {
      blockerRuns->store(true);
      skyhop_test::waitFor([&] { return letGo->load(); });
    }));
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return blockerRuns->load(); }, 10000));
    skyhop_test::LogLines log;
    if (c.flip)
      mvc->TouchUpInside_ChangeOrientation(nullptr);
    else
      mvc->TouchUpInside_RemoteRec(nullptr);
    mvc->TouchUpInside_Return(nullptr);
    if (c.enterAgain) {
      mvc->TouchUpInside_Drone(nullptr);
      ASSERT_TRUE(platform::TestDriver::pumpUntil(
          [&] { return mvc->g_connect.load() == skyhop::kConnectSecondFamily; }, 10000))
          << "the new flight did not connect";
    }
    letGo->store(true);
    settle();
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return mvc->card_record_finished.load(); }, 10000));
    EXPECT_EQ(module->stats().recPlanActive, 0);
    EXPECT_EQ(module->stats().flipState, 0u);
    const auto shown = drv->findAll<platform::AlertView>();
    EXPECT_EQ(shown.size(), 1u) << "nothing said the request was not done";
    if (shown.size() == 1) {
      EXPECT_EQ(shown[0]->title(), c.title);
      EXPECT_EQ(shown[0]->message(), skyhop::kStepDroppedFlightEnded);
    }
    EXPECT_TRUE(log.Has(std::string("shown: ") + c.title + ": " + skyhop::kStepDroppedFlightEnded));
    for (const auto& alert : shown) alert->dismissWithClickedButtonIndex(0);
    TearDownScreen();
    module.reset();
  }
}

TEST_F(CardScreens, CardRecordingToggleAndModuleKeys) {
  modsim::SecondModule::Options o;
  startModule(o);
  makeScreen();
  connect();
  ASSERT_TRUE(mvc->topView);
  // A tap while a toggle runs does nothing (the toggle is marked running here: a real one may end
  // before a second tap on a loaded machine).
  mvc->card_record_finished.store(false);
  mvc->TouchUpInside_RemoteRec(nullptr);
  mvc->card_record_finished.store(true);
  // Inactive plan with a card: switched on, the indicator starts.
  mvc->TouchUpInside_RemoteRec(nullptr);
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return mvc->card_record_finished.load() && mvc->topView->getRecordAnimation(); }, 10000));
  EXPECT_EQ(module->stats().recPlanActive, 1);
  // Active plan: switched off, the indicator stops.
  mvc->TouchUpInside_RemoteRec(nullptr);
  ASSERT_TRUE(platform::TestDriver::pumpUntil(
      [&] { return mvc->card_record_finished.load() && !mvc->topView->getRecordAnimation(); }, 10000));
  EXPECT_EQ(module->stats().recPlanActive, 0);
  // StopCardRec switches a running card recording off.
  mvc->TouchUpInside_RemoteRec(nullptr);
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return module->stats().recPlanActive == 1; }, 10000));
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return mvc->card_record_finished.load(); }, 10000));
  mvc->StopCardRec();
  EXPECT_FALSE(mvc->topView->getRecordAnimation());
  settle();
  EXPECT_EQ(module->stats().recPlanActive, 0);
  EXPECT_FALSE(mvc->topView->getRecordAnimation());
  // The module's keys 2 and 3 drive the indicator; other values do nothing.
  mvc->DidRecordFromDevice(2);
  EXPECT_TRUE(mvc->topView->getRecordAnimation());
  mvc->DidRecordFromDevice(9);
  EXPECT_TRUE(mvc->topView->getRecordAnimation());
  mvc->DidRecordFromDevice(3);
  EXPECT_FALSE(mvc->topView->getRecordAnimation());
}
