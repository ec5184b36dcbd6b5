// A flight from Enter to Return with modules that answer late or hold a request, through the main
// controller's own wiring (this binary is its own process: the device SDK's manager is
// process-wide): when the second family counts as connected, Return and Enter at any speed, and
// both families served on one address with the first one slow.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/Endpoints.h"
#include "app/KZ47Control.h"
#include "app/KZ58Control.h"
#include "app/KZDecode.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/PanControlView.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "platform/AlertView.h"
#include "platform/Jpeg.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/FirstFamilySdk.h"
#include "tests/app/ScreenFixture.h"
#include "tests/support/FreePort.h"
#include "tests/support/LogLines.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

using platform::Point;
using skyhop::MainViewController;

// The modules' reply limits here: far beyond what the checks made while a request is held take,
// so that a held request is certainly still waiting while they run.
constexpr int kSecondFamilyReceiveMs = 20000;
constexpr int kFirstFamilyReplyMs = 20000;

using skyhop_test::FreePort;

size_t FilesIn(const std::filesystem::path& dir) {
  if (!std::filesystem::is_directory(dir)) return 0;
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

class FlightSession : public skyhop_test::ScreenFixture {
 protected:
  static void SetUpTestSuite() { skyhop_test::UseQuickFirstFamilySdk(500, kFirstFamilyReplyMs); }

  void SetUp() override {
    ScreenFixture::SetUp();
    skyhop::g_appActive = 1;
    skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, kSecondFamilyReceiveMs, 1500, 1000};
    // Nobody there, unless a test starts a module.
    skyhop::endpoints().firstFamilyHost = "127.0.0.49";
    skyhop::endpoints().secondFamilyHost = "127.0.0.49";
  }

  void TearDown() override {
    LetTheLoginGo();
    if (second) second->holdCommands(false);
    if (mvc) {
      drv->pumpUntil([&] { return mvc->snap_finished.load() && mvc->moduleSteps.pending() == 0; }, 30000);
      win->setRootViewController(nullptr);
    }
    nav.reset();
    mvc.reset();
    skyhop::CloseTcpSocket();
    second.reset();
    first.reset();
    media.reset();
    ScreenFixture::TearDown();
  }

  // The program's endpoints of the second family's module on `host` (its stream, command and
  // control ports), set before the program runs: no thread reads them meanwhile.
  void PointAtSecondFamily(const std::string& host, uint16_t stream, uint16_t command, uint16_t control) {
    skyhop::endpoints().secondFamilyHost = host;
    skyhop::endpoints().secondFamilyStreamPort = stream;
    skyhop::endpoints().secondFamilyCommandPort = command;
    camlink::endpoints().udpToUartHost = host;
    camlink::endpoints().udpToUartPort = control;
  }

  // Ports on `host` free now for the second family's module, which StartSecondFamilyToCome starts
  // on them later; the program is pointed at them now.
  void PointAtSecondFamilyToCome(const std::string& host) {
    laterStream = FreePort(host, SOCK_STREAM);
    laterCommand = FreePort(host, SOCK_STREAM);
    laterControl = FreePort(host, SOCK_DGRAM);
    ASSERT_TRUE(laterStream != 0 && laterCommand != 0 && laterControl != 0);
    PointAtSecondFamily(host, laterStream, laterCommand, laterControl);
  }
  void StartSecondFamilyToCome(const std::string& host) {
    StartSecondFamily(host, laterStream, laterCommand, laterControl);
  }

  // The second family's module (the 640x360 clip) on `host`, on the ports given (0: free ones).
  void StartSecondFamily(const std::string& host, uint16_t stream = 0, uint16_t command = 0, uint16_t control = 0) {
    modsim::SecondModule::Options o;
    o.host = host;
    o.clip = skyhop_test::clipUnits("640x360");
    o.streamPort = stream;
    o.commandPort = command;
    o.controlPort = control;
    second = std::make_unique<modsim::SecondModule>(std::move(o));
    ASSERT_TRUE(second->start());
  }

  // A first-family module (the 320x240 clip) on `host` whose login probe, while the login is
  // held, waits unanswered until it is let go. With `markLoops` every loop of the clip ends with a
  // picture frame, which the controller logs as it comes ("Error: is jpeg frame") whatever it
  // does with the video frames: a mark of how far the live view's frames have been taken.
  void StartFirstFamily(const std::string& host, bool markLoops = false) {
    modsim::FirstFamilyMedia::Options mo = skyhop_test::ClipMediaOptions(host, skyhop_test::KeyOf("9517538642086420"));
    ASSERT_FALSE(mo.frames.empty());
    if (markLoops) {
      modsim::MediaFrame mark = mo.frames.back();
      mark.type = 0xA5;  // a picture
      mark.frameNum = static_cast<uint8_t>(mo.frames.size());
      mark.pts += 40000;
      mark.data = mo.snapshotJpeg;
      mo.frames.push_back(std::move(mark));
    }
    media = std::make_unique<modsim::FirstFamilyMedia>(std::move(mo));
    modsim::FirstFamilyModule::Options o;
    o.host = host;
    o.key = skyhop_test::KeyOf("9517538642086420");
    o.handler = [this](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      if (q.cls == 1 && q.sub == 1) {
        std::unique_lock<std::mutex> g(loginLock);
        if (loginHeld) {
          ++loginsHeld;
          while (loginHeld && !stop.load()) loginCv.wait_for(g, std::chrono::milliseconds(20));
        }
      }
      return media->Handle(fd, lock, q, stop);
    };
    first = std::make_unique<modsim::FirstFamilyModule>(o);
    ASSERT_TRUE(first->Start());
    skyhop::endpoints().firstFamilyHost = host;
    skyhop::endpoints().firstFamilyPort = first->port();
  }
  void HoldTheLogin() {
    std::lock_guard<std::mutex> g(loginLock);
    loginHeld = true;
  }
  void LetTheLoginGo() {
    {
      std::lock_guard<std::mutex> g(loginLock);
      loginHeld = false;
    }
    loginCv.notify_all();
  }
  int LoginsHeld() {
    std::lock_guard<std::mutex> g(loginLock);
    return loginsHeld;
  }

  void Launch() { mvc = launchMain(&nav); }

  bool PumpUntil(const std::function<bool()>& cond, int ms = 20000) { return drv->pumpUntil(cond, ms); }
  std::vector<platform::AlertView*> Alerts() { return drv->findAll<platform::AlertView>(); }
  skyhop::KZ47Control* kz47() { return mvc->kz47Control.get(); }

  uint64_t SecondFamilyFrames() { return second ? second->stats().controlFrames : 0; }
  uint64_t FirstFamilyFrames() { return media ? media->SerialCount() : 0; }
  std::vector<uint8_t> LastFrame() {
    const auto s = second->stats();
    return {s.lastControlFrame, s.lastControlFrame + 8};
  }
  bool FrameDeflected() {
    const auto f = LastFrame();
    return f[1] < 128 && f[2] > 128;
  }
  bool FrameCentred() {
    const auto f = LastFrame();
    return f[1] == 128 && f[2] == 128;
  }

  // Control on: frames reach the second family's module.
  void ControlOnAndFramesFlow() {
    ASSERT_FALSE(mvc->controlFlag.load());
    ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
    const uint64_t before = SecondFamilyFrames();
    ASSERT_TRUE(PumpUntil([&] { return SecondFamilyFrames() >= before + 3; })) << "no control frame left";
  }

  // The right stick pushed forward and left by a finger that stays down, until a frame carries it.
  void HoldStick() {
    auto& r = *mvc->rightPanControlView;
    knob = r.knobView()->superview()->convertPointToWindow(r.knobCenter());
    down(5, knob);
    for (int i = 1; i <= 10; ++i) move(5, {knob.x - 8 * i, knob.y - 8 * i});
    ASSERT_TRUE(PumpUntil([&] { return FrameDeflected(); })) << "the stick's frames did not leave";
  }
  void ReleaseStick() { up(5, {knob.x - 80, knob.y - 80}); }

  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
  std::unique_ptr<modsim::SecondModule> second;
  std::unique_ptr<modsim::FirstFamilyMedia> media;
  std::unique_ptr<modsim::FirstFamilyModule> first;
  uint16_t laterStream = 0, laterCommand = 0, laterControl = 0;
  Point knob{};
  std::vector<int> pictureWidths;  // main thread
  std::mutex loginLock;
  std::condition_variable loginCv;
  bool loginHeld = false;
  int loginsHeld = 0;
};

// The second family's command port takes each command and answers none until it is let go: the
// stream is up and its pictures show, so the control frames leave, a stick's deflection with them,
// while the connection's clock set still waits. A photo asked meanwhile comes once the module
// answers, and the clock is set then.
TEST_F(FlightSession, SecondFamilyFramesLeaveWhileItsCommandPortHoldsTheClockSet) {
  StartSecondFamily("127.0.0.41");
  PointAtSecondFamily("127.0.0.41", second->streamPort(), second->commandPort(), second->controlPort());
  second->holdCommands(true);
  Launch();
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(PumpUntil([&] {
    return mvc->g_connect.load() == skyhop::kConnectSecondFamily && mvc->imgPlayerView->image() != nullptr &&
           second->stats().commandsHeld >= 1;
  })) << "not connected while the clock set waits for the module";
  ASSERT_NO_FATAL_FAILURE(ControlOnAndFramesFlow());
  ASSERT_NO_FATAL_FAILURE(HoldStick());
  ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));
  ReleaseStick();
  ASSERT_TRUE(PumpUntil([&] { return FrameCentred(); })) << "the release did not reach the frames";
  {
    const auto s = second->stats();
    EXPECT_EQ(s.setTimeCount, 0) << "the module answered before the checks ended: they prove nothing";
    EXPECT_GE(s.commandsHeld, 1);
    EXPECT_EQ(s.commandsAbandoned, 0);
  }
  EXPECT_TRUE(Alerts().empty()) << "the photo was refused";

  second->holdCommands(false);
  ASSERT_TRUE(PumpUntil([&] {
    return second->stats().setTimeCount == 1 && mvc->snap_finished.load() && FilesIn(platform::Paths::album()) == 1;
  }, 3 * kSecondFamilyReceiveMs)) << "no photo";
  EXPECT_TRUE(Alerts().empty());
}

// Return, then Enter before the manage loop's next pass (at once, or 50 ms later; the loop is held
// meanwhile, so that no pass falls between them): the stream of the flight before ends, and the
// new flight is connected with a stream of its own, flown and asked for a photo.
TEST_F(FlightSession, ReturnThenEnterWithinOnePassEndsWithTheNewFlightConnected) {
  StartSecondFamily("127.0.0.42");
  PointAtSecondFamily("127.0.0.42", second->streamPort(), second->commandPort(), second->controlPort());
  Launch();
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(PumpUntil([&] { return mvc->g_connect.load() == skyhop::kConnectSecondFamily; }));
  ASSERT_NO_FATAL_FAILURE(ControlOnAndFramesFlow());
  size_t photos = 0;
  for (int gapMs : {0, 50}) {
    SCOPED_TRACE(gapMs);
    const int connections = second->stats().streamConnections;
    mvc->StopManageThread();
    ASSERT_TRUE(PumpUntil([&] { return !mvc->manageThreadRunning(); }));
    ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
    if (gapMs > 0) drv->pumpFor(gapMs);
    ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
    mvc->StartManageThread();
    ASSERT_TRUE(PumpUntil([&] {
      return mvc->g_connect.load() == skyhop::kConnectSecondFamily &&
             second->stats().streamConnections == connections + 1;
    })) << "the new flight did not connect";
    // The old one had ended when the new one came (the module shuts down one still open).
    EXPECT_EQ(second->stats().streamConnectionsReplaced, 0) << "the stream of the flight before was still open";
    ASSERT_NO_FATAL_FAILURE(ControlOnAndFramesFlow());
    ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));
    ASSERT_TRUE(PumpUntil([&] { return mvc->snap_finished.load() && FilesIn(platform::Paths::album()) == photos + 1; }));
    ++photos;
    EXPECT_TRUE(Alerts().empty());
  }
}

// Both families on one address, the first one's login held by its module: the second family is
// flown meanwhile. Return ends its stream connection at once, though the manage loop still waits
// for the login; the login, let go after Return, starts neither a live view nor a serial channel;
// the next Enter flies one module, and only that module's pictures are shown.
TEST_F(FlightSession, ASlowFirstFamilyStartsNothingAfterReturnAndTheNextEnterFliesOneModule) {
  const std::string host = "127.0.0.43";
  // The second family's module starts once the first family's login waits.
  ASSERT_NO_FATAL_FAILURE(PointAtSecondFamilyToCome(host));
  ASSERT_NO_FATAL_FAILURE(StartFirstFamily(host));
  HoldTheLogin();
  Launch();
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(PumpUntil([&] { return LoginsHeld() == 1; })) << "the first family was not asked to log in";
  ASSERT_NO_FATAL_FAILURE(StartSecondFamilyToCome(host));
  ASSERT_TRUE(PumpUntil([&] {
    const platform::ImagePtr img = mvc->imgPlayerView->image();
    return mvc->g_connect.load() == skyhop::kConnectSecondFamily && img != nullptr && img->width() == 640;
  }));
  ASSERT_NO_FATAL_FAILURE(ControlOnAndFramesFlow());

  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  EXPECT_TRUE(PumpUntil([&] { return !mvc->kz58Control->streamThreadRunning(); }, 10000))
      << "the second family's stream connection stayed open after Return";
  EXPECT_EQ(skyhop::talvo_stream_socket(), -1);
  // All the while, the manage loop has not come back from the login.
  EXPECT_NE(mvc->manageSession.load(), mvc->flightSession.load()) << "the login ended: the checks prove nothing";

  LetTheLoginGo();
  // The pass that waited for the login has ended once the loop takes up the flight after it.
  ASSERT_TRUE(PumpUntil([&] { return mvc->manageSession.load() == mvc->flightSession.load(); }, 3 * kFirstFamilyReplyMs));
  EXPECT_EQ(media->StreamsStarted(), 0) << "a live view started after Return";
  EXPECT_FALSE(kz47()->serialOpen());
  EXPECT_TRUE(PumpUntil([&] { return !kz47()->loggedIn(); }));
  EXPECT_EQ(FirstFamilyFrames(), 0u);

  // The next Enter, with both modules answering at once: one is flown, with its pictures only.
  mvc->kzDecode->setPictureObserver([this](const platform::ImagePtr& img) { pictureWidths.push_back(img->width()); });
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(PumpUntil([&] {
    const int32_t c = mvc->g_connect.load();
    return (c == skyhop::kConnectSecondFamily || (c == skyhop::kConnectFirstFamily && kz47()->serialOpen())) &&
           mvc->imgPlayerView->image() != nullptr;
  }));
  const bool secondFlown = mvc->g_connect.load() == skyhop::kConnectSecondFamily;
  SCOPED_TRACE(secondFlown ? "second family flown" : "first family flown");
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  auto flownFrames = [&] { return secondFlown ? SecondFamilyFrames() : FirstFamilyFrames(); };
  auto otherFrames = [&] { return secondFlown ? FirstFamilyFrames() : SecondFamilyFrames(); };
  const uint64_t other = otherFrames(), flown = flownFrames();
  ASSERT_TRUE(PumpUntil([&] { return flownFrames() >= flown + 10; })) << "no control frame reached the module flown";
  EXPECT_EQ(otherFrames(), other) << "the other module got control frames";
  ASSERT_FALSE(pictureWidths.empty());
  for (int w : pictureWidths) EXPECT_EQ(w, secondFlown ? 640 : 320) << "a picture of the other module was shown";
}

// Both families stream at once: the first family logged in with its live view open, the second
// family's stream beside it. Whichever the connection state names is the one flown, and only its
// frames reach the frame queue (the decoder's input; a recording takes only what was queued); the
// other's are refused as they come. The test takes the manage loop's and the decoder's places:
// it starts the second family's stream itself and takes the frames from the queue.
TEST_F(FlightSession, OnlyTheModuleFlownFillsTheFrameQueueWhileBothStream) {
  const std::string host = "127.0.0.44";
  // The second family's module starts once the first family is flown.
  ASSERT_NO_FATAL_FAILURE(PointAtSecondFamilyToCome(host));
  ASSERT_NO_FATAL_FAILURE(StartFirstFamily(host, true));
  skyhop_test::LogLines log;
  Launch();
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(PumpUntil([&] { return mvc->g_connect.load() == skyhop::kConnectFirstFamily && kz47()->playing(); }));
  mvc->StopManageThread();
  ASSERT_TRUE(PumpUntil([&] { return !mvc->manageThreadRunning(); }));
  mvc->kzDecode->StopDecode();
  ASSERT_NO_FATAL_FAILURE(StartSecondFamilyToCome(host));
  mvc->kz58Control->StartKZ58();

  using Unit = std::vector<uint8_t>;
  std::set<Unit> firstUnits, secondUnits;
  for (const auto& f : skyhop_test::ClipMediaOptions(host, skyhop_test::KeyOf("9517538642086420")).frames)
    firstUnits.insert(f.data);
  for (const auto& u : skyhop_test::clipUnits("640x360")) secondUnits.insert(u);
  for (const Unit& u : firstUnits) ASSERT_EQ(secondUnits.count(u), 0u) << "the clips share a unit";
  // Frames taken from the queue, by family.
  int fromFirst = 0, fromSecond = 0, unknown = 0;
  auto take = [&] {
    while (auto* item = static_cast<skyhop::FrameItem*>(skyhop::queue_pop(mvc->h264_queue))) {
      const Unit u(item->data, item->data + item->size);
      fromFirst += firstUnits.count(u) > 0;
      fromSecond += secondUnits.count(u) > 0;
      unknown += firstUnits.count(u) == 0 && secondUnits.count(u) == 0;
      skyhop::frame_item_free(item);
    }
  };
  // Marks of frames taken by each family's controller since the call: the first family's next
  // loop end, the second family's next module key (key 1 starts nothing).
  const std::string loopEnd = "Error: is jpeg frame";
  auto firstFamilyMark = [&] {
    const int seen = log.Count(loopEnd);
    return [&, seen] { return log.Count(loopEnd) > seen; };
  };
  uint8_t keys = 0;
  auto secondFamilyMark = [&] {
    second->pressKey(1);
    const uint8_t index = ++keys;
    return [&, index] { return mvc->kz58Control->keyIndex() == index; };
  };
  ASSERT_TRUE(PumpUntil([&] { return second->stats().framesSent > 0; })) << "the second family did not stream";

  for (const int32_t flown : {skyhop::kConnectFirstFamily, skyhop::kConnectSecondFamily, skyhop::kConnectFirstFamily}) {
    const bool firstFlown = flown == skyhop::kConnectFirstFamily;
    SCOPED_TRACE(firstFlown ? "first family flown" : "second family flown");
    mvc->g_connect = flown;
    // Frames queued before the change (or just as it was made) are dropped: both controllers have
    // taken a frame after it.
    auto firstAfter = firstFamilyMark();
    auto secondAfter = secondFamilyMark();
    ASSERT_TRUE(PumpUntil([&] {
      take();
      return firstAfter() && secondAfter();
    })) << "a family's frames stopped";
    skyhop::queue_drain_frames(mvc->h264_queue);
    fromFirst = fromSecond = unknown = 0;
    // A whole loop of the first family's frames and as long of the second family's are taken by
    // their controllers, and the queue is read all the while; the last mark of the second family
    // comes after the frame before it has been queued or refused.
    auto loop = firstFamilyMark();
    ASSERT_TRUE(PumpUntil([&] {
      take();
      return loop() && (firstFlown ? fromFirst : fromSecond) > 0;
    })) << "no frame of the module flown came through";
    for (int i = 0; i < 2; ++i) {
      auto key = secondFamilyMark();
      ASSERT_TRUE(PumpUntil([&] {
        take();
        return key();
      }));
    }
    take();
    EXPECT_EQ(firstFlown ? fromSecond : fromFirst, 0) << "frames of the module not flown were queued";
    EXPECT_GT(firstFlown ? fromFirst : fromSecond, 0);
    EXPECT_EQ(unknown, 0);
  }
}

}  // namespace
