// The flight screen flown with a simulated first-family module on loopback, through the main
// controller's own wiring and the device SDK's process-wide manager (this binary is its own
// process).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DEV_Net_SDK/SdkSettings.h"
#include "app/Endpoints.h"
#include "app/KZ47Control.h"
#include "app/KZ58Control.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/Mp4Recorder.h"
#include "app/NoControlNotice.h"
#include "app/NoVideoNotice.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "camlink/iCamera.h"
#include "platform/ImageFile.h"
#include "platform/Jpeg.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/SystemSound.h"
#include "platform/UserDefaults.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/H264Clip.h"
#include "tests/app/ScreenFixture.h"
#include "tests/app/FirstFamilySdk.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LogLines.h"
#include "tests/support/FreePort.h"
#include "tools/modsim/first/FirstFamilyMedia.h"
#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

using skyhop_test::KeyOf;

using Clock = std::chrono::steady_clock;
using skyhop::MainViewController;

constexpr const char* kPrimaryKey = "9517538642086420";
constexpr const char* kFallbackKey = "907talvoruns5081";
// The frame with control on, sticks untouched, left-hand mode: throttle at the bottom.
const std::vector<uint8_t> kRestingFrame = {0x66, 0x80, 0x80, 0x00, 0x80, 0x00, 0x80, 0x99};
// The log lines of the no-video notice and of its end.
constexpr const char* kNoVideoShown = "shown: No video: No new picture from the module";
constexpr const char* kNoVideoEnded = "shown: No video: ended";
// The no-control notice's line.
constexpr const char* kNoControlShown = "shown: No control: The sticks do not reach the module";

size_t FilesIn(const std::filesystem::path& dir) {
  if (!std::filesystem::is_directory(dir)) return 0;
  size_t n = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

std::vector<std::filesystem::path> FilesNamed(const std::filesystem::path& dir, const std::string& ext) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::is_directory(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ext) out.push_back(e.path());
  return out;
}

// The modsim program of this build (next to the test binaries' folder).
std::filesystem::path ModsimBinary() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return self.parent_path().parent_path().parent_path() / "tools" / "modsim" / "modsim";
}

using skyhop_test::FreePort;

// The exchanges of the first family's manage step after the login (a Dev62 module).
bool IsUserList(const modsim::WirePacket& q) { return q.cls == 1 && q.sub == 5; }
bool IsSerialOpen(const modsim::WirePacket& q) { return q.cls == 14 && q.sub == 15; }
bool IsLiveView(const modsim::WirePacket& q) { return q.cls == 4 && q.sub == 1; }
bool IsKeyFrame(const modsim::WirePacket& q) { return q.cls == 2 && q.sub == 47; }
bool IsSettingsRead(const modsim::WirePacket& q) { return q.cls == 3 && q.sub == 35; }

// Sleeps in small steps until cond() or `ms` have passed.
void WaitUntil(const std::function<bool()>& cond, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

class FirstFamilyFlight : public skyhop_test::ScreenFixture {
 protected:
  static void SetUpTestSuite() { skyhop_test::UseQuickFirstFamilySdk(500, 1000); }

  void SetUp() override {
    ScreenFixture::SetUp();
    skyhop::g_appActive = 1;
    skyhop::endpoints().secondFamilyHost = "127.0.0.254";
    skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, 1500, 1500, 1000};
    platform::Device::configure(platform::LayoutClass::ThreeAndHalfInch);
  }

  void TearDown() override {
    if (mvc) {
      drv->pumpUntil([&] { return mvc->snap_finished.load() && mvc->record_finished.load(); }, 10000);
      win->setRootViewController(nullptr);
    }
    nav.reset();
    mvc.reset();
    skyhop::CloseTcpSocket();
    second.reset();
    module.reset();
    media.reset();
    ScreenFixture::TearDown();
  }

  // A Dev62 module on `host` that understands only the account whose key it has, streaming the
  // 320x240 clip (50 frames, 40 ms a frame) `loops` times (-1: in a loop) and answering snapshots
  // with a small JPEG.
  void StartModule(const std::string& host, const char* key = kPrimaryKey, int loops = -1) {
    modsim::FirstFamilyMedia::Options mo = skyhop_test::ClipMediaOptions(host, KeyOf(key), loops);
    ASSERT_FALSE(mo.frames.empty());
    media = std::make_unique<modsim::FirstFamilyMedia>(std::move(mo));
    modsim::FirstFamilyModule::Options o;
    o.host = host;
    o.key = KeyOf(key);
    modsim::FirstFamilyMedia* m = media.get();
    o.handler = [m, this](int fd, std::mutex& lock, const modsim::WirePacket& q, const std::atomic<bool>& stop) {
      if (beforeAnswer) beforeAnswer(q);
      return m->Handle(fd, lock, q, stop);
    };
    module = std::make_unique<modsim::FirstFamilyModule>(o);
    ASSERT_TRUE(module->Start());
    skyhop::endpoints().firstFamilyHost = host;
    skyhop::endpoints().firstFamilyPort = module->port();
  }

  // Runs on the module's connection thread before each request is answered (set before
  // StartModule); it may hold the answer.
  std::function<void(const modsim::WirePacket&)> beforeAnswer;

  void StartSecondFamily(const std::string& host) {
    modsim::SecondModule::Options o;
    o.host = host;
    o.clip = skyhop_test::clipUnits("640x360");
    second = std::make_unique<modsim::SecondModule>(std::move(o));
    ASSERT_TRUE(second->start());
    skyhop::endpoints().secondFamilyHost = host;
    skyhop::endpoints().secondFamilyStreamPort = second->streamPort();
    skyhop::endpoints().secondFamilyCommandPort = second->commandPort();
  }

  // The program's main controller in the window, as the application delegate makes it.
  void Launch() {
    mvc = launchMain(&nav);
    ASSERT_NE(kz47(), nullptr);
    devnet::sdkSettings().heartbeatIntervalMs = 30;  // the controller asks for 1000 ms
  }

  skyhop::KZ47Control* kz47() { return mvc->kz47Control.get(); }

  // The launched controller's no-video notice, shown after 500 ms without a picture.
  skyhop::NoVideoNotice& QuickNoVideoNotice() {
    mvc->noVideoNotice->noPictureMs = 500;
    return *mvc->noVideoNotice;
  }

  bool PumpUntil(const std::function<bool()>& cond, int ms = 20000) { return drv->pumpUntil(cond, ms); }

  // Enter, then the first family logged in with its live video and serial channel open.
  void EnterAndFly() {
    ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
    ASSERT_TRUE(PumpUntil([&] { return mvc->g_connect.load() == skyhop::kConnectFirstFamily; }));
    ASSERT_TRUE(PumpUntil([&] {
      const platform::ImagePtr img = mvc->imgPlayerView->image();
      return img != nullptr && img->width() == 320 && kz47()->serialOpen();
    }));
    EXPECT_EQ(mvc->imgPlayerView->image()->height(), 240);
  }

  size_t SerialCount() { return media->SerialReceived().size(); }

  // Pumps until no serial datagram has come for `quietMs`; the count then.
  size_t SerialQuiet(int quietMs = 300) {
    size_t n = SerialCount();
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      drv->pumpFor(quietMs);
      const size_t now = SerialCount();
      if (now == n) return n;
      n = now;
    }
    return n;
  }

  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
  std::unique_ptr<modsim::FirstFamilyMedia> media;
  std::unique_ptr<modsim::FirstFamilyModule> module;
  std::unique_ptr<modsim::SecondModule> second;
};

TEST_F(FirstFamilyFlight, EnterFlyPhotoFlipKeysRecordAndReturn) {
  StartModule("127.0.0.101");
  Launch();
  EnterAndFly();
  EXPECT_EQ(skyhop::g_permission.load(), 0);

  // Control off after Enter: the command thread builds frames but none leaves.
  ASSERT_TRUE(kz47()->cmdThreadRunning());
  drv->pumpFor(400);
  EXPECT_EQ(SerialCount(), 0u);

  // Control on: the resting frame every 50 ms.
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  ASSERT_TRUE(media->WaitForSerial(2, 10000));
  const size_t first = SerialCount();
  const auto start = Clock::now();
  ASSERT_TRUE(PumpUntil([&] { return SerialCount() >= first + 6; }, 10000));
  // The sixth frame after the last one counted is due six periods after it; counted from before
  // the next one came (which may have come up to a period late), more than four periods pass.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(4 * 50));
  for (const auto& d : media->SerialReceived()) ASSERT_EQ(d, kRestingFrame);

  // Control off again: the frames stop.
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  const size_t stopped = SerialQuiet();
  drv->pumpFor(300);
  EXPECT_EQ(SerialCount(), stopped);

  // Photo: the device snapshot lands in Documents/Image and in the album, with the shutter.
  ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));
  ASSERT_TRUE(PumpUntil([&] { return mvc->snap_finished.load() && FilesIn(platform::Paths::album()) == 1; }));
  EXPECT_EQ(media->SnapshotsServed(), 1);
  ASSERT_FALSE(platform::playedSystemSounds().empty());
  EXPECT_EQ(platform::playedSystemSounds().back(), 1108u);
  const auto photos = FilesNamed(platform::Paths::documents() / "Image", ".jpg");
  ASSERT_EQ(photos.size(), 1u);
  const platform::ImagePtr photo = platform::imageWithContentsOfFile(photos[0].string());
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->width(), 1100);  // the module's 64x48 picture, redrawn
  EXPECT_EQ(photo->height(), 880);

  // Flip: the mirror request with mode 3 (a Dev62 module has no configuration save).
  ASSERT_TRUE(drv->press(mvc->topView->btnFlipScreen.get()));
  ASSERT_TRUE(module->WaitForRequests(12, 3, 1, 10000));
  bool mirrored = false;
  for (const auto& r : module->Requests())
    mirrored = mirrored || (r.packet.cls == 12 && r.packet.sub == 3 && r.packet.payload == std::vector<uint8_t>{3});
  EXPECT_TRUE(mirrored);

  // The module's snapshot key takes another photo.
  ASSERT_TRUE(module->PushNotify(83, 0, {1}));
  ASSERT_TRUE(PumpUntil([&] { return mvc->snap_finished.load() && FilesIn(platform::Paths::album()) == 2; }));
  EXPECT_EQ(media->SnapshotsServed(), 2);

  // The record key records the live stream at the live estimate (frames 40 ms apart: 25).
  ASSERT_TRUE(module->PushNotify(83, 0, {2}));
  ASSERT_TRUE(PumpUntil([&] { return mvc->recVideoFlag.load() && mvc->recFrameCnt.load() >= 60; }));
  EXPECT_EQ(mvc->save_framerate.load(), 25);
  ASSERT_TRUE(module->PushNotify(83, 0, {2}));
  ASSERT_TRUE(PumpUntil([&] {
    return !mvc->recVideoFlag.load() && mvc->record_finished.load() &&
           !FilesNamed(platform::Paths::album(), ".mp4").empty();
  }));
  const auto videos = FilesNamed(platform::Paths::documents() / "Video", ".mp4");
  ASSERT_EQ(videos.size(), 1u);
  const skyhop_test::Mp4Contents mp4 = skyhop_test::ReadMp4(videos[0].string());
  ASSERT_TRUE(mp4.ok);
  EXPECT_EQ(mp4.width, 320);
  // From the first key frame on (one a second in the clip).
  ASSERT_GE(mp4.packets.size(), 5u);
  EXPECT_TRUE(mp4.packets[0].key);

  // Return logs the module out; nothing more reaches its serial port.
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  ASSERT_TRUE(PumpUntil([&] { return SerialCount() > stopped + 2; }, 10000));
  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  EXPECT_EQ(mvc->g_connect.load(), skyhop::kConnectNone);
  ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn() && !kz47()->cmdThreadRunning(); }));
  EXPECT_FALSE(kz47()->playing());
  EXPECT_FALSE(kz47()->serialOpen());
  const size_t afterReturn = SerialQuiet();
  drv->pumpFor(600);  // several login periods: the logo screen logs nobody in
  EXPECT_EQ(SerialCount(), afterReturn);
  EXPECT_FALSE(kz47()->loggedIn());
}

TEST_F(FirstFamilyFlight, PrimaryAccountFirstThenTheFallbackWithThePermissionStored) {
  struct Case {
    const char* host;
    const char* key;
    int permissionBefore, permissionAfter;
  };
  const Case cases[] = {
      {"127.0.0.102", kPrimaryKey, 1, 0},   // primary accepted: no drawn path
      {"127.0.0.103", kFallbackKey, 0, 1},  // primary refused, fallback accepted: drawn path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    StartModule(c.host, c.key);
    platform::UserDefaults::standard().setInteger(c.permissionBefore, skyhop::kPermissionFlagKey);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Launch();
    ASSERT_EQ(skyhop::g_permission.load(), c.permissionBefore);
    EnterAndFly();
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Neither password nor key ever reaches a log.
    for (const char* secret : {"pqtvm37", kPrimaryKey, kFallbackKey})
      EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_NE(out.find("OnStartRealPlay"), std::string::npos);
    EXPECT_EQ(skyhop::g_permission.load(), c.permissionAfter);
    platform::UserDefaults::reopenStandardForTests();
    EXPECT_EQ(platform::UserDefaults::standard().integerForKey(skyhop::kPermissionFlagKey), c.permissionAfter);
    size_t fallback = 0;
    for (const auto& r : module->Requests()) fallback += r.packet.user == "talvoguard";
    EXPECT_EQ(fallback > 0, c.key == kFallbackKey);
    ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
    ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn(); }));
    win->setRootViewController(nullptr);
    nav.reset();
    mvc.reset();
    module.reset();
    media.reset();
  }
}

TEST_F(FirstFamilyFlight, ALostDeviceIsTornDownAndFlownAgainWhenItComesBack) {
  enum class Loss { HeartbeatSilent, Offline };
  struct Case {
    const char* host;
    Loss loss;
  };
  const Case cases[] = {{"127.0.0.104", Loss::HeartbeatSilent}, {"127.0.0.105", Loss::Offline}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    StartModule(c.host);
    Launch();
    skyhop::NoVideoNotice& notice = QuickNoVideoNotice();
    skyhop_test::LogLines log;
    EnterAndFly();
    ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
    ASSERT_TRUE(PumpUntil([&] { return SerialCount() >= 3 && !notice.showing(); }));
    log.Clear();

    if (c.loss == Loss::HeartbeatSilent)
      module->SetHeartbeatSilent(true);
    else
      module->SetOffline(true);
    ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn() && !kz47()->serialOpen() && !kz47()->playing(); }));
    // The family stays the one in use; nothing reaches the serial port meanwhile.
    EXPECT_EQ(mvc->g_connect.load(), skyhop::kConnectFirstFamily);
    const size_t lost = SerialQuiet();
    // Offline, the picture left on screen is marked as not live, and the sticks as reaching
    // nothing. (A module that only stops answering keep-alives goes on sending its video, and is
    // logged in again at once: its frames stop only for a moment.)
    const bool videoLost = c.loss == Loss::Offline;
    if (videoLost) {
      ASSERT_TRUE(PumpUntil([&] { return notice.showing() && mvc->noControlNotice->showing(); }));
      EXPECT_EQ(log.Count(kNoVideoShown), 1);
      EXPECT_EQ(log.Count(kNoControlShown), 1);
    }

    if (c.loss == Loss::HeartbeatSilent)
      module->SetHeartbeatSilent(false);
    else
      module->SetOffline(false);
    ASSERT_TRUE(PumpUntil([&] { return kz47()->loggedIn() && kz47()->serialOpen() && SerialCount() >= lost + 3; }));
    EXPECT_TRUE(kz47()->playing());
    ASSERT_TRUE(PumpUntil([&] { return !mvc->noControlNotice->showing(); }));
    // Its pictures come back and take the notice away.
    if (videoLost) {
      ASSERT_TRUE(PumpUntil([&] { return !notice.showing(); }));
      EXPECT_EQ(log.Count(kNoVideoEnded), 1);
    }

    ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
    ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn() && !kz47()->cmdThreadRunning(); }));
    win->setRootViewController(nullptr);
    nav.reset();
    mvc.reset();
    module.reset();
    media.reset();
  }
}

TEST_F(FirstFamilyFlight, AStreamThatStopsGetsTheNoVideoNoticeWhileTheSerialFramesGoOn) {
  StartModule("127.0.0.112", kPrimaryKey, 1);  // the clip once: two seconds of pictures
  Launch();
  skyhop::NoVideoNotice& notice = QuickNoVideoNotice();
  skyhop_test::LogLines log;
  EnterAndFly();
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  ASSERT_TRUE(PumpUntil([&] { return media->FramesSent() == 50 && notice.showing(); }));
  EXPECT_TRUE(log.Has(kNoVideoShown));
  const uint64_t mark = media->SerialCount();
  ASSERT_TRUE(PumpUntil([&] { return media->SerialCount() >= mark + 3 || !notice.showing(); }));
  EXPECT_GE(media->SerialCount(), mark + 3);
  EXPECT_TRUE(notice.showing());
  EXPECT_TRUE(kz47()->loggedIn());

  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  EXPECT_FALSE(notice.showing());
  ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn() && !kz47()->cmdThreadRunning(); }));
}

// Over a slow link (every exchange after the login answered 300 ms late), with Control on from the
// start: the serial channel opens right after the user list, before the live view's key frame and
// the serial port's settings are asked, and the first control frame reaches the module before
// either is answered (the module holds those answers until a frame came, at most 3 s). Until a
// frame leaves (the module holds the channel's opening until the notice shows), the flight screen
// says so.
TEST_F(FirstFamilyFlight, OverASlowLinkTheFirstControlFrameComesBeforeTheOtherExchangesAreAnswered) {
  devnet::SdkSettings& sdk = devnet::sdkSettings();
  const int replyMs = sdk.replyTimeoutMs.load();
  sdk.replyTimeoutMs = 20000;  // an answer held here is late, not lost
  struct Restore {
    devnet::SdkSettings& sdk;
    int replyMs;
    ~Restore() { sdk.replyTimeoutMs = replyMs; }
  } restore{sdk, replyMs};

  // What the module answers late, and what it saw; shared with its connection threads, which may
  // outlive this function's frame on a failed assertion until the fixture stops the module.
  struct Exchanges {
    std::atomic<bool> openSerial{false};
    std::atomic<int> keyFrameAnswers{0}, settingsAnswers{0}, answersBeforeAFrame{0};
  };
  auto seen = std::make_shared<Exchanges>();
  beforeAnswer = [seen, this](const modsim::WirePacket& q) {
    if (!(IsUserList(q) || IsSerialOpen(q) || IsLiveView(q) || IsKeyFrame(q) || IsSettingsRead(q))) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (IsSerialOpen(q)) WaitUntil([&] { return seen->openSerial.load(); }, 10000);
    if (IsKeyFrame(q) || IsSettingsRead(q)) {
      WaitUntil([&] { return media->SerialCount() > 0; }, 3000);
      if (media->SerialCount() == 0) ++seen->answersBeforeAFrame;
      ++(IsKeyFrame(q) ? seen->keyFrameAnswers : seen->settingsAnswers);
    }
  };
  StartModule("127.0.0.113");
  Launch();
  skyhop_test::LogLines log;
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
  skyhop::NoControlNotice& notice = *mvc->noControlNotice;
  ASSERT_TRUE(PumpUntil([&] { return notice.showing(); }));
  EXPECT_TRUE(log.Has(kNoControlShown));
  EXPECT_EQ(SerialCount(), 0u);

  seen->openSerial = true;
  ASSERT_TRUE(PumpUntil([&] { return SerialCount() > 0 && !notice.showing(); }));
  EXPECT_EQ(log.Count("shown: No control: ended"), 1);
  ASSERT_TRUE(PumpUntil([&] {
    const platform::ImagePtr img = mvc->imgPlayerView->image();
    return seen->keyFrameAnswers.load() > 0 && seen->settingsAnswers.load() > 0 && img != nullptr &&
           img->width() == 320;
  }));
  EXPECT_EQ(seen->answersBeforeAFrame.load(), 0) << "a key frame or settings answer came before any control frame";

  // The order the module saw the requests in.
  const std::vector<modsim::RequestRecord> requests = module->Requests();
  auto first = [&](const std::function<bool(const modsim::WirePacket&)>& which) {
    for (size_t i = 0; i < requests.size(); ++i)
      if (which(requests[i].packet)) return static_cast<long>(i);
    return -1L;
  };
  const long list = first(IsUserList), open = first(IsSerialOpen), live = first(IsLiveView),
             key = first(IsKeyFrame), settings = first(IsSettingsRead);
  ASSERT_GE(list, 0);
  EXPECT_LT(list, open);
  EXPECT_LT(open, live);
  EXPECT_LT(open, key);
  EXPECT_LT(open, settings);
  EXPECT_EQ(module->CountRequests(3, 35), 1u) << "the settings are read once";

  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn() && !kz47()->cmdThreadRunning(); }));
}

TEST_F(FirstFamilyFlight, WithBothFamiliesPresentTheFirstToAnswerIsFlownAndTheOtherStopped) {
  // Both on loopback from the start: the second family connects on the first pass, while the
  // first family's login waits 501 ms after start-up.
  StartModule("127.0.0.106");
  StartSecondFamily("127.0.0.107");
  Launch();
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(PumpUntil([&] { return mvc->g_connect.load() != skyhop::kConnectNone; }));
  const int32_t winner = mvc->g_connect.load();
  ASSERT_TRUE(PumpUntil([&] { return mvc->imgPlayerView->image() != nullptr; }));
  drv->pumpFor(1500);
  EXPECT_EQ(mvc->g_connect.load(), winner);
  if (winner == skyhop::kConnectSecondFamily) {
    EXPECT_FALSE(kz47()->loggedIn());
    EXPECT_FALSE(kz47()->serialOpen());
    EXPECT_EQ(mvc->imgPlayerView->image()->width(), 640);
  } else {
    EXPECT_FALSE(mvc->kz58Control->streamThreadRunning());
    EXPECT_EQ(mvc->imgPlayerView->image()->width(), 320);
  }
  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  drv->pumpFor(300);

  // The second family appears only once the first is flown (its stream thread may still be
  // trying and reach it once before the next pass stops it): the first stays in use.
  ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn() && !mvc->kz58Control->streamThreadRunning(); }));
  skyhop::CloseTcpSocket();
  second.reset();
  skyhop::endpoints().secondFamilyHost = "127.0.0.254";
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  // The pass that found the first family stops the second family's try; its endpoints change
  // only once that thread has ended.
  ASSERT_TRUE(PumpUntil([&] {
    return mvc->g_connect.load() == skyhop::kConnectFirstFamily && kz47()->playing() &&
           !mvc->kz58Control->streamThreadRunning();
  }));
  StartSecondFamily("127.0.0.108");
  drv->pumpFor(1500);
  EXPECT_EQ(mvc->g_connect.load(), skyhop::kConnectFirstFamily);
  EXPECT_FALSE(mvc->kz58Control->streamThreadRunning());
  EXPECT_TRUE(kz47()->loggedIn());
  EXPECT_EQ(mvc->imgPlayerView->image()->width(), 320);
  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn(); }));
}

// Enter held open, with the flight screen published, while the module logs in and its command
// thread ticks (first family) or while the second family connects and the UDP sender ticks: not
// one frame leaves until the pilot turns control on, neither on the first Enter after a start-up
// nor on an Enter right after a Return that left control on.
TEST_F(FirstFamilyFlight, NoFrameLeavesByEitherFamilyBeforeControlIsOn) {
  enum class Family { First, Second };
  struct Case {
    const char* host;
    Family family;
  };
  const Case cases[] = {{"127.0.0.110", Family::First}, {"127.0.0.111", Family::Second}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    if (c.family == Family::First) {
      StartModule(c.host);
    } else {
      StartSecondFamily(c.host);
      camlink::endpoints().udpToUartHost = c.host;
      camlink::endpoints().udpToUartPort = second->controlPort();
    }
    auto frames = [&]() -> uint64_t {
      return c.family == Family::First ? SerialCount() : second->stats().controlFrames;
    };
    auto moduleCouldTakeFrames = [&] {
      if (c.family == Family::First) return kz47()->serialOpen() && kz47()->cmdThreadRunning();
      return mvc->g_connect.load() == skyhop::kConnectSecondFamily && camlink::iCamera::udpToUartRunning();
    };
    // The count once no frame has come for 200 ms (a frame sent just before Return lands).
    auto framesWhenQuiet = [&] {
      uint64_t n = frames();
      const auto end = Clock::now() + std::chrono::seconds(10);
      do {
        drv->pumpFor(200);
      } while (std::exchange(n, frames()) != n && Clock::now() < end);
      return n;
    };
    for (int cycle = 0; cycle < 3; ++cycle) {
      SCOPED_TRACE(cycle);
      Launch();
      mvc->enterHookForTests = [&] {
        EXPECT_TRUE(PumpUntil(moduleCouldTakeFrames, 10000));
        drv->pumpFor(250);  // several send periods
      };
      uint64_t sent = frames();
      for (const char* enter : {"after start-up", "right after Return"}) {
        SCOPED_TRACE(enter);
        ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
        drv->pumpFor(100);
        EXPECT_EQ(frames(), sent) << "a frame left before control was turned on";
        ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
        ASSERT_TRUE(PumpUntil([&] { return frames() >= sent + 3; }, 10000));  // the link works
        ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
        sent = framesWhenQuiet();
      }
      ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn() && !camlink::iCamera::udpToUartRunning(); }));
      win->setRootViewController(nullptr);
      nav.reset();
      mvc.reset();
      skyhop::CloseTcpSocket();
      EXPECT_EQ(frames(), sent);
    }
    second.reset();
    module.reset();
    media.reset();
  }
}

// The demo's module: the modsim program serving the first family alone can be flown.
TEST_F(FirstFamilyFlight, TheModsimProgramServesTheFirstFamily) {
  const std::filesystem::path bin = ModsimBinary();
  if (!std::filesystem::exists(bin)) GTEST_SKIP() << bin << " is not built";
  const std::string jpeg = (tmp.path() / "shot.jpg").string();
  {
    const auto bytes = platform::encodeJpeg(*platform::Image::filled(32, 24, platform::Color::rgb(1, 2, 3)), 80);
    std::ofstream(jpeg, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  const std::string host = "127.0.0.109";
  const uint16_t freePort = FreePort(host);
  ASSERT_NE(freePort, 0);
  const std::string port = std::to_string(freePort);
  const std::string binText = bin.string(), clip = std::string(SKYHOP_CLIP_DIR) + "/clip-320x240.h264";
  const pid_t pid = fork();  // no allocation after this in the child
  if (pid == 0) {
    execl(binText.c_str(), "modsim", "--host", host.c_str(), "--clip", clip.c_str(), "--snapshot", jpeg.c_str(),
          "--first-family", "dev62", "--first-port", port.c_str(), "--no-second-family", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Ends the child on an early return; only this child, and only while it is not yet reaped.
  struct Child {
    pid_t pid;
    bool reaped = false;
    ~Child() {
      if (reaped || pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } child{pid};
  skyhop::endpoints().firstFamilyHost = host;
  skyhop::endpoints().firstFamilyPort = freePort;
  Launch();
  ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  ASSERT_TRUE(PumpUntil([&] {
    const platform::ImagePtr img = mvc->imgPlayerView->image();
    return mvc->g_connect.load() == skyhop::kConnectFirstFamily && img != nullptr && img->width() == 320 &&
           kz47()->serialOpen();
  }));
  // The photo button and the module's snapshot key (SIGUSR1) both bring its picture.
  ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));
  ASSERT_TRUE(PumpUntil([&] { return mvc->snap_finished.load() && FilesIn(platform::Paths::album()) == 1; }));
  ASSERT_EQ(kill(pid, SIGUSR1), 0);
  ASSERT_TRUE(PumpUntil([&] { return mvc->snap_finished.load() && FilesIn(platform::Paths::album()) == 2; }));
  ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  ASSERT_TRUE(PumpUntil([&] { return !kz47()->loggedIn(); }));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_TRUE(skyhop_test::waitChild(pid, 20000, &status));
  child.reaped = true;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
