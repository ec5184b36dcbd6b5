// Every control that asks a module something, used while the module takes the request and does
// not answer: the window goes on taking input, the control frames follow a stick released
// meanwhile, Return and Gallery leave the flight screen at once, and a step the module never
// answers ends at its limit with its failure shown. Both families, through the main controller's
// own wiring (this binary is its own process: the device SDK's manager is process-wide).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Endpoints.h"
#include "app/KZ47Control.h"
#include "app/KZ58Control.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/PanControlView.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/AlertView.h"
#include "platform/Jpeg.h"
#include "platform/NavigationController.h"
#include "platform/TableViewCell.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/FirstFamilySdk.h"
#include "tests/app/ScreenFixture.h"
#include "tests/support/LogLines.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

using skyhop::MainViewController;
using platform::Point;

// The modules' reply limits in this test: far beyond what the checks made while a request is
// held take, so that a request is certainly still held while they run.
constexpr int kSecondFamilyReceiveMs = 6000;
constexpr int kFirstFamilyReplyMs = 5000;

enum class Family { First, Second };

enum class Control {
  CameraFlip,
  Photo,
  CardRecording,  // Record with a card in the module
  Return,
  Gallery,
  CardList,
  CardDelete,
};

const char* name(Control c) {
  switch (c) {
    case Control::CameraFlip: return "camera flip";
    case Control::Photo: return "photo";
    case Control::CardRecording: return "card recording";
    case Control::Return: return "return";
    case Control::Gallery: return "gallery";
    case Control::CardList: return "card list";
    case Control::CardDelete: return "card delete";
  }
  return "";
}

// The requests (class, sub-command) that a held first-family module takes and leaves unanswered.
using Request = std::pair<uint8_t, uint8_t>;
const std::set<Request> kMirror = {{12, 3}};
const std::set<Request> kSnapshot = {{16, 1}};
const std::set<Request> kLiveViewStop = {{4, 3}, {4, 25}};

class StalledModule : public skyhop_test::ScreenFixture {
 protected:
  static void SetUpTestSuite() { skyhop_test::UseQuickFirstFamilySdk(500, kFirstFamilyReplyMs); }

  void SetUp() override {
    ScreenFixture::SetUp();
    skyhop::g_appActive = 1;
    skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, kSecondFamilyReceiveMs, 1500, 1000};
  }

  void TearDown() override {
    if (second) second->holdCommands(false);
    if (mvc) win->setRootViewController(nullptr);
    nav.reset();
    mvc.reset();
    skyhop::CloseTcpSocket();
    second.reset();
    first.reset();
    media.reset();
    ScreenFixture::TearDown();
  }

  // The second family's module with three card recordings; nothing answers for the first.
  void StartSecondFamily() {
    family = Family::Second;
    modsim::SecondModule::Options o;
    o.host = "127.0.0.61";
    o.clip = skyhop_test::clipUnits("320x240");
    o.recordings = {{"/mnt/sd/rec/20240101/120000.mp4", 1000, 30},
                    {"/mnt/sd/rec/20240101/130000.mp4", 5000, 30},
                    {"/mnt/sd/rec/20240102/090000.mp4", 9000, 20}};
    second = std::make_unique<modsim::SecondModule>(std::move(o));
    ASSERT_TRUE(second->start());
    skyhop::endpoints().secondFamilyHost = "127.0.0.61";
    skyhop::endpoints().secondFamilyStreamPort = second->streamPort();
    skyhop::endpoints().secondFamilyCommandPort = second->commandPort();
    camlink::endpoints().udpToUartHost = "127.0.0.61";
    camlink::endpoints().udpToUartPort = second->controlPort();
    skyhop::endpoints().firstFamilyHost = "127.0.0.62";  // nobody there
  }

  // A first-family module whose requests in `held` go unanswered while `holding` is set.
  void StartFirstFamily() {
    family = Family::First;
    modsim::FirstFamilyMedia::Options mo = skyhop_test::ClipMediaOptions("127.0.0.63", skyhop_test::KeyOf("9517538642086420"));
    ASSERT_FALSE(mo.frames.empty());
    media = std::make_unique<modsim::FirstFamilyMedia>(std::move(mo));
    modsim::FirstFamilyModule::Options o;
    o.host = "127.0.0.63";
    o.key = skyhop_test::KeyOf("9517538642086420");
    o.handler = [this](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      {
        std::lock_guard<std::mutex> g(heldLock);
        ++seen[{q.cls, q.sub}];
        if (held.count({q.cls, q.sub}) != 0) {
          ++heldRequests;
          return true;  // taken, never answered
        }
      }
      return media->Handle(fd, lock, q, stop);
    };
    first = std::make_unique<modsim::FirstFamilyModule>(o);
    ASSERT_TRUE(first->Start());
    skyhop::endpoints().firstFamilyHost = "127.0.0.63";
    skyhop::endpoints().firstFamilyPort = first->port();
    skyhop::endpoints().secondFamilyHost = "127.0.0.64";  // nobody there
  }

  void Launch() { mvc = launchMain(&nav); }

  bool PumpUntil(const std::function<bool()>& cond, int ms = 20000) { return drv->pumpUntil(cond, ms); }

  // The module steps asked so far have ended and what they report is on the screen.
  void Settle() {
    ASSERT_TRUE(mvc->moduleSteps.waitIdle(std::chrono::seconds(30)));
    ASSERT_TRUE(PumpUntil([&] { return mvc->snap_finished.load() && mvc->card_record_finished.load(); }));
    platform::MainQueue::drain();
  }

  // Enter, connected, pictures on screen and control on with frames reaching the module.
  void EnterAndFly() {
    ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
    const int32_t want = family == Family::First ? skyhop::kConnectFirstFamily : skyhop::kConnectSecondFamily;
    ASSERT_TRUE(PumpUntil([&] { return mvc->g_connect.load() == want && mvc->imgPlayerView->image() != nullptr; }));
    if (family == Family::First) {
      ASSERT_TRUE(PumpUntil([&] { return mvc->kz47Control->serialOpen(); }));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return second->stats().heartbeats > 0 && mvc->modules->getCardStatus(); }));
    }
    Settle();
    ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
    const uint64_t before = FrameCount();
    ASSERT_TRUE(PumpUntil([&] { return FrameCount() >= before + 3; }));
  }

  uint64_t FrameCount() {
    return family == Family::First ? media->SerialCount() : second->stats().controlFrames;
  }
  std::vector<uint8_t> LastFrame() {
    if (family == Family::Second) {
      const auto s = second->stats();
      return {s.lastControlFrame, s.lastControlFrame + 8};
    }
    const auto all = media->SerialReceived();
    return all.empty() ? std::vector<uint8_t>() : all.back();
  }
  bool FrameCentred() {
    const auto f = LastFrame();
    return f.size() == 8 && f[1] == 128 && f[2] == 128;
  }
  bool FrameDeflected() {
    const auto f = LastFrame();
    return f.size() == 8 && f[1] < 128 && f[2] > 128;
  }

  // The right stick pushed forward and left by a finger that stays down.
  void HoldStick() {
    auto& r = *mvc->rightPanControlView;
    knob = r.knobView()->superview()->convertPointToWindow(r.knobCenter());
    down(5, knob);
    for (int i = 1; i <= 10; ++i) move(5, {knob.x - 8 * i, knob.y - 8 * i});
    ASSERT_TRUE(PumpUntil([&] { return FrameDeflected(); }));
  }
  void ReleaseStick() { up(5, {knob.x - 80, knob.y - 80}); }

  // From now on the module takes the requests of `c` and leaves them unanswered.
  void Hold(Control c) {
    if (family == Family::Second) {
      abandonedBefore = second->stats().commandsAbandoned;
      second->holdCommands(true);
      return;
    }
    std::lock_guard<std::mutex> g(heldLock);
    heldBefore = heldRequests;
    held = c == Control::CameraFlip ? kMirror : c == Control::Photo ? kSnapshot : kLiveViewStop;
  }
  // The module has the request and has not answered it, and the program still waits for it.
  bool Holding() {
    if (family == Family::Second) {
      const auto s = second->stats();
      return s.commandsHeld >= 1 && s.commandsAbandoned == abandonedBefore;
    }
    std::lock_guard<std::mutex> g(heldLock);
    return heldRequests > heldBefore && (mvc->moduleSteps.pending() > 0 || !mvc->snap_finished.load());
  }
  // The module answers again: a held second-family request is answered now; a first-family one
  // stays unanswered and ends at the program's limit.
  void LetGo() {
    if (family == Family::Second) {
      second->holdCommands(false);
    } else {
      std::lock_guard<std::mutex> g(heldLock);
      held.clear();
    }
    Settle();
  }

  platform::Button* RowButton(int row, int tag) {
    auto* cell = mvc->tableViewDevPlayback->cellForRowAtIndexPath({0, row});
    return cell ? dynamic_cast<platform::Button*>(cell->contentView()->viewWithTag(tag)) : nullptr;
  }

  // The card list on screen with the module's three recordings.
  void OpenCardList() {
    ASSERT_TRUE(drv->press(mvc->topView->btnGallery.get()));
    Settle();
    ASSERT_TRUE(drv->press(mvc->btnGalleryCard.get()));
    Settle();
    ASSERT_EQ(mvc->DevHDFileNameArray.size(), 3u);
  }
  // From the gallery or the card list back to the flight screen with control on.
  void BackToFlight() {
    if (drv->isOnScreen(mvc->viewDevPlaybackList.get())) {
      ASSERT_TRUE(drv->press(mvc->btnDevPlaybackReturn.get()));
    }
    ASSERT_TRUE(drv->press(mvc->btnPlaybackSelectReturn.get()));
    ASSERT_EQ(mvc->view_state.load(), skyhop::kViewFlight);
    if (!mvc->controlFlag.load()) {
      ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
    }
    const uint64_t before = FrameCount();
    ASSERT_TRUE(PumpUntil([&] { return FrameCount() >= before + 3; }));
  }
  void DismissAlerts() {
    for (platform::AlertView* a : drv->findAll<platform::AlertView>()) a->dismissWithClickedButtonIndex(0);
    platform::MainQueue::drain();
  }

  // One control of the flight screen with the module held: the press returns while the module
  // has the request, the frames follow the stick released meanwhile (or stop, when the control
  // leaves the flight screen), and all that while the request is still held.
  void FlightScreenControl(Control c) {
    SCOPED_TRACE(name(c));
    HoldStick();
    Hold(c);
    platform::Button* b = c == Control::CameraFlip      ? mvc->topView->btnFlipScreen.get()
                          : c == Control::Photo         ? mvc->topView->btnPhoto.get()
                          : c == Control::CardRecording ? mvc->topView->btnVideo.get()
                          : c == Control::Return        ? mvc->topView->btnReturn.get()
                                                        : mvc->topView->btnGallery.get();
    ASSERT_TRUE(drv->press(b));
    ASSERT_TRUE(PumpUntil([&] { return Holding(); })) << "the press waited for the module";
    const bool leaves = c == Control::Return || c == Control::Gallery;
    ReleaseStick();
    if (leaves) {
      // Off the flight screen at once; no frame leaves after it.
      EXPECT_EQ(mvc->view_state.load(), c == Control::Return ? skyhop::kViewLogo : skyhop::kViewPlaybackSelect);
      // Frames already on their way may still arrive: three quiet spells in a row, within 15 s.
      uint64_t n = FrameCount();
      int quiet = 0;
      for (int spell = 0; spell < 100 && quiet < 3; ++spell) {
        drv->pumpFor(150);
        const uint64_t now = FrameCount();
        quiet = now == n ? quiet + 1 : 0;
        n = now;
      }
      ASSERT_EQ(quiet, 3) << "the frames went on after the flight screen was left";
    } else {
      ASSERT_TRUE(PumpUntil([&] { return FrameCentred(); })) << "the release did not reach the frames";
    }
    EXPECT_TRUE(Holding()) << "the module answered before the checks ended: they prove nothing";
    if (leaves) {
      const uint64_t stopped = FrameCount();
      drv->pumpFor(200);
      EXPECT_EQ(FrameCount(), stopped) << "frames left after the flight screen did";
    }
    LetGo();
    DismissAlerts();
    if (c == Control::CameraFlip) {  // the menu closes
      ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
    }
    if (c == Control::CardRecording) {
      EXPECT_TRUE(mvc->topView->getRecordAnimation());
      EXPECT_EQ(second->stats().recPlanActive, 1);
    }
    if (c == Control::Return) EnterAndFly();
    if (c == Control::Gallery) BackToFlight();
  }

  Family family = Family::Second;
  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
  std::unique_ptr<modsim::SecondModule> second;
  std::unique_ptr<modsim::FirstFamilyMedia> media;
  std::unique_ptr<modsim::FirstFamilyModule> first;
  Point knob{};
  int abandonedBefore = 0;
  std::mutex heldLock;
  std::set<Request> held;
  int heldRequests = 0, heldBefore = 0;
  std::map<Request, int> seen;  // every first-family request taken, held or not
};

TEST_F(StalledModule, SecondFamilyControlsNeverHoldTheWindowOrTheFrames) {
  StartSecondFamily();
  Launch();
  EnterAndFly();
  for (Control c : {Control::CameraFlip, Control::Photo, Control::CardRecording, Control::Gallery, Control::Return})
    FlightScreenControl(c);

  // The card list: its search and a delete wait for the module while the list answers touches
  // (its wheel turns until the search answers).
  for (Control c : {Control::CardList, Control::CardDelete}) {
    SCOPED_TRACE(name(c));
    if (c == Control::CardList) {
      ASSERT_TRUE(drv->press(mvc->topView->btnGallery.get()));
      Settle();
    } else {
      OpenCardList();
    }
    Hold(c);
    ASSERT_TRUE(drv->press(c == Control::CardList ? mvc->btnGalleryCard.get() : RowButton(0, 2)));
    ASSERT_TRUE(PumpUntil([&] { return Holding(); })) << "the press waited for the module";
    EXPECT_TRUE(mvc->cardListBusy->isAnimating());
    ASSERT_TRUE(drv->press(mvc->btnDevPlaybackReturn.get()));
    EXPECT_FALSE(drv->isOnScreen(mvc->viewDevPlaybackList.get()));
    EXPECT_TRUE(Holding());
    LetGo();
    EXPECT_FALSE(mvc->cardListBusy->isAnimating());
    if (c == Control::CardList) {
      EXPECT_EQ(mvc->DevHDFileNameArray.size(), 3u);
    } else {
      EXPECT_EQ(second->stats().deleted, std::vector<std::string>{"/mnt/sd/rec/20240101/120000.mp4"});
      EXPECT_EQ(mvc->DevHDFileNameArray, (std::vector<std::string>{"130000.mp4", "090000.mp4"}));
    }
    EXPECT_TRUE(drv->findAll<platform::AlertView>().empty());
    BackToFlight();
  }

  // A flip or a photo the module never answers ends at the client's limit, and says why.
  struct Case {
    Control control;
    const char* title;
  };
  for (const Case& c : {Case{Control::CameraFlip, "Camera not flipped"}, Case{Control::Photo, "Photo not saved"}}) {
    SCOPED_TRACE(name(c.control));
    HoldStick();
    Hold(c.control);
    ASSERT_TRUE(drv->press(c.control == Control::CameraFlip ? mvc->topView->btnFlipScreen.get()
                                                            : mvc->topView->btnPhoto.get()));
    ASSERT_TRUE(PumpUntil([&] { return Holding(); }));
    ReleaseStick();
    ASSERT_TRUE(PumpUntil([&] { return !drv->findAll<platform::AlertView>().empty(); }, kSecondFamilyReceiveMs * 3));
    const auto shown = drv->findAll<platform::AlertView>();
    EXPECT_EQ(shown[0]->title(), c.title);
    EXPECT_EQ(shown[0]->message(), skyhop::kModuleNoAnswer);
    // The client gave up and closed its connection.
    EXPECT_TRUE(PumpUntil([&] { return second->stats().commandsAbandoned == abandonedBefore + 1; }));
    LetGo();
    DismissAlerts();
    if (c.control == Control::CameraFlip) {
      ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
    }
  }
}

// A module that takes connections and never answers: each reconnection of the stream asks for
// the card recording's state, and the asks wait as one reading, not as a queue that grows with
// every reconnection and holds every later step behind it.
TEST_F(StalledModule, ReconnectionsToASecondFamilyThatNeverAnswersWaitAsOneStateReading) {
  StartSecondFamily();
  Launch();
  EnterAndFly();
  Hold(Control::CardRecording);
  for (int i = 0; i < 20; ++i) mvc->DidConnectSuccess();
  ASSERT_TRUE(PumpUntil([&] { return Holding(); }));
  EXPECT_LE(mvc->moduleSteps.pending(), 2);
  // A flip asked meanwhile waits behind that one reading only.
  ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
  EXPECT_LE(mvc->moduleSteps.pending(), 3);
  const uint32_t flipsBefore = second->stats().flipState;
  LetGo();
  EXPECT_NE(second->stats().flipState, flipsBefore) << "the flip was not sent";
  EXPECT_FALSE(mvc->topView->getRecordAnimation());
  ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));  // the menu closes
}

TEST_F(StalledModule, FirstFamilyControlsNeverHoldTheWindowOrTheFrames) {
  StartFirstFamily();
  Launch();
  EnterAndFly();
  for (Control c : {Control::CameraFlip, Control::Photo, Control::Gallery}) FlightScreenControl(c);
}

// The first family's held requests are never answered: each ended at the SDK's limit, the flip
// and the photo with their failure shown.
TEST_F(StalledModule, FirstFamilyStepsTheModuleNeverAnswersEndWithTheirFailureShown) {
  StartFirstFamily();
  Launch();
  EnterAndFly();
  struct Case {
    Control control;
    const char* title;
  };
  for (const Case& c : {Case{Control::CameraFlip, "Camera not flipped"}, Case{Control::Photo, "Photo not saved"}}) {
    SCOPED_TRACE(name(c.control));
    Hold(c.control);
    ASSERT_TRUE(drv->press(c.control == Control::CameraFlip ? mvc->topView->btnFlipScreen.get()
                                                            : mvc->topView->btnPhoto.get()));
    ASSERT_TRUE(PumpUntil([&] { return Holding(); }));
    ASSERT_TRUE(PumpUntil([&] { return !drv->findAll<platform::AlertView>().empty(); }, kFirstFamilyReplyMs * 4));
    EXPECT_EQ(drv->findAll<platform::AlertView>()[0]->title(), c.title);
    LetGo();
    DismissAlerts();
    if (c.control == Control::CameraFlip) {
      ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
    }
  }
}

// Gallery's stop of the live view waits behind a flip the module does not answer while the pilot
// goes back to the flight screen: it is dropped, so the live view that runs again (and a phone
// recording of it) is not cut.
TEST_F(StalledModule, FirstFamilyLiveViewStopOfALeftGalleryIsDroppedBackOnTheFlightScreen) {
  skyhop_test::LogLines log;
  StartFirstFamily();
  Launch();
  EnterAndFly();
  int stopsBefore = 0;
  {
    std::lock_guard<std::mutex> g(heldLock);
    for (const Request& r : kLiveViewStop) stopsBefore += seen[r];
  }
  Hold(Control::CameraFlip);
  ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
  ASSERT_TRUE(PumpUntil([&] { return Holding(); }));
  ASSERT_TRUE(drv->press(mvc->topView->btnGallery.get()));
  ASSERT_TRUE(drv->press(mvc->btnPlaybackSelectReturn.get()));
  ASSERT_EQ(mvc->view_state.load(), skyhop::kViewFlight);
  // The flip still runs and the stop waits behind it: back on the flight screen before it began.
  ASSERT_EQ(mvc->moduleSteps.pending(), 2);
  ASSERT_TRUE(Holding());
  LetGo();
  int stopsAfter = 0;
  {
    std::lock_guard<std::mutex> g(heldLock);
    for (const Request& r : kLiveViewStop) stopsAfter += seen[r];
  }
  EXPECT_EQ(stopsAfter, stopsBefore) << "the live view was stopped on the flight screen";
  EXPECT_TRUE(log.Has("module step dropped: live view stop (the flight screen shows again)"));
}

// The card recording's stop, asked by Gallery or Return while a flip waits for the module, is not
// made once the pilot is back on the flight screen (from the gallery, or by Enter): the module
// goes on recording, and the indicator shows it.
TEST_F(StalledModule, CardRecordingStopOfALeftFlightScreenIsDroppedBackOnIt) {
  StartSecondFamily();
  Launch();
  EnterAndFly();
  ASSERT_TRUE(drv->press(mvc->topView->btnVideo.get()));  // a card is in: card recording on
  Settle();
  ASSERT_EQ(second->stats().recPlanActive, 1);
  ASSERT_TRUE(mvc->topView->getRecordAnimation());
  for (Control left : {Control::Gallery, Control::Return}) {
    SCOPED_TRACE(name(left));
    skyhop_test::LogLines log;
    Hold(Control::CameraFlip);
    ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
    ASSERT_TRUE(PumpUntil([&] { return Holding(); }));
    ASSERT_TRUE(drv->press(left == Control::Gallery ? mvc->topView->btnGallery.get() : mvc->topView->btnReturn.get()));
    EXPECT_FALSE(mvc->topView->getRecordAnimation());
    // Away until the stream has ended, as the screens left ask.
    ASSERT_TRUE(PumpUntil([&] { return !mvc->kz58Control->streamThreadRunning(); }));
    ASSERT_TRUE(drv->press(left == Control::Gallery ? mvc->btnPlaybackSelectReturn.get()
                                                    : mvc->logoView->btnEnter.get()));
    ASSERT_EQ(mvc->view_state.load(), skyhop::kViewFlight);
    ASSERT_GE(mvc->moduleSteps.pending(), 2);  // the flip and the stop behind it
    ASSERT_TRUE(Holding());
    LetGo();
    DismissAlerts();
    ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));  // the menu closes
    Settle();
    EXPECT_EQ(second->stats().recPlanActive, 1) << "the stop was made on the flight screen";
    EXPECT_TRUE(log.Has("module step dropped: card recording stop (the flight screen shows again)"));
    EXPECT_TRUE(PumpUntil([&] {
      return mvc->g_connect.load() == skyhop::kConnectSecondFamily && mvc->topView->getRecordAnimation();
    })) << "the indicator does not show the recording";
  }
}

}  // namespace
