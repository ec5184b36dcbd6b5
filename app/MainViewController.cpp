#include "app/MainViewController.h"

#include <csignal>
#include <cstdio>

#include "app/FirstFamilyAccounts.h"
#include "app/KZ47Control.h"
#include "app/KZ58Control.h"
#include "app/KZDecode.h"
#include "app/NoControlNotice.h"
#include "app/NoVideoNotice.h"
#include "app/Settings.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "camlink/FileSystem.h"
#include "platform/AlertView.h"
#include "platform/LocalizedString.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/PhotoAlbum.h"
#include "platform/Tick.h"

namespace skyhop {

MainViewController::MainViewController()
    : modules(std::make_unique<ConnectedModules>(*this)),
      manage_thread("manage", std::chrono::milliseconds(kManagePeriodMs), [this] { managePass(GetTickCount()); }, {},
                    [] { std::printf("----------------------manage_thread=nil\n"); }) {
  // A step the pilot asked that is dropped says so as its failure would.
  moduleSteps.setDropReporter([](const char* titleKey, const std::string& why) { showFailureAlert(titleKey, why); });
}

MainViewController::~MainViewController() {
  // Alerts left on the window hold it again: the flight screen they stood beside is gone.
  if (platform::MainQueue::isMainThread() && view_state.load() == kViewFlight) platform::AlertView::holdScreen();
  // The notice's watch reads the decoder through this controller; its view may outlive it.
  if (noVideoNotice) noVideoNotice->stopWatching();
  if (noControlNotice) noControlNotice->stopWatching();
  // What the steps waited for below report goes to the log at once: the application has ended the
  // main queue by now.
  quitBegun.store(true);
  // Background steps use this controller and its modules: the one running ends first (its
  // module's reply limits bound it); module steps not begun are dropped.
  moduleSteps.finish();
  waitForPhotoStep();
  waitForRecordStep();
  // A recording still open is finished; a file without its index would be lost.
  if (recVideoFlag.load()) finishPhoneRecording(true);
  quitBegun.store(false);
  // The UDP sender and the manage thread call into this object: stop and join them first.
  if (m_iCamera) m_iCamera->iCameraUdpToUartStopAndWait();
  m_iCamera.reset();
  manage_thread.StopAndWait();
  // The first family's controller logs out and joins its command thread (which calls into this
  // object) before the decoder and the queue go.
  g_47_control.store(nullptr);
  kz47Control.reset();
  g_58_control.store(nullptr);
  g_decode.store(nullptr);
  kz58Control.reset();
  kzDecode.reset();
  // Producers and the decoder are gone with the controllers: what is left in the queue is ours.
  queue_drain_frames(h264_queue);
  queue_destroy(h264_queue);
}

uint32_t MainViewController::GetTickCount() { return platform::GetTickCount(); }

void MainViewController::registerNib() {
  platform::ViewController::registerNib("MainViewController", [] { return std::make_shared<MainViewController>(); });
}

void MainViewController::loadView() {
  const platform::Size screen = platform::Device::screenSize(platform::Device::layoutClass());
  auto root = std::make_shared<platform::View>(platform::Rect{0, 0, screen.width, screen.height});
  root->setBackgroundColor(platform::Color::white());
  imgPlayerView = std::make_shared<platform::ImageView>(platform::Rect{0, 0, screen.width, screen.height});
  imgPlayerView->setBackgroundColor(platform::Color::black());
  root->addSubview(imgPlayerView);
  lblShowMsgState = std::make_shared<platform::Label>(platform::Rect{0, screen.height / 2 - 20, screen.width, 40});
  lblShowMsgState->setTextAlignment(platform::TextAlignment::Center);
  lblShowMsgState->setTextColor(platform::Color::white());
  root->addSubview(lblShowMsgState);
  // The SD-card screens' views of the nib come with those screens.
  setView(root);
}

void MainViewController::viewDidLoad() {
  // Start-up, in order. The SD-card screens (with their four list arrays and the card table) first.
  InitPlaybackViews();
  removeDownloadLeftover();
  const platform::Size screen = platform::Device::screenSize(platform::Device::layoutClass());
  view()->setFrame({0, 0, screen.width, screen.height});
  g_connect.store(kConnectNone);
  setViewState(kViewLogo);
  controlFlag.store(true);
  loadSettings();
  std::signal(SIGPIPE, SIG_IGN);
  StartManageThread();
  recVideoFlag.store(false);
  snap_finished.store(true);
  card_record_finished.store(true);
  record_finished.store(true);
  control.g_Gyroscope_flag.store(false);
  InitMainView();
  InitLogoView();
  addLogoView();
  InitTopView();
  InitLeftPanControlView();
  InitRightPanControlView();
  InitRudderTrimView();
  InitAileronTrimView();
  InitElevatorTrimView();
  InitPDMenuView();
  InitVRView();
  InitFlightPath();
  InitTakeoffLanding();
  if (h264_queue == nullptr) h264_queue = queue_init(kFrameQueueItems);
  // Then, with the queue: KZ47Control (this controller its delegate; initialises the device SDK,
  // whose threads run for the life of the process), KZDecode (imgPlayerView as both targets) and
  // KZ58Control (the four card arrays and tableViewDevPlayback; this controller its delegate).
  kz47Control = std::make_unique<KZ47Control>(h264_queue, this, firstFamilyAccounts());
  g_47_control.store(kz47Control.get());
  kzDecode = std::make_unique<KZDecode>(h264_queue, imgPlayerView.get(), imgPlayerView.get());
  g_decode.store(kzDecode.get());
  kz58Control = std::make_unique<KZ58Control>(h264_queue, &DevHDFileNameArray, &DevHDFilePathArray,
                                              &DevHDFileArrayStart, &DevHDFileArrayStop, tableViewDevPlayback.get());
  kz58Control->setDelegate(this);
  g_58_control.store(kz58Control.get());
  save_framerate.store(15);
  g_speedLevel.store(3);
  if (topView) topView->ChangeSpeedStatus(3);
  control.isHeadlessMode.store(false);
  control.FlightPathView_state.store(false);
  initFlightPathDraw();
  control.flightPathLeftRightValue.store(128);
  control.flightPathForwardBackValue.store(128);
  InitNoVideoNotice();
  InitNoControlNotice();
}

std::string MainViewController::title() const {
  switch (view_state.load()) {
    case kViewLogo: return "Start";
    case kViewFlight: return "Flight";
    case kViewCardReplay: return "Card replay";
    case kViewCardList:
      // The state stays on the list after the list was closed over the gallery.
      if (viewDevPlaybackList && viewDevPlaybackList->superview()) return "Card recordings";
      return "Gallery";
    case kViewPlaybackSelect: return "Gallery";
    default: return {};
  }
}

// --- Manage thread ---------------------------------------------------------------------------

void MainViewController::StartManageThread() { manage_thread.Start(); }

void MainViewController::StopManageThread() { manage_thread.Stop(); }

bool MainViewController::manageThreadRunning() { return manage_thread.isRunning(); }

void MainViewController::managePass(uint32_t tick) {
  if (showMsgflag.load() && static_cast<uint32_t>(tick - saveTickCountShowMsg.load()) > kShowMsgMs) {
    ShowMsg(1);
    showMsgflag.store(false);
  }
  const uint32_t session = flightSession.load();
  const int32_t state = view_state.load();
  if (session != manageSession.load()) {
    // The flight this loop worked for has ended. Unless the logo screen shows (its step below ends
    // it all), an Enter came before any pass saw the Return.
    if (manageWorkedOnFlight_ && state != kViewLogo) endSessionWork();
    manageSession.store(session);
    manageWorkedOnFlight_ = false;
  }
  if (state != kViewLogo) manageWorkedOnFlight_ = true;
  const bool streaming = state == kViewFlight || state == kViewCardReplay;
  if (DecodeControl* d = g_decode.load()) {
    if (streaming)
      d->StartDecode();
    else
      d->StopDecode();
  }
  if (SecondFamilyControl* k = g_58_control.load()) {
    const int32_t c = g_connect.load();
    if (c == kConnectNone || c == kConnectSecondFamily) {
      if (streaming)
        k->StartKZ58();
      else
        k->StopKZ58();
    } else if (c == kConnectFirstFamily) {
      k->StopKZ58();
    }
  }
  didKz47();
}

void MainViewController::endSessionWork() {
  // An Enter right after Return leaves no pass on the logo screen: what the flight before started
  // ends here, before the next one starts afresh (with a decoder of its own, which no picture of
  // the module flown before reaches).
  if (DecodeControl* d = g_decode.load()) d->StopDecode();
  if (SecondFamilyControl* k = g_58_control.load()) k->StopKZ58();
  if (h264_queue != nullptr) queue_drain_frames(h264_queue);
  if (FirstFamilyControl* k = g_47_control.load()) k->Logout();
}

bool MainViewController::flightGoesOn() {
  return manageSession.load() == flightSession.load() && view_state.load() == kViewFlight;
}

void MainViewController::didKz47() {
  if (static_cast<uint32_t>(g_connect.load()) >= kConnectSecondFamily) return;
  FirstFamilyControl* k = g_47_control.load();
  if (k == nullptr) return;
  const int32_t state = view_state.load();
  if (state == kViewLogo) {
    k->Logout();
  } else if (state == kViewFlight) {
    if (k->Login() != 0 && !claimConnection(kConnectFirstFamily)) {
      // The login may have blocked for seconds. Meanwhile the second family answered first, or
      // the flight ended (Return): this module is not used until the next Enter. (Gallery keeps
      // the login; nothing is started for it.)
      if (g_connect.load() == kConnectSecondFamily || manageSession.load() != flightSession.load()) k->Logout();
      return;
    }
    // The control frames first: the serial channel opens right after the login, and the live
    // view, its key frame and the serial port's settings follow it.
    k->initSerial();
    k->StartRealplay();
    k->forceSerialSettings();
  }
}

bool MainViewController::claimConnection(int32_t family) {
  std::lock_guard<std::mutex> lock(sessionLock_);
  if (family == kConnectFirstFamily && !flightGoesOn()) return false;
  if (family == kConnectSecondFamily) {
    SecondFamilyControl* k = g_58_control.load();
    if (k != nullptr && k->StopKZ58Asked()) return false;  // a stream of a flight that ended
  }
  int32_t none = kConnectNone;
  return g_connect.compare_exchange_strong(none, family) || none == family;
}

void MainViewController::newFlightSession(bool returning) {
  std::lock_guard<std::mutex> lock(sessionLock_);
  // Return ends the second family's stream connection now, whatever the manage thread is doing (a
  // first-family login may hold it for seconds); under the lock, so that the stream reports no
  // connection into the flight that follows.
  if (returning) {
    if (SecondFamilyControl* k = g_58_control.load()) k->StopKZ58Now();
  }
  flightSession.fetch_add(1);
  g_connect.store(kConnectNone);
}

bool MainViewController::MayStart47(Start47 what) {
  if (!flightGoesOn()) return false;
  switch (what) {
    case Start47::Login: return g_connect.load() != kConnectSecondFamily;
    case Start47::LiveView: return claimConnection(kConnectFirstFamily);
    case Start47::SerialChannel: return g_connect.load() == kConnectFirstFamily;
  }
  return false;
}

bool MainViewController::MayQueueFrame47() { return g_connect.load() == kConnectFirstFamily; }

bool MainViewController::MayQueueFrame58() { return g_connect.load() == kConnectSecondFamily; }

// --- Control frame ---------------------------------------------------------------------------

void MainViewController::getControlData() {
  refreshTiltMirrors();
  // A flip that fires has its button refreshed on the main thread later: the frame waits for
  // nothing there. The refresh reads the flag when it runs, so a flip armed again meanwhile shows.
  control.getControlData(cmdBuf, GetTickCount(),
                         [this] { onMain([](MainViewController& m) { m.ChangeRollStatus(); }); });
}

std::unique_lock<std::mutex> MainViewController::lockCmdBuf() {
  std::unique_lock<std::mutex> g(cmdBufLock, std::try_to_lock);
  if (!g.owns_lock()) {
    cmdBufWaits.fetch_add(1);
    g.lock();
  }
  return g;
}

void MainViewController::DidUdpToUartTimer47() {
  const std::unique_lock<std::mutex> g = lockCmdBuf();
  getControlData();
  std::printf("cmd:%.2x %.2x %.2x %.2x %.2x %.2x %.2x %.2x\n", cmdBuf[0], cmdBuf[1], cmdBuf[2], cmdBuf[3], cmdBuf[4],
              cmdBuf[5], cmdBuf[6], cmdBuf[7]);
  // The screen before the flag: Enter turns control off before it publishes the flight screen.
  // Only to the module flown: a first family still logged in while the second is flown gets none.
  if (view_state.load() == kViewFlight && controlFlag.load() && g_appActive.load() != 0 &&
      g_connect.load() == kConnectFirstFamily) {
    if (FirstFamilyControl* k = g_47_control.load(); k != nullptr && k->SendUartData(cmdBuf, 8))
      controlFramesSent.fetch_add(1);
  }
}

void MainViewController::DidUdpToUartTimer() {
  // The screen is read before the control flag, as on the first family's path.
  if (g_connect.load() != kConnectSecondFamily || view_state.load() != kViewFlight) return;
  const std::unique_lock<std::mutex> g = lockCmdBuf();
  getControlData();
  if (controlFlag.load() && g_appActive.load() != 0 && m_iCamera) {
    const camlink::Endpoints& e = camlink::endpoints();
    if (m_iCamera->iCameraUdpToUartSend(cmdBuf, e.udpToUartHost.c_str(), 8, e.udpToUartPort, 40))
      controlFramesSent.fetch_add(1);
  }
}

void MainViewController::FlighPathDrawFinshedWithLRValue(uint8_t leftRight, uint8_t forwardBack) {
  control.flightPathLeftRightValue.store(leftRight);
  control.flightPathForwardBackValue.store(forwardBack);
  std::printf("LR=%.2x FB=%.2x\n", leftRight, forwardBack);
}

void MainViewController::ChangeRollStatus() {
  if (btnRoll) btnRoll->setSelected(control.rollFlag.load());
}

// --- Rotation ---------------------------------------------------------------------------------

bool MainViewController::shouldAutorotate() { return !(view_state.load() == kViewFlight && controlFlag.load()); }

unsigned MainViewController::supportedInterfaceOrientations() {
  return g_landscapeBoth.load() != 0 ? platform::OrientationMask::Landscape : platform::OrientationMask::LandscapeRight;
}

bool MainViewController::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  if (g_landscapeBoth.load() != 0)
    return o == platform::InterfaceOrientation::LandscapeLeft || o == platform::InterfaceOrientation::LandscapeRight;
  return o == platform::InterfaceOrientation::LandscapeRight;
}

void MainViewController::didRotateFromInterfaceOrientation(platform::InterfaceOrientation previous) {
  if (previous == platform::InterfaceOrientation::LandscapeLeft)
    std::printf("left\n");
  else if (previous == platform::InterfaceOrientation::LandscapeRight)
    std::printf("right\n");
  else
    std::printf("other\n");
}

void MainViewController::viewWillAppear(bool) {
  if (platform::NavigationController* nav = navigationController()) nav->setNavigationBarHidden(true);
}

// --- Connection and activity -----------------------------------------------------------------

void MainViewController::DidConnectSuccess() {
  // Only from no connection: a first family that answered first stays in use (the manage loop
  // then stops this one). A stream of a flight that ended reports nothing.
  if (!claimConnection(kConnectSecondFamily)) return;
  if (g_permission.load() == 0) {
    g_permission.store(1);
    storeSetting(kPermissionFlagKey, 1);
  }
  // The module may have been restarted or changed its card recording while away: the indicator
  // shows what it reports now.
  std::lock_guard<std::mutex> lock(cardStateLock);
  const uint32_t asked = cardStateAsked.fetch_add(1) + 1;
  if (connectRead) {
    connectRead->store(asked);  // the reading waiting answers for this connection too
    return;
  }
  auto reading = std::make_shared<std::atomic<uint32_t>>(asked);
  const bool queued = moduleSteps.post("card recording state", [this, reading] {
    {
      std::lock_guard<std::mutex> l(cardStateLock);
      if (connectRead == reading) connectRead.reset();
    }
    showCardRecordState(reading->load());
  });
  if (queued) connectRead = reading;
}

void MainViewController::DidConnectionLost() {
  if (g_connect.load() != kConnectSecondFamily) return;
  const uint32_t asked = cardStateAsked.fetch_add(1) + 1;
  postCardRecordState(asked, false);
}

void MainViewController::onMain(std::function<void(MainViewController&)> then) {
  // Locked on the main thread only: the last reference never goes on a worker.
  std::weak_ptr<platform::ViewController> weak = weak_from_this();
  platform::MainQueue::async([weak, then = std::move(then)] {
    if (auto self = std::static_pointer_cast<MainViewController>(weak.lock())) then(*self);
  });
}

void MainViewController::initTHR() {
  if (m_iCamera) m_iCamera->iCameraUdpToUartReconnect();
}

void MainViewController::applicationWillTerminate() {
  quitBegun.store(true);
  // The logo screen's trims were stored by Return and may since have been reset in the settings.
  // The main loop has ended: an alert would never show, so a failure goes to the log.
  std::string why;
  if (view_state.load() != kViewLogo && !storeTrims(&why))
    platform::Log("quit: %s: %s", platform::LocalizedString(trimsFailureTitle(why)).c_str(), why.c_str());
  // A record step in progress ends first, so the close here never runs beside it. The guard is
  // kept for good: the process is ending.
  waitForRecordStep();
  // A photo step and a module step in progress use this controller and the modules, which go
  // when the application ends: they end first, within their modules' reply limits. A photo
  // the module delivers meanwhile is saved and queued for the album, made below.
  waitForPhotoStep();
  moduleSteps.finish();
  finishPhoneRecording(true);
  if (auto* k = dynamic_cast<KZ58Control*>(g_58_control.load())) k->StopDownload();
  // Album copies already queued are made before the process ends.
  platform::PhotoAlbum::waitForPendingSaves();
}

// --- Message line, save folder, album ---------------------------------------------------------

const char* MainViewController::ShowMsgText(int32_t msgId) {
  switch (msgId) {
    case 1: return "";
    case 2: return "Start SD Card Record";
    case 3: return "Stop SD Card Record";
    case 7: return "No Insert SD Card";
    case 8: return "Wifi Device offline";
    default: return nullptr;
  }
}

void MainViewController::ShowMsg(int32_t msgId) {
  g_msg_id.store(msgId);
  saveTickCountShowMsg.store(GetTickCount());
  showMsgflag.store(true);
  std::weak_ptr<platform::Label> label = lblShowMsgState;
  platform::MainQueue::async([label, msgId] {
    auto l = label.lock();
    if (!l) return;
    if (const char* text = ShowMsgText(msgId)) l->setText(text);
    if (platform::View* parent = l->superview()) parent->bringSubviewToFront(l.get());
  });
}

void MainViewController::createSaveDir() {
  RecDirPath = camlink::iCamera::documentsPath("Video/Download/");
  std::printf("%s\n", RecDirPath.c_str());
  camlink::MakeDirs(RecDirPath, false);
}

namespace {

void logAlbumOutcome(const std::string& url, const std::string& error) {
  if (!error.empty())
    std::printf("File %s is saved fail!\n", url.c_str());
  else
    std::printf("File %s is saved success!\n", url.c_str());
}

}  // namespace

void MainViewController::saveVideoToSystemGallery(const std::string& path) {
  if (!platform::PhotoAlbum::isVideoCompatible(path)) return;
  const std::string url = "file://" + path;
  platform::PhotoAlbum::saveVideo(path, [url](const std::filesystem::path&, const std::string& error) {
    logAlbumOutcome(url, error);
    if (!error.empty()) showFailureAlert("albumCopyFailed_localized", error);
  });
}

void MainViewController::saveVideoToSystemGalleryNow(const std::string& path) {
  if (!platform::PhotoAlbum::isVideoCompatible(path)) return;
  std::string error;
  platform::PhotoAlbum::linkIntoAlbum(path, &error);
  logAlbumOutcome("file://" + path, error);
}

}  // namespace skyhop
