// The flight screen's actions: logo Enter, top bar, menu, VR overlay, take-off and landing,
// module keys and the phone recording.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/PDMenuView.h"
#include "app/PanControlView.h"
#include "app/Settings.h"
#include "app/TakenPhoto.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "app/TrimView.h"
#include "app/VRView.h"
#include "platform/AlertView.h"
#include "platform/GlobalQueue.h"
#include "platform/LocalizedString.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NoReplaceRename.h"
#include "platform/ShownText.h"

namespace skyhop {

using platform::Button;

namespace {

constexpr const char kPhotoNotSaved[] = "photoNotSaved_localized";
constexpr const char kPhotoNotTaken[] = "photoNotTaken_localized";
constexpr const char kFlipFailed[] = "flipFailed_localized";
constexpr int kUdpToUartPeriodMs = 40;

bool shown(const std::shared_ptr<platform::View>& v, platform::View* in) { return v && v->superview() == in; }

// A photo's fault in an alert titled as a recording's same fault is; any thread.
void showPhotoFault(PhotoFault fault, const std::string& reason) {
  const char* title = fault == PhotoFault::FolderNotSynced ? "photoNotSynced_localized"
                      : fault == PhotoFault::NotInAlbum    ? "albumCopyFailed_localized"
                                                           : kPhotoNotSaved;
  MainViewController::showFailureAlert(title, reason);
}

}  // namespace

// --- Logo screen and return -------------------------------------------------------------------

void MainViewController::TouchUpInside_Drone(Button*) {
  removeLogoView();
  recFrameCnt.store(0);
  newFlightSession(false);  // nothing connected: both families are probed afresh
  if (g_trimSave.load() == 0) {
    g_rudderTrim.store(0);
    g_aileronTrim.store(0);
    g_elevatorTrim.store(0);
  }
  if (topView) topView->ChangeRecordStatus(recVideoFlag.load());
  if (shown(vrView, view())) vrView->ChangeRecordStatus(recVideoFlag.load());
  // Control goes off before the flight screen is published: a send thread that sees the flight
  // screen then sees control off too, however soon a module can take frames.
  controlFlag.store(false);
  setViewState(kViewFlight);
  if (modules) {
    modules->setPlayback(false, nullptr, 0, 0);
    modules->setHDMode(g_previewMode.load());
    modules->setPlaybackStatus(false);
  }
  if (topView) {
    topView->ChangeHighLimitedStatus(g_highLimited.load() != 0);
    topView->ChangeSpeedStatus(g_speedLevel.load());
  }
  addTopView();
  SetRudderTrimValue(g_rudderTrim.load());
  SetAileronTrimValue(g_aileronTrim.load());
  SetElevatorTrimValue(g_elevatorTrim.load());
  const bool rightHand = g_rightHand.load() != 0;
  if (leftPanControlView) leftPanControlView->setBackGroundImg(rightHand ? "direction_panel.png" : "fxlr.png");
  if (rightPanControlView) rightPanControlView->setBackGroundImg(rightHand ? "fxlr.png" : "direction_panel.png");
  if (!m_iCamera) {
    m_iCamera = std::make_unique<camlink::iCamera>();
    m_iCamera->setICameraDelegate(this);
  }
  m_iCamera->iCameraUdpToUartStart(kUdpToUartPeriodMs);
  if (enterHookForTests) enterHookForTests();
  setControl(false);  // the flight screen opens with the sticks hidden
}

void MainViewController::TouchUpInside_Return(Button*) {
  closePhoneRecording();
  StopCardRec();
  setViewState(kViewLogo);
  control.g_Gyroscope_flag.store(false);
  StopPanGyroscope();
  if (topView) topView->ChangeGyroscopeStatus(false);
  std::string why;
  if (!storeTrims(&why)) showFailureAlert(trimsFailureTitle(why), why);  // the trims in use stay
  newFlightSession(true);  // nothing connected; the second family's stream ends now
  if (m_iCamera) m_iCamera->iCameraUdpToUartStop();
  addLogoView();
}

bool MainViewController::storeTrims(std::string* why) {
  if (g_trimSave.load() == 0) return true;
  g_rudderTrim.store(GetRudderTrimValue());
  g_aileronTrim.store(GetAileronTrimValue());
  g_elevatorTrim.store(GetElevatorTrimValue());
  return storeSettings({{kRudderTrimValueKey, g_rudderTrim.load()},
                        {kAileronTrimValueKey, g_aileronTrim.load()},
                        {kElevatorTrimValueKey, g_elevatorTrim.load()}},
                       why);
}

void MainViewController::TouchUpInside_Gallery(Button*) {
  control.g_Gyroscope_flag.store(false);
  StopPanGyroscope();
  if (topView) topView->ChangeGyroscopeStatus(false);
  if (modules) {
    const uint32_t visit = flightVisits.load();
    moduleSteps.post("live view stop", [this, visit] {
      if (stillAwayFromFlight(visit, "live view stop")) modules->stopRealPlay();
    });
  }
  closePhoneRecording();
  StopCardRec();
  ChangeLeftPanControlViewCenter();
  ChangeRightPanControlViewCenter();
  if (modules) modules->setPlayback(false, nullptr, 0, 0);
  ShowPlaybackSelect();
}

bool MainViewController::stillInFlight(uint32_t session, const char* what, const char* titleKey) const {
  if (flightSession.load() == session) return true;
  moduleSteps.dropped(what, titleKey, kStepDroppedFlightEnded);
  return false;
}

bool MainViewController::stillAwayFromFlight(uint32_t visit, const char* what, const char* titleKey) const {
  if (flightVisits.load() == visit) return true;
  moduleSteps.dropped(what, titleKey, kStepDroppedFlightShowsAgain);
  return false;
}

// --- Control and modes ------------------------------------------------------------------------

void MainViewController::TouchUpInside_Control(Button*) { setControl(!controlFlag.load()); }

void MainViewController::setControl(bool on) {
  removePDMenuView();
  // Without permission the drawn path is off before the sticks are laid out for it.
  if (g_permission.load() == 0) {
    control.FlightPathView_state.store(false);
    if (pdMenuView) pdMenuView->btnFlightPath->setSelected(false);
    if (btnFlightPath) btnFlightPath->setSelected(false);
  }
  if (!on) {
    controlFlag.store(false);
    if (flightPathView) flightPathView->setHidden(true);
    removeLeftPanControlView();
    removeRightPanControlView();
    removeRudderTrimView();
    removeAileronTrimView();
    removeElevatorTrimView();
    removeRoll();
    removeFlightPath();
  } else {
    controlFlag.store(true);
    if (control.FlightPathView_state.load()) {
      if (flightPathView) flightPathView->setHidden(false);
      if (g_rightHand.load() != 0) {
        AddRightPanControlView();
        removeLeftPanControlView();
      } else {
        AddLeftPanControlView();
        removeRightPanControlView();
      }
    } else {
      AddLeftPanControlView();
      AddRightPanControlView();
    }
    addRudderTrimView();
    addAileronTrimView();
    addElevatorTrimView();
    addFlightPath();
    bringtoTopPDMenuView();
  }
  if (g_highLimited.load() != 0 && controlFlag.load())
    addTakeoffLanding();
  else
    removeTakeoffLanding();
  if (topView) topView->ChangeControlStatus(controlFlag.load());
  watchControlFrames();
}

void MainViewController::TouchUpInside_Limited(Button*) {
  const int32_t on = g_highLimited.load() != 0 ? 0 : 1;
  // Not stored: nothing changes (mode, top bar, sticks), so the mode stays as stored. Stored with
  // its folder not synced: the mode changes as stored.
  std::string why;
  if (!storeSetting(kHighLimitedFlagKey, on, &why)) {
    showFailureAlert(settingFailureTitle(why), why);
    if (!platform::is_folder_not_synced(why)) return;
  }
  g_highLimited.store(on);
  if (on != 0 && controlFlag.load())
    addTakeoffLanding();
  else
    removeTakeoffLanding();
  ChangeLeftPanControlViewCenter();
  ChangeRightPanControlViewCenter();
  if (topView) topView->ChangeHighLimitedStatus(on != 0);
}

void MainViewController::TouchUpInside_Speed(Button*) {
  const int32_t level = g_speedLevel.load();
  g_speedLevel.store(level == 2 ? 1 : level == 3 ? 2 : 3);
  if (topView) topView->ChangeSpeedStatus(g_speedLevel.load());
}

void MainViewController::TouchUpInside_Setup(Button*) {
  if (shown(pdMenuView, view()))
    removePDMenuView();
  else
    AddPDMenuView();
}

void MainViewController::TouchUpInside_Gyroscope(Button*) {
  const bool on = !control.g_Gyroscope_flag.load();
  control.g_Gyroscope_flag.store(on);
  if (on)
    StartPanGyroscope();
  else
    StopPanGyroscope();
  if (topView) topView->ChangeGyroscopeStatus(on);
}

void MainViewController::TouchUpInside_ChangeOrientation(Button*) {
  const int32_t c = g_connect.load();
  if (c == kConnectNone) {
    showFailureAlert(kFlipFailed, kNoModuleConnected);  // nothing to ask yet
  } else if (modules) {
    const uint32_t session = flightSession.load();
    moduleSteps.post("camera flip", [this, c, session] {
      if (!stillInFlight(session, "camera flip", kFlipFailed)) return;
      std::string why;
      if (modules->CameraFlip(c, &why) == 0) showFailureAlert(kFlipFailed, why.empty() ? kModuleNoAnswer : why);
    }, kFlipFailed);
  }
  TouchUpInside_Setup(nullptr);
}

void MainViewController::TouchUpInside_VRView(Button*) {
  if (!vrView) InitVRView();
  AddVRView();
  if (controlFlag.load()) TouchUpInside_Control(nullptr);
  TouchUpInside_Setup(nullptr);
}

void MainViewController::TouchUpInside_Headless(Button*) {
  const bool on = !control.isHeadlessMode.load();
  control.isHeadlessMode.store(on);
  if (pdMenuView) pdMenuView->btnHeadless->setSelected(on);
}

void MainViewController::TouchUpInside_GyroCalibrate(Button*) {
  ControlFrame::press(control.gyroCalibrateFlag, control.save_GyroCalibrateTime, GetTickCount());
}

void MainViewController::TouchUpInside_DrawFlightPath(Button*) {
  if (g_permission.load() == 0) return;
  const bool on = !control.FlightPathView_state.load();
  control.FlightPathView_state.store(on);
  if (pdMenuView) pdMenuView->btnFlightPath->setSelected(on);
  if (btnFlightPath) btnFlightPath->setSelected(on);
  if (!on && flightPathView) flightPathView->setHidden(true);
  if (controlFlag.load()) setControl(true);  // laid out again for the new mode
}

void MainViewController::TouchUpInside_Takeoff(Button*) {
  if (g_connect.load() != kConnectNone) ControlFrame::press(control.flyUpFlag, control.save_flyUpTime, GetTickCount());
}

void MainViewController::TouchUpInside_Landing(Button*) {
  if (g_connect.load() != kConnectNone)
    ControlFrame::press(control.flyDownFlag, control.save_flyDownTime, GetTickCount());
}

void MainViewController::TouchUpInside_EmergencyStop(Button*) {
  if (g_connect.load() != kConnectNone)
    ControlFrame::press(control.emergencyStopFlag, control.save_EmergencyStopTime, GetTickCount());
}

void MainViewController::TouchUpInside_Roll(Button*) {
  const bool armed = !control.rollFlag.load();
  control.rollFlag.store(armed);
  if (btnRoll) btnRoll->setSelected(armed);
}

// --- Photo ------------------------------------------------------------------------------------

void MainViewController::TouchUpInside_SnapPhoto(Button*) {
  const int32_t connect = g_connect.load();
  if (!modules) return;
  // Taken here, on the main thread: a second press before the step ends does nothing.
  if (!snap_finished.exchange(false)) return;
  if (connect == kConnectNone) {
    // No module answers yet (none is there, or it is still being connected): nothing is asked.
    snap_finished.store(true);
    showFailureAlert(kPhotoNotTaken, kNoModuleConnected);
    return;
  }
  platform::GlobalQueue::dispatch([this, connect] {
    std::string why;
    const std::string path = camlink::iCamera::GetImageSavePath(&why);
    std::string placed;  // the name the photo got: `path`, or its next free one
    if (path.empty()) {
      // No folder or no free name to save it under: the module is not asked.
      std::printf("photo not taken: %s\n", why.c_str());
      showFailureAlert(kPhotoNotSaved, why);
    } else if (modules->snapPhoto(connect, path, &placed, &why) != 0) {
      // On disk, its folder perhaps not synced (said in `why`).
      KeepTakenPhoto(placed, why, showPhotoFault);
    } else {
      // The module delivered a photo that could not be saved (said in `why`), or none.
      showFailureAlert(kPhotoNotSaved, why.empty() ? kNoPhotoFromModule : why);
    }
    snap_finished.store(true);
  });
}

void MainViewController::waitForPhotoStep() {
  while (!photoGuardHeld_ && !snap_finished.exchange(false)) {
    quitPhotoStepWaits.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  photoGuardHeld_ = true;
}

void MainViewController::DidPhotoFault(PhotoFault fault, const std::string& reason) { showPhotoFault(fault, reason); }

// --- Phone recording --------------------------------------------------------------------------

void MainViewController::TouchUpInside_RecordVideo(Button* sender) {
  const int32_t connect = g_connect.load();
  if (!record_finished.load() || !modules) return;
  if (connect == kConnectNone) {
    // Neither the phone's recording nor the card's can start before a module answers.
    if (!recVideoFlag.load()) showFailureAlert("recordNotStarted_localized", kNoModuleConnected);
    return;
  }
  // Card recording only while the second family is the one connected and reports a card.
  if (!recVideoFlag.load() && connect == kConnectSecondFamily && modules->getCardStatus()) {
    TouchUpInside_RemoteRec(sender);
    return;
  }
  if (!record_finished.exchange(false)) return;
  platform::GlobalQueue::dispatch([this] { recordStep(); });
}

void MainViewController::recordStep() {
  if (recVideoFlag.load()) {
    closeRecorder(false);
    onMain([](MainViewController& m) { m.recordingStatusToScreens(false, true); });
  } else {
    std::string noPath;
    const std::string path = camlink::iCamera::GetMp4VideoSavePath(&noPath);
    const int32_t connect = g_connect.load();
    const int32_t rate = connect == kConnectSecondFamily ? (modules->pictureWidth() == 1280 ? 20 : 15)
                                                          : modules->getFrameRate();
    save_framerate.store(rate);
    const uint32_t serial = recordingSerial.fetch_add(1) + 1;
    std::weak_ptr<platform::ViewController> weak = weak_from_this();
    auto stopped = [weak, serial] { postStopFailedRecording(weak, serial); };
    if (!path.empty() && modules->mp4rec_open(path.c_str(), rate, stopped) == 1) {
      videoFileName = path;
      recVideoFlag.store(true);
      onMain([](MainViewController& m) { m.recordingStatusToScreens(true, false); });
    } else {
      // Nothing is being recorded: the screen stays idle and says why.
      const std::string why = path.empty() ? noPath : modules->mp4rec_failure();
      std::printf("recording not started: %s: %s\n", path.c_str(), why.c_str());
      showFailureAlert("recordNotStarted_localized", why);
    }
  }
  recFrameCnt.store(0);
  const std::weak_ptr<platform::ViewController> self = weak_from_this();
  const std::shared_ptr<std::atomic<uint32_t>> stopAsked = stopAfterStep;
  record_finished.store(true);
  // The controller may be gone from here on. A recording that failed while this step ran (asked
  // before the guard was tried, so seen here) is stopped now.
  if (const uint32_t serial = stopAsked->exchange(0)) postStopFailedRecording(self, serial);
}

void MainViewController::recordingStatusToScreens(bool recording, bool clearTime) {
  const bool vr = shown(vrView, view());
  if (topView) {
    if (clearTime)
      topView->ClearRecordTime();
    else
      topView->SetRecordTimeMinute(0, 0, true);
    topView->ChangeRecordStatus(recording);
  }
  if (vr) {
    if (clearTime)
      vrView->ClearRecordTime();
    else
      vrView->SetRecordTimeMinute(0, 0, true);
    vrView->ChangeRecordStatus(recording);
  }
}

void MainViewController::waitForRecordStep() {
  // However long its open or close takes, so that the close after it never runs beside it.
  while (!recordGuardHeld_ && !takeRecordGuard()) {
    quitRecordStepWaits.fetch_add(1);
    std::printf("quit: waiting for the record step to end\n");
  }
  recordGuardHeld_ = true;
}

bool MainViewController::takeRecordGuard() {
  // A record step on the work queue finishes without the main thread: wait for it, so that an
  // open landing after a close cannot leave a recording running.
  const auto deadline = std::chrono::steady_clock::now() + recordStepWait;
  bool held = record_finished.exchange(false);
  while (!held && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    held = record_finished.exchange(false);
  }
  return held;
}

void MainViewController::closeRecorder(bool albumCopyNow) {
  std::string placed;
  const bool kept = modules && modules->mp4rec_close(&placed) == 1;
  const std::string failure = modules ? modules->mp4rec_failure() : std::string();
  const Mp4Closed closed = kept ? Mp4Closed::Finished : modules ? modules->mp4rec_closed() : Mp4Closed::NotFinished;
  // The album gets the file under the name it was given, which may not be the one it was opened
  // with: a file that is not there (not finished, or without video) makes no entry.
  if (kept) {
    const std::string& file = placed.empty() ? videoFileName : placed;
    if (albumCopyNow)
      saveVideoToSystemGalleryNow(file);
    else
      saveVideoToSystemGallery(file);
  }
  recVideoFlag.store(false);
  if (closed == Mp4Closed::NoVideo) {
    // Stopped before a picture reached the file, which is gone.
    showFailureAlert("nothingRecorded_localized", std::string(), "nothingRecordedLine_localized");
    return;
  }
  // Finished with what reached the file (its name perhaps not yet on disk), or left for the
  // recovery at the next start.
  if (failure.empty()) return;
  const char* title = !kept                                    ? "recordNotFinished_localized"
                      : platform::is_folder_not_synced(failure) ? "recordNotSynced_localized"
                                                                : "recordStopped_localized";
  const char* note = closed == Mp4Closed::KeptUntilRoom ? "recordKeptUntilRoom_localized" : nullptr;
  showFailureAlert(title, failure, note);
}

std::atomic<bool> MainViewController::quitBegun{false};

void MainViewController::showFailureAlert(const char* titleKey, const std::string& reason, const char* noteKey) {
  showFailureAlert(titleKey, std::vector<std::string>{reason}, noteKey);
}

void MainViewController::showFailureAlert(const char* titleKey, const std::vector<std::string>& reasons,
                                          const char* noteKey) {
  std::vector<std::string> clauses;
  std::string text;
  for (const std::string& reason : reasons) {
    const std::string clause = platform::lastClause(reason);
    if (clause.empty() || std::find(clauses.begin(), clauses.end(), clause) != clauses.end()) continue;
    clauses.push_back(clause);
    text += (text.empty() ? "" : "; ") + clause;
  }
  const std::string key = titleKey;
  const std::string note = noteKey != nullptr ? noteKey : "";
  // The quit's, or a step's the quit waits for: the main queue runs no more.
  const bool now = quitBegun.load();
  auto show = [key, text, note, now] {
    std::string message = text;
    if (!note.empty()) message += (message.empty() ? "" : ". ") + platform::LocalizedString(note);
    const std::string title = platform::LocalizedString(key);
    const bool shown = platform::MainQueue::isMainThread() &&
                       platform::AlertView::showMessage(title, message, platform::LocalizedString("ok"));
    // The quit's, with no window left to show it in or off the main thread: its line only.
    if (!shown && now) platform::LogShown(title, message);
  };
  if (now)
    show();
  else
    platform::MainQueue::async(show);
}

void MainViewController::stopFailedRecording(uint32_t serial) {
  if (serial != recordingSerial.load()) return;  // another recording runs now
  if (stopCheckedHookForTests) stopCheckedHookForTests();
  // Asked before the guard is tried: a step that ends meanwhile sees the request (and asks
  // again, to be checked as here).
  stopAfterStep->store(serial);
  if (!record_finished.exchange(false)) return;
  stopAfterStep->store(0);
  // Checked again under the guard: a step that ended since the check above may have opened the
  // next recording, or ended this one (Stop, Return, Gallery).
  if (serial != recordingSerial.load() || !recVideoFlag.load()) {
    record_finished.store(true);
    return;
  }
  platform::GlobalQueue::dispatch([this] { recordStep(); });
}

void MainViewController::postStopFailedRecording(const std::weak_ptr<platform::ViewController>& weak,
                                                 uint32_t serial) {
  platform::MainQueue::async([weak, serial] {
    if (auto self = std::static_pointer_cast<MainViewController>(weak.lock())) self->stopFailedRecording(serial);
  });
}

void MainViewController::finishPhoneRecording(bool albumCopyNow) {
  if (recVideoFlag.load()) {
    closeRecorder(albumCopyNow);
    recordingStatusToScreens(false, true);
  }
  recFrameCnt.store(0);
}

void MainViewController::closePhoneRecording() {
  const bool held = takeRecordGuard();
  finishPhoneRecording(false);
  if (held) record_finished.store(true);
}

void MainViewController::recordFrame(const uint8_t* data, int length, std::optional<uint64_t> microseconds) {
  if (!recVideoFlag.load() || !modules) return;
  const int taken = microseconds ? modules->mp4rec_input_at(data, length, 0, *microseconds)
                                 : modules->mp4rec_input(data, length, 0);
  // Refused: a close has begun, or a write failed and the recorder's stop listener ends the
  // recording.
  if (taken == 0) return;
  recFrameCnt.fetch_add(1);
  onMain([](MainViewController& m) { m.UpdateRecordVideoTime(); });
}

void MainViewController::DidFrameData47(const uint8_t* data, int length) { recordFrame(data, length, std::nullopt); }

void MainViewController::DidStampedFrameData47(const uint8_t* data, int length, uint64_t microseconds) {
  recordFrame(data, length, microseconds);
}

void MainViewController::DidFrameData58(uint8_t* data, int length) { recordFrame(data, length, std::nullopt); }

void MainViewController::DidStampedFrameData58(uint8_t* data, int length, uint64_t milliseconds) {
  // A stamp beyond what microseconds hold is no stamp.
  const bool fits = milliseconds <= UINT64_MAX / 1000;
  recordFrame(data, length, fits ? std::optional<uint64_t>(milliseconds * 1000) : std::nullopt);
}

void MainViewController::UpdateRecordVideoTime() {
  const int32_t rate = save_framerate.load();
  const int64_t recordedMs = modules ? modules->mp4rec_recorded_ms() : -1;
  const uint32_t seconds = recordedMs >= 0 ? static_cast<uint32_t>(recordedMs / 1000)
                           : rate > 0      ? recFrameCnt.load() / static_cast<uint32_t>(rate)
                                           : 0;
  const int minute = static_cast<int>(seconds / 60);
  const int second = static_cast<int>(seconds % 60);
  if (topView) topView->SetRecordTimeMinute(minute, second, false);
  if (shown(vrView, view())) vrView->SetRecordTimeMinute(minute, second, false);
}

// --- Module keys ------------------------------------------------------------------------------

void MainViewController::DidKeySnap47() {
  if (view_state.load() == kViewFlight) TouchUpInside_SnapPhoto(nullptr);
}

void MainViewController::DidKeyRecord47() {
  if (view_state.load() == kViewFlight) TouchUpInside_RecordVideo(nullptr);
}

}  // namespace skyhop
