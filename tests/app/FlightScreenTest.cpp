#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/Mp4Recorder.h"
#include "app/PDMenuView.h"
#include "app/PanControlView.h"
#include "app/SetupVC.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "app/TrimView.h"
#include "app/VRView.h"
#include "camlink/Endpoints.h"
#include "platform/AlertView.h"
#include "platform/GlobalQueue.h"
#include "platform/Image.h"
#include "platform/ImageNamed.h"
#include "platform/Jpeg.h"
#include "platform/MainQueue.h"
#include "platform/MotionManager.h"
#include "platform/NavigationController.h"
#include "platform/NoReplaceRename.h"
#include "tests/app/FakeMp4Sink.h"
#include "tests/app/H264Clip.h"
#include "tests/app/H264Units.h"
#include "tests/app/ScreenFixture.h"
#include "tests/support/LogLines.h"
#include "tests/support/SyncFolderFault.h"
#include "tests/support/WaitFor.h"

using platform::LayoutClass;
using platform::Point;
using platform::Rect;
using skyhop::MainViewController;

namespace {

namespace fs = std::filesystem;

// Modules, decoder and recorder as the actions see them, with a gate that holds a photo or record
// step until the test opens it. With a recorder set, the recording calls go to it.
class FakeModules : public skyhop::FlightScreenModules {
 public:
  int snapPhoto(int32_t connect, const std::string& path, std::string* placed, std::string* why) override {
    wait();
    std::lock_guard<std::mutex> l(m);
    ++snaps;
    snapConnect = connect;
    if (!deliver) {
      *why = snapFailure;
      return 0;
    }
    // As a save that found the asked name taken: the photo lands under the next one.
    const std::string name = nameTaken ? platform::free_name_candidate(path, 1) : path;
    *placed = name;
    if (garbage) {
      std::ofstream(name, std::ios::binary) << "not a picture";
      return 1;
    }
    auto img = platform::Image::filled(8, 8, platform::Color::rgb(10, 200, 30));
    auto bytes = platform::encodeJpeg(*img, 80);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return 1;
  }
  int CameraFlip(int32_t connect, std::string*) override {
    std::lock_guard<std::mutex> l(m);
    flips.push_back(connect);
    return 1;
  }
  bool getCardStatus() override { return card; }
  int getFrameRate() override { return frameRate; }
  int pictureWidth() override { return width; }
  void stopRealPlay() override { ++stopRealPlays; }
  void setPlayback(bool, const char*, int32_t, int32_t) override {}
  void setHDMode(int32_t v) override { hdMode = v; }
  void setPlaybackStatus(bool) override {}
  void ChangeDecodeImgView(const std::shared_ptr<platform::ImageView>& a,
                           const std::shared_ptr<platform::ImageView>& b) override {
    mainTarget = a.get();
    secondTarget = b.get();
  }
  int mp4rec_open(const char* path, double fps, std::function<void()> stopped) override {
    wait();
    std::unique_lock<std::mutex> l(m);
    ++opens;
    openPath = path;
    openFps = fps;
    if (recorder) return recorder->open(path, fps, std::move(stopped));
    listeners.push_back(stopped);
    if (openResult == 1 && failAtOnce) {
      // A write fails before the record step has ended, and the step goes on once the
      // controller has seen the stop.
      l.unlock();
      stopped();
      skyhop_test::waitFor(stopSeen, 10000);
    }
    return openResult;
  }
  int mp4rec_input(const uint8_t* bytes, int32_t length, int kind) override {
    ++inputs;
    lastKind = kind;
    return recorder ? recorder->input(bytes, length, kind) : 1;
  }
  int mp4rec_input_at(const uint8_t* bytes, int32_t length, int kind, uint64_t microseconds) override {
    if (!recorder) return FlightScreenModules::mp4rec_input_at(bytes, length, kind, microseconds);
    ++inputs;
    lastKind = kind;
    return recorder->input_at(bytes, length, kind, microseconds);
  }
  int64_t mp4rec_recorded_ms() override {
    return recorder ? int64_t(recorder->recorded_ticks() / 90) : FlightScreenModules::mp4rec_recorded_ms();
  }
  int mp4rec_close(std::string* finalPath) override {
    {
      std::lock_guard<std::mutex> l(m);
      ++closes;
    }
    return recorder ? recorder->close(finalPath) : 1;
  }
  std::string mp4rec_failure() override {
    if (recorder) return recorder->failure();
    return openResult == 1 ? std::string() : "cannot create the file: Read-only file system";
  }
  skyhop::Mp4Closed mp4rec_closed() override {
    return recorder ? recorder->closed() : skyhop::Mp4Closed::Finished;
  }
  void hold() {
    std::lock_guard<std::mutex> l(m);
    gate = false;
  }
  void release() {
    {
      std::lock_guard<std::mutex> l(m);
      gate = true;
    }
    cv.notify_all();
  }
  int count(const int& c) {
    std::lock_guard<std::mutex> l(m);
    return c;
  }

  std::mutex m;
  std::condition_variable cv;
  bool gate = true;
  bool deliver = true;
  bool garbage = false;  // a "delivered" photo that is no picture
  bool nameTaken = false;  // the asked name is taken: the photo is saved under its "_01" name
  std::string snapFailure;  // why a photo not delivered failed
  bool card = false;
  bool failAtOnce = false;
  std::function<bool()> stopSeen;
  std::vector<std::function<void()>> listeners;  // of each recording opened without a recorder
  int frameRate = 25, width = 640, openResult = 1;
  int snaps = 0, snapConnect = -1, opens = 0, closes = 0, stopRealPlays = 0, hdMode = -1, lastKind = -1;
  std::atomic<int> inputs{0};
  double openFps = 0;
  std::string openPath;
  std::vector<int> flips;
  platform::ImageView* mainTarget = nullptr;
  platform::ImageView* secondTarget = nullptr;
  std::unique_ptr<skyhop::Mp4Recorder> recorder;

 private:
  void wait() {
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, std::chrono::seconds(10), [&] { return gate; });
  }
};

class FlightScreen : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    camlink::endpoints().udpToUartHost = "127.0.0.1";
    start(LayoutClass::ThreeAndHalfInch);
  }
  void TearDown() override {
    if (fake) fake->release();
    waitIdle();
    if (win) win->setRootViewController(nullptr);
    nav.reset();
    mvc.reset();
    ScreenFixture::TearDown();
  }
  void start(LayoutClass layout) {
    if (mvc) {
      waitIdle();
      win->setRootViewController(nullptr);
      nav.reset();
      mvc.reset();
    }
    setUpScreen(layout);
    MainViewController::registerNib();
    mvc = platform::ViewController::instantiateAs<MainViewController>("MainViewController");
    auto f = std::make_unique<FakeModules>();
    fake = f.get();
    mvc->modules = std::move(f);
    nav = std::make_shared<platform::NavigationController>(mvc);
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);
  }
  void waitIdle() {
    if (mvc) drv->pumpUntil([&] { return mvc->snap_finished.load() && mvc->record_finished.load(); }, 10000);
  }
  void enter() { ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get())); }
  void controlOn() {
    ASSERT_FALSE(mvc->controlFlag.load());
    ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  }
  std::vector<uint8_t> frame() {
    std::lock_guard<std::mutex> g(mvc->cmdBufLock);
    mvc->getControlData();
    return {mvc->cmdBuf, mvc->cmdBuf + 8};
  }
  bool onScreen(const std::shared_ptr<platform::View>& v) { return drv->isOnScreen(v.get()); }
  std::vector<platform::AlertView*> alerts() { return drv->findAll<platform::AlertView>(); }
  // Record pressed on the flight screen with the first family connected; true once the step ended.
  bool pressRecord() {
    return drv->press(mvc->topView->btnVideo.get()) &&
           drv->pumpUntil([&] { return mvc->record_finished.load(); }, 10000);
  }
  // A key frame, then P frames, as a module hands them to the frame callback.
  void feedFrames(int frames) {
    const skyhop_test::Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    const skyhop_test::Bytes key =
        skyhop_test::Concat({skyhop_test::MakeSps(skyhop_test::SpsFields{}), pps, skyhop_test::MakeSlice(true, 3, 0)});
    mvc->DidFrameData47(key.data(), static_cast<int>(key.size()));
    for (int k = 1; k < frames; ++k) {
      const skyhop_test::Bytes p = skyhop_test::MakeSlice(false, 2, static_cast<uint32_t>(k) & 15);
      mvc->DidFrameData47(p.data(), static_cast<int>(p.size()));
    }
  }
  // Pumps until a marker queued now has run on the main thread: all work queued before it has run.
  bool pumpQueued() {
    auto ran = std::make_shared<std::atomic<bool>>(false);
    platform::MainQueue::async([ran] { ran->store(true); });
    return drv->pumpUntil([&] { return ran->load(); }, 10000);
  }
  // A recording runs, no record step is in progress or asked for, and `closes` recordings were
  // closed: what a stale stop leaves once taken up.
  void expectRecordingGoesOn(int closes) {
    EXPECT_TRUE(mvc->record_finished.load()) << "a record step was started";
    EXPECT_EQ(mvc->stopAfterStep->load(), 0u) << "a stop is left pending";
    EXPECT_TRUE(mvc->recVideoFlag.load());
    EXPECT_EQ(fake->count(fake->closes), closes);
  }
  bool recordingIdleOnScreen() {
    return mvc->record_finished.load() && !mvc->recVideoFlag.load() && mvc->topView->lblRecordTime->hidden() &&
           mvc->topView->btnVideo->currentImage() ==
               platform::imageNamed("topVideo.png", mvc->topView->btnVideo->frame().size());
  }
  std::vector<fs::path> albumVideos() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp.path() / "Album", ec))
      if (e.path().extension() == ".mp4") out.push_back(e.path());
    return out;
  }

  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
  FakeModules* fake = nullptr;
};

}  // namespace

TEST_F(FlightScreen, LogoSettingsEnterControlAndBothSticksDriveTheFrame) {
  EXPECT_TRUE(onScreen(mvc->logoView));
  ASSERT_TRUE(drv->press(mvc->logoView->btnSetup.get()));
  auto* setup = dynamic_cast<skyhop::SetupVC*>(nav->topViewController());
  ASSERT_NE(setup, nullptr);
  ASSERT_TRUE(drv->press(setup->btnBack.get()));
  EXPECT_EQ(nav->topViewController(), mvc.get());
  EXPECT_FALSE(drv->isOnScreen(mvc->logoView->btnHelp.get()));

  enter();
  EXPECT_EQ(mvc->view_state.load(), skyhop::kViewFlight);
  EXPECT_FALSE(mvc->controlFlag.load());
  EXPECT_FALSE(onScreen(mvc->logoView));
  EXPECT_TRUE(onScreen(mvc->topView));
  EXPECT_FALSE(onScreen(mvc->leftPanControlView));
  EXPECT_TRUE(camlink::iCamera::udpToUartRunning());
  EXPECT_EQ(fake->hdMode, 0);

  controlOn();
  EXPECT_TRUE(mvc->controlFlag.load());
  ASSERT_TRUE(onScreen(mvc->leftPanControlView));
  ASSERT_TRUE(onScreen(mvc->rightPanControlView));
  EXPECT_TRUE(onScreen(mvc->elevatorTrim));
  EXPECT_FALSE(onScreen(mvc->btnFlyUp));  // no height limit
  // Left-hand mode without height limit: the throttle rests at the bottom.
  EXPECT_EQ(frame(), (std::vector<uint8_t>{0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99}));

  // Two fingers at once: throttle up and rudder right on the left stick, aileron left and
  // elevator forward on the right.
  auto& l = *mvc->leftPanControlView;
  auto& r = *mvc->rightPanControlView;
  const Point lk = l.knobView()->superview()->convertPointToWindow(l.knobCenter());
  const Point rk = r.knobView()->superview()->convertPointToWindow(r.knobCenter());
  down(1, lk);
  down(2, rk);
  for (int i = 1; i <= 10; ++i) {
    move(1, {lk.x + 6 * i, lk.y - 12 * i});
    move(2, {rk.x - 8 * i, rk.y - 8 * i});
  }
  auto f = frame();
  EXPECT_LT(f[1], 128);  // aileron left
  EXPECT_GT(f[2], 128);  // elevator forward
  EXPECT_GT(f[3], 100);  // throttle up
  EXPECT_GT(f[4], 128);  // rudder right
  EXPECT_EQ(f[6], f[1] ^ f[2] ^ f[3] ^ f[4] ^ f[5]);
  up(1, {lk.x + 60, lk.y - 120});
  up(2, {rk.x - 80, rk.y - 80});
  f = frame();
  EXPECT_EQ(f[1], 128);  // the right stick centres
  EXPECT_EQ(f[2], 128);
  EXPECT_GT(f[3], 100);  // the throttle keeps its height
  EXPECT_EQ(f[4], 128);

  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));  // off again
  EXPECT_FALSE(onScreen(mvc->leftPanControlView));
  EXPECT_FALSE(onScreen(mvc->rudderTrim));
}

TEST_F(FlightScreen, TrimTapsMoveTheFrameAndClamp) {
  enter();
  controlOn();
  ASSERT_TRUE(drv->press(mvc->aileronTrim->addButton()));
  EXPECT_EQ(mvc->GetAileronTrimValue(), 2);
  EXPECT_EQ(frame()[1], 129);  // level 3 adds half the trim
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(drv->press(mvc->rudderTrim->subButton()));
  EXPECT_EQ(mvc->GetRudderTrimValue(), -48);
  EXPECT_EQ(frame()[4], 80);
  EXPECT_EQ(skyhop::g_rudderTrim.load(), -48);
}

// At the edge of range the photos and the card requests fail, each with an alert. On the flight
// screen the alerts stand beside the controls: a new touch on either stick (both at once) moves it
// and the next frame carries it, a finger already down keeps its stick, the trims, Control and
// Return work under them, and an alert's own button closes it. Left for the logo screen, the alert
// left holds the screen as alerts do everywhere else.
TEST_F(FlightScreen, AlertsOnTheFlightScreenLeaveTheSticksTrimsControlAndReturnToThePilot) {
  auto inWindow = [](const std::shared_ptr<platform::View>& v) { return v->convertRectToView(v->bounds(), nullptr); };
  auto overlaps = [](Rect a, Rect b) { return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY(); };
  for (LayoutClass layout : {LayoutClass::ThreeAndHalfInch, LayoutClass::FourInch, LayoutClass::Pad}) {
    SCOPED_TRACE(static_cast<int>(layout));
    start(layout);
    enter();
    controlOn();
    mvc->g_connect = skyhop::kConnectFirstFamily;
    auto& l = *mvc->leftPanControlView;
    auto& r = *mvc->rightPanControlView;
    auto knob = [](skyhop::PanControlView& s) {
      return s.knobView()->superview()->convertPointToWindow(s.knobCenter());
    };
    const double travel = 2.0 * l.radius();
    // Throttle high (it has no spring and stays), and a finger resting on the right stick.
    const Point low = knob(l);
    drv->drag(1, low, {low.x, low.y - 2 * travel});
    ASSERT_EQ(frame()[3], 255);
    const Point rc = knob(r);
    down(3, rc);

    skyhop_test::LogLines log;
    fake->deliver = false;
    fake->snapFailure = skyhop::kModuleUnreachable;
    ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));
    ASSERT_TRUE(drv->pumpUntil([&] { return mvc->snap_finished.load() && alerts().size() == 1; }, 10000));
    MainViewController::showFailureAlert("cardRecordNotStarted_localized", skyhop::kModuleUnreachable);
    ASSERT_TRUE(pumpQueued());
    ASSERT_EQ(alerts().size(), 2u);
    EXPECT_TRUE(log.Has(std::string("shown: Photo not saved: ") + skyhop::kModuleUnreachable));
    EXPECT_TRUE(log.Has(std::string("shown: Card recording not started: ") + skyhop::kModuleUnreachable));
    for (platform::AlertView* a : alerts()) {
      EXPECT_FALSE(a->holdsScreen());
      const Rect box = a->box()->convertRectToView(a->box()->bounds(), nullptr);
      for (const auto& v : std::vector<std::shared_ptr<platform::View>>{
               mvc->leftPanControlView, mvc->rightPanControlView, mvc->rudderTrim, mvc->aileronTrim,
               mvc->elevatorTrim, mvc->topView->btnReturn, mvc->topView->btnControl, mvc->btnFlyUp, mvc->btnFlyDown})
        EXPECT_FALSE(overlaps(box, inWindow(v)))
            << "the box covers a control at " << inWindow(v).x << "," << inWindow(v).y;
    }

    // The finger that was down moves its stick still.
    move(3, {rc.x + travel, rc.y});
    EXPECT_GT(frame()[1], 150);  // full right, at the slowest speed level
    up(3, {rc.x + travel, rc.y});
    EXPECT_EQ(frame()[1], 128);
    // New touches on both sticks at once: throttle from high to low, the right stick forward.
    const Point high = knob(l);
    down(1, high);
    down(2, rc);
    for (int i = 1; i <= 8; ++i) {
      move(1, {high.x, high.y + travel * i / 4});
      move(2, {rc.x, rc.y - travel * i / 4});
    }
    auto f = frame();
    EXPECT_EQ(f[3], 0) << "the throttle did not move under the alert";
    EXPECT_GT(f[2], 150) << "the right stick did not move under the alert";
    up(1, {high.x, high.y + 2 * travel});
    up(2, {rc.x, rc.y - 2 * travel});
    EXPECT_EQ(frame()[3], 0);

    // A trim, then Control off and on again.
    EXPECT_TRUE(drv->press(mvc->aileronTrim->addButton()));
    EXPECT_EQ(mvc->GetAileronTrimValue(), 2);
    EXPECT_EQ(frame()[1], 129);
    EXPECT_TRUE(drv->press(mvc->topView->btnControl.get()));
    EXPECT_FALSE(mvc->controlFlag.load());
    EXPECT_TRUE(drv->press(mvc->topView->btnControl.get()));
    EXPECT_TRUE(mvc->controlFlag.load());
    EXPECT_TRUE(onScreen(mvc->leftPanControlView));

    // The top alert's OK closes it alone; the one under it shows and stands beside the controls.
    ASSERT_TRUE(drv->press(alerts().back()->buttonAtIndex(0)));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0]->title(), "Photo not saved");
    EXPECT_FALSE(alerts()[0]->holdsScreen());

    // Return leaves for the logo screen, where the alert holds the screen until its OK.
    EXPECT_TRUE(drv->press(mvc->topView->btnReturn.get()));
    EXPECT_EQ(mvc->view_state.load(), skyhop::kViewLogo);
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_TRUE(alerts()[0]->holdsScreen());
    EXPECT_FALSE(drv->press(mvc->logoView->btnEnter.get()));
    EXPECT_EQ(mvc->view_state.load(), skyhop::kViewLogo);
    ASSERT_TRUE(drv->press(alerts()[0]->buttonAtIndex(0)));
    EXPECT_TRUE(alerts().empty());
    enter();
    EXPECT_EQ(mvc->view_state.load(), skyhop::kViewFlight);
  }
}

TEST_F(FlightScreen, SpeedAndHeightLimitChangeTheFrameAndTheTopBar) {
  enter();
  controlOn();
  auto& top = *mvc->topView;
  const int levels[] = {2, 1, 3, 2};
  for (int want : levels) {
    ASSERT_TRUE(drv->press(top.btnSpeed.get()));
    EXPECT_EQ(skyhop::g_speedLevel.load(), want);
  }
  EXPECT_EQ(top.btnSpeed->currentImage(), platform::imageNamed("topSpeedMiddle.png", top.btnSpeed->frame().size()));
  mvc->rightPanControlView->setCenterType(skyhop::kCenterStay);
  const Point rk = mvc->rightPanControlView->superview()->convertPointToWindow(
      mvc->rightPanControlView->frame().origin());
  const Point c{rk.x + mvc->rightPanControlView->centerPoint().x, rk.y + mvc->rightPanControlView->centerPoint().y};
  drv->drag(3, c, {c.x + 200, c.y}, 10);
  EXPECT_EQ(frame()[1], 188);  // full right at level 2

  ASSERT_TRUE(drv->press(top.btnLimited.get()));
  EXPECT_EQ(skyhop::g_highLimited.load(), 1);
  EXPECT_EQ(platform::UserDefaults::standard().integerForKey("HighLimited_Flag"), 1);
  EXPECT_TRUE(onScreen(mvc->btnFlyUp));
  EXPECT_TRUE(onScreen(mvc->btnFlyDown));
  EXPECT_FALSE(onScreen(mvc->btnEmergencyStop));
  EXPECT_EQ(frame()[3], 128);  // the left stick now centres
  EXPECT_EQ(top.btnLimited->currentImage(), platform::imageNamed("topLimited_h.png", top.btnLimited->frame().size()));
  ASSERT_TRUE(drv->press(top.btnLimited.get()));
  EXPECT_FALSE(onScreen(mvc->btnFlyUp));
}

TEST_F(FlightScreen, TakeoffNeedsAModuleAndSetsItsBitForOneSecond) {
  skyhop::g_highLimited = 1;
  enter();
  controlOn();
  ASSERT_TRUE(drv->press(mvc->btnFlyUp.get()));
  EXPECT_FALSE(mvc->control.flyUpFlag.load());
  EXPECT_EQ(frame()[5] & skyhop::kTakeoffBit, 0);

  mvc->g_connect = skyhop::kConnectFirstFamily;
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(drv->press(mvc->btnFlyUp.get()));
  EXPECT_NE(frame()[5] & skyhop::kTakeoffBit, 0);
  ASSERT_TRUE(drv->press(mvc->btnFlyDown.get()));
  EXPECT_NE(frame()[5] & skyhop::kLandingBit, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto f = frame();
  EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::milliseconds(1000));
  EXPECT_EQ(f[5] & (skyhop::kTakeoffBit | skyhop::kLandingBit), 0);
}

TEST_F(FlightScreen, DrawnPathNeedsPermissionAndReplaysIntoThePathValues) {
  enter();
  controlOn();
  mvc->TouchUpInside_DrawFlightPath(nullptr);  // no permission: nothing
  EXPECT_FALSE(mvc->control.FlightPathView_state.load());

  skyhop::g_permission = 1;
  mvc->TouchUpInside_DrawFlightPath(nullptr);
  EXPECT_TRUE(mvc->control.FlightPathView_state.load());
  EXPECT_TRUE(mvc->pdMenuView->btnFlightPath->selected());
  EXPECT_TRUE(onScreen(mvc->flightPathView));
  EXPECT_TRUE(onScreen(mvc->leftPanControlView));  // the throttle stick only
  EXPECT_FALSE(onScreen(mvc->rightPanControlView));
  EXPECT_FALSE(drv->isOnScreen(mvc->btnFlightPath.get()));  // present but hidden

  std::vector<Point> pts = {{300, 200}, {320, 190}, {340, 180}, {360, 170}};
  down(7, pts[0]);
  for (size_t i = 1; i + 1 < pts.size(); ++i) move(7, pts[i]);
  up(7, pts.back());
  EXPECT_EQ(mvc->control.flightPathLeftRightValue.load(), 148);
  EXPECT_EQ(mvc->control.flightPathForwardBackValue.load(), 148);
  auto f = frame();
  EXPECT_EQ(f[1], 148);
  EXPECT_EQ(f[2], 148);
  ASSERT_TRUE(drv->pumpUntil([&] { return !mvc->flightPathView->isRunning(); }, 10000));
  EXPECT_EQ(frame()[1], 128);

  // Permission lost while the mode is on: control-on lays out the plain sticks.
  skyhop::g_permission = 0;
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  EXPECT_FALSE(mvc->control.FlightPathView_state.load());
  EXPECT_FALSE(onScreen(mvc->flightPathView));
  EXPECT_TRUE(onScreen(mvc->rightPanControlView));
  EXPECT_FALSE(mvc->pdMenuView->btnFlightPath->selected());
}

TEST_F(FlightScreen, MainViewFramesPerLayout) {
  struct Case {
    LayoutClass layout;
    Rect left, right, rudder, aileron, elevatorLeftHand, flyUp, flyDown, emergency, flightPath;
  } cases[] = {
      {LayoutClass::Pad, {50, 246, 320, 320}, {656, 246, 320, 320}, {37, 691, 350, 60}, {644, 691, 350, 60},
       {964, 233, 60, 350}, {462, 300, 100, 90}, {462, 570, 100, 90}, {460, 673, 105, 97}, {462, 100, 100, 90}},
      {LayoutClass::FourInch, {23, 77, 200, 200}, {347, 77, 200, 200}, {23, 286, 198, 34}, {348, 286, 198, 34},
       {534, 80, 34, 198}, {260, 130, 48, 40}, {260, 215, 48, 40}, {258, 274, 55, 49}, {260, 50, 48, 40}},
      {LayoutClass::ThreeAndHalfInch, {23, 77, 200, 200}, {258, 77, 200, 200}, {23, 286, 198, 34},
       {260, 286, 198, 34}, {446, 80, 34, 198}, {216, 130, 48, 40}, {216, 215, 48, 40}, {214, 274, 52, 49},
       {216, 50, 48, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.layout));
    start(c.layout);
    const platform::Size screen = platform::Device::screenSize(c.layout);
    EXPECT_EQ(mvc->view()->frame(), (Rect{0, 0, screen.width, screen.height}));
    EXPECT_EQ(mvc->imgPlayerView->frame(), (Rect{0, 0, screen.width, screen.height}));
    EXPECT_EQ(mvc->flightPathView->frame(), (Rect{0, 0, screen.width, screen.height}));
    EXPECT_EQ(mvc->lblShowMsgState->center(), (Point{screen.width / 2, screen.height / 2}));
    EXPECT_EQ(mvc->leftPanControlView->frame(), c.left);
    EXPECT_EQ(mvc->rightPanControlView->frame(), c.right);
    EXPECT_EQ(mvc->rudderTrim->frame(), c.rudder);
    EXPECT_EQ(mvc->aileronTrim->frame(), c.aileron);
    EXPECT_EQ(mvc->elevatorTrim->frame(), c.elevatorLeftHand);
    EXPECT_EQ(mvc->btnFlyUp->frame(), c.flyUp);
    EXPECT_EQ(mvc->btnFlyDown->frame(), c.flyDown);
    EXPECT_EQ(mvc->btnEmergencyStop->frame(), c.emergency);
    EXPECT_EQ(mvc->btnFlightPath->frame(), c.flightPath);
    EXPECT_EQ(mvc->btnRoll, nullptr);  // the flip button is never built
    EXPECT_EQ(mvc->pdMenuView->frame().width, 0);  // no setup button: a zero-size menu
  }
  // Right-hand mode puts the elevator trim on the left edge at every control-on.
  skyhop::g_rightHand = 1;
  enter();
  controlOn();
  EXPECT_EQ(mvc->elevatorTrim->frame().x, 0);
}

TEST_F(FlightScreen, TiltInRightHandModeAndBack) {
  skyhop::g_rightHand = 1;
  enter();
  controlOn();
  auto& left = *mvc->leftPanControlView;
  left.setCenterType(skyhop::kCenterStay);
  const Point lk = left.superview()->convertPointToWindow(left.frame().origin());
  drv->drag(4, {lk.x + 100, lk.y + 100}, {lk.x + 60, lk.y + 130}, 8);
  const Point kept = left.knobCenter();
  ASSERT_TRUE(drv->press(mvc->topView->btnGyroscope.get()));
  EXPECT_TRUE(mvc->control.g_Gyroscope_flag.load());
  EXPECT_EQ(mvc->rightPanControlView->panType(), skyhop::kPanVertical);
  EXPECT_EQ(left.panType(), skyhop::kPanHorizontal);
  EXPECT_FALSE(mvc->rightPanControlView->Gyroscope());  // the tilt bytes replace the axes instead
  auto tilt = std::make_shared<platform::ManualMotionSource>(true);
  platform::MotionManager::setSource(tilt);
  tilt->set(60 / 57.29578, -60 / 57.29578);  // full right and full back
  auto f = frame();
  platform::MotionManager::setSource(nullptr);
  EXPECT_EQ(f[1], 168);
  EXPECT_EQ(f[2], 88);
  ASSERT_TRUE(drv->press(mvc->topView->btnGyroscope.get()));
  EXPECT_EQ(mvc->rightPanControlView->panType(), skyhop::kPanCircle);
  EXPECT_EQ(left.panType(), skyhop::kPanCircle);
  EXPECT_EQ(left.knobCenter(), kept);

  skyhop::g_rightHand = 0;  // left-hand mode: the right stick follows the tilt
  mvc->TouchUpInside_Gyroscope(nullptr);
  EXPECT_TRUE(mvc->rightPanControlView->Gyroscope());
  mvc->TouchUpInside_Return(nullptr);
  EXPECT_FALSE(mvc->rightPanControlView->Gyroscope());
  EXPECT_FALSE(mvc->control.g_Gyroscope_flag.load());
}

TEST_F(FlightScreen, VROverlayReplacesTheSticksAndHandsBackTheIndicator) {
  enter();
  controlOn();
  mvc->topView->StartRecordAnimation();
  ASSERT_TRUE(drv->press(mvc->topView->btnTwoScreen.get()));
  EXPECT_TRUE(onScreen(mvc->vrView));
  EXPECT_FALSE(mvc->controlFlag.load());
  EXPECT_EQ(skyhop::g_vrMode.load(), 1);
  EXPECT_TRUE(mvc->vrView->getRecordAnimation());
  EXPECT_EQ(fake->mainTarget, mvc->vrView->imgLeft.get());
  EXPECT_EQ(fake->secondTarget, mvc->vrView->imgRight.get());
  mvc->vrView->StopRecordAnimation();
  ASSERT_TRUE(drv->press(mvc->vrView->btnVRRight.get()));
  EXPECT_FALSE(onScreen(mvc->vrView));
  EXPECT_EQ(skyhop::g_vrMode.load(), 0);
  EXPECT_FALSE(mvc->topView->getRecordAnimation());
  EXPECT_EQ(fake->mainTarget, mvc->imgPlayerView.get());
  EXPECT_EQ(fake->secondTarget, nullptr);
}

TEST_F(FlightScreen, MenuTogglesAndItsActions) {
  enter();
  mvc->g_connect = skyhop::kConnectSecondFamily;
  ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
  ASSERT_TRUE(mvc->moduleSteps.waitIdle(std::chrono::seconds(10)));
  EXPECT_EQ(fake->flips, (std::vector<int>{2}));
  EXPECT_EQ(mvc->pdMenuView->superview(), mvc->view());  // the flip opens the (empty) menu
  ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
  EXPECT_EQ(mvc->pdMenuView->superview(), nullptr);
  mvc->TouchUpInside_Headless(nullptr);
  EXPECT_TRUE(mvc->control.isHeadlessMode.load());
  EXPECT_TRUE(mvc->pdMenuView->btnHeadless->selected());
  EXPECT_NE(frame()[5] & skyhop::kHeadlessBit, 0);
  mvc->TouchUpInside_GyroCalibrate(nullptr);
  EXPECT_NE(frame()[5] & skyhop::kGyroCalibrateBit, 0);
  mvc->InitRoll();
  mvc->TouchUpInside_Roll(nullptr);
  EXPECT_TRUE(mvc->control.rollFlag.load());
  EXPECT_TRUE(mvc->btnRoll->selected());
}

TEST_F(FlightScreen, PhotoGuardTakesOnePressAndSavesToTheAlbum) {
  enter();
  mvc->g_connect = skyhop::kConnectSecondFamily;
  fake->hold();
  ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));
  ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));  // while the first step runs
  fake->release();
  ASSERT_TRUE(drv->pumpUntil([&] { return mvc->snap_finished.load(); }, 10000));
  EXPECT_EQ(fake->count(fake->snaps), 1);
  EXPECT_EQ(fake->snapConnect, 2);
  EXPECT_EQ(platform::playedSystemSounds().back(), 1108u);
  EXPECT_FALSE(std::filesystem::is_empty(platform::Paths::album()));

  fake->deliver = false;  // the module fails: no sound, and the button works again at once
  platform::clearPlayedSystemSounds();
  mvc->TouchUpInside_SnapPhoto(nullptr);
  ASSERT_TRUE(drv->pumpUntil([&] { return mvc->snap_finished.load(); }, 10000));
  EXPECT_EQ(fake->count(fake->snaps), 2);
  EXPECT_TRUE(platform::playedSystemSounds().empty());

  // The module reports success but the file is no picture: nothing reaches the album, no sound.
  const auto albumBefore = std::distance(std::filesystem::directory_iterator(platform::Paths::album()), {});
  fake->deliver = true;
  fake->garbage = true;
  mvc->TouchUpInside_SnapPhoto(nullptr);
  ASSERT_TRUE(drv->pumpUntil([&] { return fake->count(fake->snaps) == 3 && mvc->snap_finished.load(); }, 10000));
  EXPECT_TRUE(platform::playedSystemSounds().empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(platform::Paths::album()), {}), albumBefore);
}

// A photo, a recording or a camera flip asked before any module is connected (none is there, or
// its connection's first exchange still waits): nothing is asked of a module, an alert says so,
// and the request's guard is free again at once.
TEST_F(FlightScreen, ARequestAskedBeforeAModuleIsConnectedSaysSo) {
  struct Case {
    const char* name;
    std::function<void()> ask;
    const char* title;
  };
  const Case cases[] = {
      {"photo", [&] { ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get())); }, "Photo not taken"},
      {"recording", [&] { ASSERT_TRUE(drv->press(mvc->topView->btnVideo.get())); }, "Recording not started"},
      {"camera flip", [&] { mvc->TouchUpInside_ChangeOrientation(nullptr); }, "Camera not flipped"},
  };
  enter();
  ASSERT_EQ(mvc->g_connect.load(), skyhop::kConnectNone);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    skyhop_test::LogLines log;
    c.ask();
    ASSERT_TRUE(pumpQueued());
    const auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u) << "nothing said the request was not done";
    EXPECT_EQ(shown[0]->title(), c.title);
    EXPECT_EQ(shown[0]->message(), skyhop::kNoModuleConnected);
    EXPECT_TRUE(log.Has(std::string("shown: ") + c.title + ": " + skyhop::kNoModuleConnected));
    shown[0]->dismissWithClickedButtonIndex(0);
    EXPECT_TRUE(mvc->snap_finished.load());
    EXPECT_TRUE(mvc->record_finished.load());
    EXPECT_EQ(fake->count(fake->snaps), 0);
    EXPECT_EQ(fake->count(fake->opens), 0);
    EXPECT_TRUE(fake->flips.empty());
  }
}

// The module's save found the asked name taken and used the next one: the album copy and the
// shutter follow the photo to the name it got, not to the name that was asked.
TEST_F(FlightScreen, APhotoSavedUnderAnotherNameReachesTheAlbumUnderThatName) {
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  fake->nameTaken = true;
  platform::clearPlayedSystemSounds();
  const auto albumBefore = std::distance(fs::directory_iterator(platform::Paths::album()), {});
  mvc->TouchUpInside_SnapPhoto(nullptr);
  ASSERT_TRUE(drv->pumpUntil([&] { return fake->count(fake->snaps) == 1 && mvc->snap_finished.load(); }, 10000));
  ASSERT_FALSE(platform::playedSystemSounds().empty());
  EXPECT_EQ(platform::playedSystemSounds().back(), 1108u);
  EXPECT_EQ(std::distance(fs::directory_iterator(platform::Paths::album()), {}), albumBefore + 1);
}

TEST_F(FlightScreen, RecordGuardFrameRateTimeAndReturn) {
  skyhop::g_trimSave = 1;
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  fake->frameRate = 18;
  fake->hold();
  ASSERT_TRUE(drv->press(mvc->topView->btnVideo.get()));
  ASSERT_TRUE(drv->press(mvc->topView->btnVideo.get()));  // while the first step runs
  fake->release();
  ASSERT_TRUE(drv->pumpUntil([&] { return mvc->record_finished.load() && mvc->topView->lblRecordTime->text() == "00:00"; }, 10000));
  EXPECT_EQ(fake->count(fake->opens), 1);
  EXPECT_EQ(fake->openFps, 18);  // the live estimate when recording starts
  EXPECT_TRUE(mvc->recVideoFlag.load());
  EXPECT_FALSE(mvc->topView->lblRecordTime->hidden());

  mvc->save_framerate = 15;
  for (int i = 0; i < 300; ++i) mvc->DidFrameData47(reinterpret_cast<const uint8_t*>("\0\0\0\1e"), 5);
  ASSERT_TRUE(drv->pumpUntil([&] { return mvc->topView->lblRecordTime->text() == "00:20"; }, 10000));
  EXPECT_EQ(fake->inputs.load(), 300);
  EXPECT_EQ(fake->lastKind, 0);

  mvc->aileronTrim->setTrimValue(6);
  mvc->TouchUpInside_Return(nullptr);  // closes the recording before the logo shows
  EXPECT_EQ(fake->count(fake->closes), 1);
  EXPECT_FALSE(mvc->recVideoFlag.load());
  EXPECT_TRUE(mvc->topView->lblRecordTime->hidden());
  EXPECT_TRUE(onScreen(mvc->logoView));
  EXPECT_FALSE(camlink::iCamera::udpToUartRunning() && mvc->g_connect.load() != 0);
  EXPECT_EQ(platform::UserDefaults::standard().integerForKey("aileronTrimValue"), 6);
}

TEST_F(FlightScreen, QuitWaitsForARecordStepClosesItsRecordingAndNoneStartsAfter) {
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  fake->hold();
  ASSERT_TRUE(drv->press(mvc->topView->btnVideo.get()));  // the step waits inside the open
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fake->release();
  });
  mvc->applicationWillTerminate();
  opener.join();
  EXPECT_EQ(fake->count(fake->opens), 1);
  EXPECT_EQ(fake->count(fake->closes), 1);
  EXPECT_FALSE(mvc->recVideoFlag.load());
  mvc->TouchUpInside_RecordVideo(nullptr);  // the application is ending: nothing starts
  drv->pumpFor(50);
  EXPECT_EQ(fake->count(fake->opens), 1);
  mvc->record_finished = mvc->snap_finished = true;  // lets the fixture's idle wait end
}

// A photo step still waiting for its module when the application quits (the module lets go only
// once the quit has been seen waiting): the quit waits for it, and the photo the module then
// delivers is saved and in the album before the quit returns, while the controller and its
// modules, which go after the quit, are still there; a photo the module then fails is said on
// its line at once, as no alert can show any more. No photo is taken afterwards.
TEST_F(FlightScreen, QuitWaitsForAPhotoStepAndKeepsThePhotoItDelivers) {
  for (const bool delivers : {true, false}) {
    SCOPED_TRACE(delivers ? "delivered" : "not delivered");
    start(LayoutClass::ThreeAndHalfInch);  // a controller of its own: the quit ends one
    const auto inAlbum = [] { return std::distance(fs::directory_iterator(platform::Paths::album()), {}); };
    const auto albumBefore = inAlbum();
    enter();
    mvc->g_connect = skyhop::kConnectFirstFamily;
    fake->deliver = delivers;
    fake->hold();
    ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));  // the step waits inside the module's shot
    skyhop_test::LogLines log;
    std::atomic<bool> quitReturned{false};
    std::thread module([&] {
      skyhop_test::waitFor([&] { return mvc->quitPhotoStepWaits.load() >= 2 || quitReturned.load(); });
      fake->release();
    });
    mvc->applicationWillTerminate();
    quitReturned = true;
    module.join();
    EXPECT_GE(mvc->quitPhotoStepWaits.load(), 2u) << "the quit did not wait for the photo step";
    EXPECT_EQ(fake->count(fake->snaps), 1);
    EXPECT_EQ(inAlbum() - albumBefore, delivers ? 1 : 0) << "the photo delivered during the quit is not in the album";
    EXPECT_EQ(log.Has("shown: Photo not saved: " + std::string(skyhop::kNoPhotoFromModule)), !delivers);
    ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));  // the application is ending: nothing starts
    drv->pumpFor(50);
    EXPECT_EQ(fake->count(fake->snaps), 1);
    mvc->record_finished = mvc->snap_finished = true;  // lets the fixture's idle wait end
  }
}

// A record step that outlasts the guard's wait (an open or a close on a slow disk): the quit still
// waits for it and closes the recording it opened, once.
TEST_F(FlightScreen, QuitWaitsForARecordStepLongerThanTheGuardsWait) {
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  mvc->recordStepWait = std::chrono::milliseconds(20);
  fake->hold();
  ASSERT_TRUE(drv->press(mvc->topView->btnVideo.get()));  // the step waits inside the open
  // The open goes on once the quit has seen two of the guard's waits end with the step still in
  // progress (or once the quit has returned without waiting).
  std::atomic<bool> quitReturned{false};
  std::thread opener([&] {
    skyhop_test::waitFor([&] { return mvc->quitRecordStepWaits.load() >= 2 || quitReturned.load(); });
    fake->release();
  });
  mvc->applicationWillTerminate();
  quitReturned = true;
  opener.join();
  EXPECT_GE(mvc->quitRecordStepWaits.load(), 2u) << "the quit did not wait out the record step";
  EXPECT_EQ(fake->count(fake->opens), 1);
  EXPECT_EQ(fake->count(fake->closes), 1) << "the close ran beside the record step, or not after it";
  EXPECT_FALSE(mvc->recVideoFlag.load());
  mvc->record_finished = mvc->snap_finished = true;  // lets the fixture's idle wait end
}

// An album copy asked for just before the quit (one that cannot be a second name: the recording
// is reached through a symbolic link) is made before the quit returns.
TEST_F(FlightScreen, QuitMakesTheAlbumCopiesAlreadyQueued) {
  const std::filesystem::path dir = platform::Paths::documents() / "Video";
  std::filesystem::create_directories(dir);
  const std::string movie(16 << 20, 'q');
  std::ofstream(dir / "0700001.mp4", std::ios::binary) << movie;
  std::filesystem::create_symlink(dir / "0700001.mp4", dir / "0700002.mp4");
  MainViewController::saveVideoToSystemGallery((dir / "0700002.mp4").string());
  mvc->applicationWillTerminate();
  mvc->record_finished = mvc->snap_finished = true;  // lets the fixture's idle wait end
  const std::filesystem::path entry = platform::Paths::album() / "0700002.mp4";
  ASSERT_TRUE(std::filesystem::exists(entry)) << "the queued copy was not made before the quit ended";
  EXPECT_EQ(std::filesystem::file_size(entry), movie.size());
}

TEST_F(FlightScreen, FailedRecordingStartStaysIdleWithAnAlertAndCardsOnlyForTheSecondFamily) {
  enter();
  mvc->g_connect = skyhop::kConnectSecondFamily;
  fake->width = 1280;
  fake->openResult = 0;
  mvc->TouchUpInside_RecordVideo(nullptr);
  ASSERT_TRUE(drv->pumpUntil([&] { return mvc->record_finished.load() && !alerts().empty(); }, 10000));
  EXPECT_EQ(fake->count(fake->opens), 1);
  EXPECT_EQ(fake->openFps, 20);
  EXPECT_FALSE(mvc->recVideoFlag.load());
  EXPECT_TRUE(mvc->topView->lblRecordTime->hidden());
  EXPECT_EQ(mvc->topView->btnVideo->currentImage(),
            platform::imageNamed("topVideo.png", mvc->topView->btnVideo->frame().size()));
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]->title(), "Recording not started");
  EXPECT_EQ(alerts()[0]->message(), "Read-only file system");
  alerts()[0]->dismissWithClickedButtonIndex(0);

  fake->card = true;  // a card on the second family: card recording, never the phone's
  mvc->TouchUpInside_RecordVideo(nullptr);
  drv->pumpFor(20);
  EXPECT_EQ(fake->count(fake->opens), 1);

  mvc->g_connect = skyhop::kConnectFirstFamily;  // a stale card report does not matter
  fake->openResult = 1;
  mvc->TouchUpInside_RecordVideo(nullptr);
  ASSERT_TRUE(drv->pumpUntil([&] { return mvc->record_finished.load() && mvc->recVideoFlag.load(); }, 10000));
  EXPECT_EQ(fake->count(fake->opens), 2);
}

// The day folder cannot be made (a link to nowhere stands where the video folder goes): the alert
// gives the folder's reason, not that of the open that would follow under it.
TEST_F(FlightScreen, ARecordingWhoseDayFolderCannotBeMadeSaysWhy) {
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  fake->recorder = std::make_unique<skyhop::Mp4Recorder>();
  fs::create_directories(platform::Paths::documents());
  fs::create_symlink(tmp.path() / "nowhere", platform::Paths::documents() / "Video");
  ASSERT_TRUE(pressRecord());
  ASSERT_TRUE(drv->pumpUntil([&] { return !alerts().empty(); }, 10000));
  EXPECT_TRUE(recordingIdleOnScreen());
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0]->title(), "Recording not started");
  EXPECT_EQ(alerts()[0]->message(), std::strerror(ENOTDIR));
  alerts()[0]->dismissWithClickedButtonIndex(0);
  fake->recorder.reset();
}

// A recording that can no longer be written ends as Stop ends it (button and time back, what was
// written finished or left for the next start) and an alert says why; a Record that cannot start
// says so; a recording whose name may not outlast a power cut says so and stays; an album that
// cannot take the file says so.
TEST_F(FlightScreen, RecordingFailuresEndTheRecordingAndSayWhy) {
  struct Case {
    const char* what;
    std::function<void(skyhop_test::SinkRecord&)> fault;
    bool albumFull;
    bool started;       // Record starts a recording
    bool endsByItself;  // it ends without Stop once the frames are in
    const char* title;
    const char* message;
    size_t albumEntries;
    int frames = 6;  // then the module stalls
    bool folderNotSynced = false;  // the recorder's own sink, and the day folder cannot be synced
  };
  const Case cases[] = {
      {"disk full while recording",
       [](auto& r) {
         r.failSample = 3;
         r.failure = "No space left on device";
       },
       false, true, true, "Recording stopped", "No space left on device", 1},
      // The last picture is written by the recorder's flush thread, and no frame comes after it.
      {"disk full while the module is stalled",
       [](auto& r) {
         r.failSample = 3;
         r.failure = "No space left on device";
       },
       false, true, true, "Recording stopped", "No space left on device", 1, 3},
      {"file-size limit while recording",
       [](auto& r) {
         r.failSample = 2;
         r.failure = "File too large";
       },
       false, true, true, "Recording stopped", "File too large", 1},
      // What was written stays under its hidden name until a start with room finishes it.
      {"disk full, and then the index cannot be written",
       [](auto& r) {
         r.failSample = 3;
         r.failFinish = true;
         r.leftForRecovery = true;
         r.failure = "No space left on device";
       },
       false, true, true, "Recording not finished",
       "No space left on device. What was recorded is kept and will be finished once there is room.", 0},
      // Nothing is left for the recovery to finish: the alert does not say it is kept.
      {"disk full, and then nothing kept for the recovery",
       [](auto& r) {
         r.failSample = 3;
         r.failFinish = true;
         r.failure = "No space left on device";
       },
       false, true, true, "Recording not finished", "No space left on device", 0},
      {"day folder read-only at the finish",
       [](auto& r) {
         r.failFinish = true;
         r.failure = "cannot give the recording its name: Read-only file system";
       },
       false, true, false, "Recording not finished", "Read-only file system", 0},
      {"video folder read-only before Record",
       [](auto& r) {
         r.failCreate = true;
         r.failure = "Read-only file system";
       },
       false, false, false, "Recording not started", "Read-only file system", 0},
      {"day folder cannot be synced after the finish", nullptr, false, true, false,
       "Recording saved, but its folder cannot be synced", std::strerror(EIO), 1, 6, true},
      {"album full", [](auto&) {}, true, true, false, "Not copied to the album", "Not a directory", 0},
  };
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rec = std::make_shared<skyhop_test::SinkRecord>();
    rec->writeFinishedFile = true;
    if (c.fault) c.fault(*rec);
    if (c.folderNotSynced)
      fake->recorder = std::make_unique<skyhop::Mp4Recorder>();
    else
      fake->recorder = std::make_unique<skyhop::Mp4Recorder>([rec] { return std::make_unique<skyhop_test::FakeMp4Sink>(rec); });
    std::unique_ptr<skyhop_test::SyncFolderFault> syncFault;
    std::error_code ec;
    fs::remove_all(tmp.path() / "Album", ec);
    if (c.albumFull) std::ofstream(tmp.path() / "Album") << "not a folder";

    ASSERT_TRUE(pressRecord());
    ASSERT_EQ(mvc->recVideoFlag.load(), c.started);
    if (c.started) {
      if (c.folderNotSynced)
        syncFault = std::make_unique<skyhop_test::SyncFolderFault>(fs::path(mvc->videoFileName).parent_path(), EIO);
      feedFrames(c.frames);
      if (!c.endsByItself) {
        drv->pumpFor(20);
        ASSERT_TRUE(mvc->recVideoFlag.load()) << "the recording goes on";
        ASSERT_TRUE(pressRecord());
      }
    }
    // Idle, the album work done and its outcome delivered.
    ASSERT_TRUE(drv->pumpUntil(
        [&] { return recordingIdleOnScreen() && !alerts().empty() && platform::GlobalQueue::pending() == 0; }, 10000));
    drv->pumpFor(20);
    auto shown = alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->title(), c.title);
    EXPECT_EQ(shown[0]->message(), c.message);
    EXPECT_EQ(shown[0]->numberOfButtons(), 1);
    shown[0]->dismissWithClickedButtonIndex(0);
    EXPECT_EQ(albumVideos().size(), c.albumEntries);
    if (rec->failSample > 0) {
      EXPECT_EQ(rec->samples.size(), size_t(rec->failSample - 1)) << "what was written stays";
    }
    if (c.folderNotSynced) {
      EXPECT_TRUE(fs::exists(mvc->videoFileName)) << "the recording stays under its name";
      const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(mvc->videoFileName);
      EXPECT_TRUE(mp4.ok && !mp4.packets.empty() && !mp4.hasMovieExtends) << "the recording is finished";
    }
    fs::remove(tmp.path() / "Album", ec);
    fake->recorder.reset();
  }
}

// A recording stopped before a picture reached its file (Record pressed twice at once, or stopped
// while only the pictures before the first key frame came, which the recorder drops) leaves no
// file, and an alert says that nothing was recorded, whichever way it is stopped; the quit's alert
// is never drawn, but its line is written. One that holds pictures is kept without an alert.
TEST_F(FlightScreen, ARecordingStoppedBeforeItHoldsAPictureSaysNothingWasRecorded) {
  enum class Stop { Record, ModuleKey, Return, Gallery, Quit };
  struct Case {
    const char* what;
    Stop stop;
    int framesBeforeKey;  // P frames without a sequence set: dropped
    bool parameterSets;   // then a key frame's sequence and picture sets without its slice
    int pictures;         // then a key frame and P frames
  };
  const Case cases[] = {
      {"Record twice at once", Stop::Record, 0, false, 0},
      {"Record before the first key frame", Stop::Record, 8, false, 0},
      {"Record after the parameter sets, before their picture", Stop::Record, 3, true, 0},
      {"the module's key at once", Stop::ModuleKey, 0, false, 0},
      {"the module's key before the first key frame", Stop::ModuleKey, 8, false, 0},
      {"Return at once", Stop::Return, 0, false, 0},
      {"Return before the first key frame", Stop::Return, 8, false, 0},
      {"Gallery at once", Stop::Gallery, 0, false, 0},
      {"Gallery before the first key frame", Stop::Gallery, 8, false, 0},
      {"the quit at once", Stop::Quit, 0, false, 0},
      {"the quit before the first key frame", Stop::Quit, 8, false, 0},
      {"Record with pictures", Stop::Record, 8, false, 6},
      {"the module's key with pictures", Stop::ModuleKey, 0, false, 6},
      {"Return with pictures", Stop::Return, 0, false, 6},
      {"Gallery with pictures", Stop::Gallery, 0, false, 6},
      {"the quit with pictures", Stop::Quit, 0, false, 6},
  };
  const std::string nothingLine = "shown: Nothing recorded: No picture reached the recording before it stopped";
  const fs::path videos = platform::Paths::documents() / "Video";
  auto filesLeft = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(videos, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) out.push_back(it->path());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(LayoutClass::ThreeAndHalfInch);
    std::error_code ec;
    fs::remove_all(videos, ec);
    fs::remove_all(tmp.path() / "Album", ec);
    enter();
    mvc->g_connect = skyhop::kConnectFirstFamily;
    fake->recorder = std::make_unique<skyhop::Mp4Recorder>();
    skyhop_test::LogLines log;

    ASSERT_TRUE(pressRecord());
    ASSERT_TRUE(mvc->recVideoFlag.load());
    for (int k = 0; k < c.framesBeforeKey; ++k) {
      const skyhop_test::Bytes p = skyhop_test::MakeSlice(false, 2, static_cast<uint32_t>(k + 1) & 15);
      mvc->DidFrameData47(p.data(), static_cast<int>(p.size()));
    }
    if (c.parameterSets) {
      const skyhop_test::Bytes sets = skyhop_test::Concat(
          {skyhop_test::MakeSps(skyhop_test::SpsFields{}), skyhop_test::Bytes{0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}});
      mvc->DidFrameData47(sets.data(), static_cast<int>(sets.size()));
    }
    if (c.pictures > 0) feedFrames(c.pictures);
    switch (c.stop) {
      case Stop::Record:
        ASSERT_TRUE(pressRecord());
        break;
      case Stop::ModuleKey:
        mvc->DidRecordFromDevice(4);
        break;
      case Stop::Return:
        mvc->TouchUpInside_Return(nullptr);
        break;
      case Stop::Gallery:
        mvc->TouchUpInside_Gallery(nullptr);
        break;
      case Stop::Quit:
        mvc->applicationWillTerminate();
        break;
    }
    if (c.stop == Stop::Quit) {
      EXPECT_FALSE(mvc->recVideoFlag.load()) << "the quit closes the recording before it returns";
      mvc->record_finished = true;  // kept by the quit for good; lets the waits below end
    }
    ASSERT_TRUE(drv->pumpUntil(
        [&] { return mvc->record_finished.load() && !mvc->recVideoFlag.load() && platform::GlobalQueue::pending() == 0; },
        10000));
    ASSERT_TRUE(pumpQueued());
    drv->pumpFor(20);

    const bool nothing = c.pictures == 0;
    EXPECT_EQ(log.Count(nothingLine), nothing ? 1 : 0);
    EXPECT_EQ(log.Count("shown: Record"), 0) << "no other recording alert";
    if (c.stop != Stop::Quit) {
      const auto shown = alerts();
      ASSERT_EQ(shown.size(), nothing ? 1u : 0u);
      if (nothing) {
        EXPECT_EQ(shown[0]->title(), "Nothing recorded");
        EXPECT_EQ(shown[0]->message(), "No picture reached the recording before it stopped");
        EXPECT_EQ(shown[0]->numberOfButtons(), 1);
        shown[0]->dismissWithClickedButtonIndex(0);
      }
    }
    const std::vector<fs::path> files = filesLeft();
    if (nothing) {
      EXPECT_TRUE(files.empty()) << "left: " << (files.empty() ? "" : files[0].string());
    } else {
      ASSERT_EQ(files.size(), 1u);
      EXPECT_EQ(files[0].extension(), ".mp4");
      EXPECT_EQ(skyhop_test::ReadMp4(files[0].string()).packets.size(), static_cast<size_t>(c.pictures));
    }
  }
}

// The frame k of a stream of 25-frame groups: an IDR picture, then P pictures, or P pictures each
// followed by the two B pictures shown before it (order-count type 0); its display position.
skyhop_test::Bytes StreamFrame(int k, bool bPictures, int* shown) {
  const skyhop_test::Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  const int gop = k / 25, at = k % 25;
  if (at == 0) {
    *shown = k;
    return skyhop_test::Concat({skyhop_test::MakeSps(skyhop_test::SpsFields{}), pps,
                                skyhop_test::MakeSlice(true, 3, 0, 0, uint32_t(gop) & 1)});
  }
  if (!bPictures) {
    *shown = k;
    return skyhop_test::MakeSlice(false, 2, static_cast<uint32_t>(at) & 15);
  }
  // In each group of three after the IDR picture: P at +3, then B at +1 and +2.
  const int group = (at - 1) / 3, place = (at - 1) % 3;
  const int within = 3 * group + (place == 0 ? 3 : place);
  *shown = gop * 25 + within;
  const uint32_t frameNum = uint32_t(group + 1 + (place == 0 ? 0 : 1)) & 15;
  return skyhop_test::MakeSlice(false, place == 0 ? 2 : 0, frameNum, uint32_t(2 * within) & 15, 0, 0, place == 0 ? 5 : 6);
}

// The recording timer and the file follow the frames' own time stamps, whatever rate the module
// streams at and whatever rate the recording was opened with (the first family's estimate, the
// second family's rule by picture width), also when the stamps of a stream with B pictures are
// presentation times (they step back at every B picture); frames without stamps keep the frame
// clock.
TEST_F(FlightScreen, TheRecordingTimerAndTheFileFollowTheFramesTimeStamps) {
  enum class Stamps { None, Microseconds, Milliseconds, Shown };
  struct Case {
    const char* what;
    int32_t connect;
    Stamps stamps;
    uint64_t stepUs;
    int frames;
    double openFps;
    const char* timer;
    double seconds;  // the file plays
  };
  const Case cases[] = {
      {"first family at 60 fps, estimated 25", skyhop::kConnectFirstFamily, Stamps::Microseconds, 16667, 601, 25,
       "00:10", 10.0},
      {"second family 640 wide at 25 fps", skyhop::kConnectSecondFamily, Stamps::Milliseconds, 40000, 185, 15,
       "00:07", 7.4},
      {"first family without stamps", skyhop::kConnectFirstFamily, Stamps::None, 0, 45, 15, "00:03", 3.0},
      {"first family, B pictures stamped in display order at 25 fps", skyhop::kConnectFirstFamily, Stamps::Shown,
       40000, 185, 25, "00:07", 7.4},
  };
  const fs::path videos = platform::Paths::documents() / "Video";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(LayoutClass::ThreeAndHalfInch);
    std::error_code ec;
    fs::remove_all(videos, ec);
    enter();
    mvc->g_connect = c.connect;
    fake->frameRate = c.connect == skyhop::kConnectFirstFamily ? int(c.openFps) : 25;
    fake->width = 640;
    fake->recorder = std::make_unique<skyhop::Mp4Recorder>();
    ASSERT_TRUE(pressRecord());
    ASSERT_TRUE(mvc->recVideoFlag.load());
    EXPECT_EQ(fake->openFps, c.openFps);
    for (int k = 0; k < c.frames; ++k) {
      int shown = k;
      skyhop_test::Bytes f = StreamFrame(k, c.stamps == Stamps::Shown, &shown);
      const uint64_t us = 2000000000 + uint64_t(shown) * c.stepUs;
      if (c.stamps == Stamps::None) {
        mvc->DidFrameData47(f.data(), static_cast<int>(f.size()));
      } else if (c.stamps != Stamps::Milliseconds) {
        mvc->DidStampedFrameData47(f.data(), static_cast<int>(f.size()), us);
      } else {
        mvc->DidStampedFrameData58(f.data(), static_cast<int>(f.size()), us / 1000);
      }
    }
    ASSERT_TRUE(drv->pumpUntil([&] { return pumpQueued() && mvc->topView->lblRecordTime->text() == c.timer; }, 10000))
        << mvc->topView->lblRecordTime->text();
    ASSERT_TRUE(pressRecord());
    ASSERT_FALSE(mvc->recVideoFlag.load());
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(videos, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) files.push_back(it->path());
    ASSERT_EQ(files.size(), 1u);
    const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(files[0].string());
    ASSERT_EQ(mp4.packets.size(), static_cast<size_t>(c.frames));
    EXPECT_NEAR(skyhop_test::ProbeSeconds(files[0].string()), c.seconds, c.seconds * 0.05);
  }
}

// A recording's stop is taken up once the record step that runs when it comes has ended; the stop
// of a recording that has ended stops no later one.
TEST_F(FlightScreen, AFailedRecordingStopsAfterTheStepInProgressAndOnlyItself) {
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  fake->failAtOnce = true;
  fake->stopSeen = [&] { return mvc->stopAfterStep->load() != 0; };
  ASSERT_TRUE(drv->press(mvc->topView->btnVideo.get()));
  ASSERT_TRUE(drv->pumpUntil([&] { return fake->count(fake->closes) == 1 && recordingIdleOnScreen(); }, 10000))
      << "the stop that came while the step opened the recording was lost";
  EXPECT_EQ(fake->count(fake->opens), 1);

  fake->failAtOnce = false;
  ASSERT_TRUE(pressRecord());
  ASSERT_TRUE(mvc->recVideoFlag.load());
  ASSERT_EQ(fake->listeners.size(), 2u);
  fake->listeners[0]();  // late, from the first recording
  ASSERT_TRUE(pumpQueued()) << "the late stop was not taken up";
  expectRecordingGoesOn(1);
  fake->listeners[1]();
  ASSERT_TRUE(drv->pumpUntil([&] { return fake->count(fake->closes) == 2 && recordingIdleOnScreen(); }, 10000));
}

// The stop of an ended recording that finds its serial current, and then finds the guard free
// only once the next recording has been opened (the main thread stalled for a whole record step),
// closes nothing and leaves nothing pending.
TEST_F(FlightScreen, AStaleStopThatLosesTheRaceWithTheNextOpenStopsNothing) {
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  ASSERT_TRUE(pressRecord());
  ASSERT_TRUE(pressRecord());
  ASSERT_EQ(fake->count(fake->closes), 1);
  ASSERT_TRUE(recordingIdleOnScreen());
  int stalls = 0;
  mvc->stopCheckedHookForTests = [&] {
    if (stalls++ > 0) return;
    // The next recording's whole step runs while the stale stop is between its two checks.
    mvc->TouchUpInside_RecordVideo(nullptr);
    ASSERT_TRUE(skyhop_test::waitFor([&] { return mvc->record_finished.load() && mvc->recVideoFlag.load(); }));
  };
  ASSERT_EQ(fake->listeners.size(), 1u);
  fake->listeners[0]();  // late, from the first recording
  ASSERT_TRUE(pumpQueued()) << "the late stop was not taken up";
  ASSERT_EQ(stalls, 1);
  ASSERT_EQ(fake->count(fake->opens), 2);
  expectRecordingGoesOn(1);
  mvc->stopCheckedHookForTests = nullptr;
  // The recording it spared is ended by its own stop.
  ASSERT_EQ(fake->listeners.size(), 2u);
  fake->listeners[1]();
  ASSERT_TRUE(drv->pumpUntil([&] { return fake->count(fake->closes) == 2 && recordingIdleOnScreen(); }, 10000));
}

// The finisher gives the recording the next free name when its own was taken: the album entry is
// that file, not the one that held the name.
TEST_F(FlightScreen, TheAlbumGetsTheRecordingUnderTheNameItWasGiven) {
  enter();
  mvc->g_connect = skyhop::kConnectFirstFamily;
  fake->recorder = std::make_unique<skyhop::Mp4Recorder>();
  ASSERT_TRUE(pressRecord());
  ASSERT_TRUE(mvc->recVideoFlag.load());
  const fs::path taken = mvc->videoFileName;
  std::ofstream(taken, std::ios::binary) << "an older file under the same name";
  feedFrames(20);
  ASSERT_TRUE(pressRecord());
  ASSERT_TRUE(drv->pumpUntil([&] { return recordingIdleOnScreen() && !albumVideos().empty(); }, 10000));
  drv->pumpFor(50);
  const fs::path placed = taken.parent_path() / (taken.stem().string() + "_01.mp4");
  ASSERT_TRUE(fs::exists(placed));
  const auto album = albumVideos();
  ASSERT_EQ(album.size(), 1u);
  EXPECT_EQ(album[0].filename(), placed.filename());
  EXPECT_EQ(skyhop_test::ReadFile(album[0].string()), skyhop_test::ReadFile(placed.string()));
  EXPECT_TRUE(alerts().empty());
}

TEST_F(FlightScreen, EnterWithoutAutosaveStartsAtZeroTrims) {
  skyhop::g_trimSave = 0;
  skyhop::g_aileronTrim = 20;
  mvc->SetAileronTrimValue(20);
  enter();
  EXPECT_EQ(mvc->GetAileronTrimValue(), 0);
  EXPECT_EQ(skyhop::g_aileronTrim.load(), 0);
  mvc->TouchUpInside_Return(nullptr);
  skyhop::g_trimSave = 1;
  skyhop::g_elevatorTrim = 10;
  enter();
  EXPECT_EQ(mvc->GetElevatorTrimValue(), 10);
  mvc->DidKeySnap47();  // no module
  mvc->TouchUpInside_Return(nullptr);
  mvc->g_connect = skyhop::kConnectFirstFamily;
  mvc->DidKeyRecord47();  // ignored outside the flight screen
  EXPECT_TRUE(mvc->record_finished.load());
  EXPECT_EQ(fake->count(fake->opens), 0);
}
