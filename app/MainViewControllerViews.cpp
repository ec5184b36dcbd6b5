// The flight screen's views: construction once at start-up, then adding, removing and placing.
#include <algorithm>
#include <initializer_list>

#include "app/HelpVC.h"
#include "app/LayoutClass.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/PDMenuView.h"
#include "app/PanControlView.h"
#include "app/Settings.h"
#include "app/SetupVC.h"
#include "app/TopView.h"
#include "app/TrimView.h"
#include "app/VRView.h"
#include "platform/ImageNamed.h"
#include "platform/NavigationController.h"

namespace skyhop {

using platform::Button;
using platform::Rect;

namespace {

// Shared event mask for every button target below: each handler fires on a touch that ends inside
// the button.
constexpr unsigned kUp = platform::ControlEventTouchUpInside;

// Each byLayout call takes one value per layout, in the same order as the screen sizes in
// InitMainView. With right-hand mode on, the bar sits at the left edge (x 0); otherwise it sits
// flush with the right edge, for example 964 + 60 = 1024, 534 + 34 = 568 and 446 + 34 = 480.
Rect elevatorTrimFrame() {
  if (g_rightHand.load() != 0) return byLayout<Rect>({0, 233, 60, 350}, {0, 80, 34, 198}, {0, 80, 34, 198});
  return byLayout<Rect>({964, 233, 60, 350}, {534, 80, 34, 198}, {446, 80, 34, 198});
}

// Lets every remove method below run whether or not its view was ever built.
void removeView(const std::shared_ptr<platform::View>& v) {
  if (v) v->removeFromSuperview();
}

}  // namespace

// Sizes the background player view to the whole screen and loads the background image that matches
// the layout. It then centres the status label and clears the video-recording flag; a missing
// player view or label is skipped.
void MainViewController::InitMainView() {
  const Rect screen = byLayout<Rect>({0, 0, 1024, 768}, {0, 0, 568, 320}, {0, 0, 480, 320});
  if (imgPlayerView) {
    imgPlayerView->setFrame(screen);
    imgPlayerView->setImage(platform::imageNamed(
        byLayout<const char*>("main_background-hd.png", "main_background-568h.png", "main_background.png"),
        screen.size()));
  }
  if (lblShowMsgState) {
    // The pad frame and font are set before centring, so the centre is applied to the enlarged 350
    // by 30 frame.
    if (isPadLayout()) {
      lblShowMsgState->setFrame({0, 0, 350, 30});
      lblShowMsgState->setFont(platform::Font::boldSystemFont(30));
    }
    lblShowMsgState->setCenter({screen.width / 2, screen.height / 2});
  }
  recVideoFlag.store(false);
}

// Computes the free strip that setViewState passes to the alert view while the flight screen
// shows. The strip runs from the right of the record-time label and below the top bar's return and
// control buttons, down to the highest top edge among the sticks, trims and fly buttons.
Rect MainViewController::flightAlertArea() {
  const Rect screen = view()->bounds();
  double left = 0, top = 0, bottom = screen.height;
  // With no top bar, the strip starts at the main view's top-left corner.
  if (topView) {
    const Rect bar = topView->frame();
    top = bar.y + std::max(topView->btnReturn->frame().maxY(), topView->btnControl->frame().maxY());
    left = bar.x + topView->lblRecordTime->frame().maxX();
  }
  // A view counts once it is built, even if it is not currently added to the main view, because
  // only its frame is read. For example, if the sticks' top is y 77 and the bar bottom is 40, the
  // height is 77 - 40 - 2 = 35.
  for (const platform::View* v : std::initializer_list<const platform::View*>{
           leftPanControlView.get(), rightPanControlView.get(), rudderTrim.get(), aileronTrim.get(),
           elevatorTrim.get(), btnFlyUp.get(), btnFlyDown.get()})
    if (v) bottom = std::min(bottom, v->frame().y);
  constexpr double kGap = 1;
  const Rect area{left + kGap, top + kGap, screen.width - left - 2 * kGap, bottom - top - 2 * kGap};
  // The strip is inset by kGap on all four sides, then converted out of the main view's
  // coordinates with no target view.
  return view()->convertRectToView(area, nullptr);
}

// Builds the logo screen once and wires its buttons. The enter button leads to
// TouchUpInside_Drone; the view is added later by addLogoView.
void MainViewController::InitLogoView() {
  if (logoView) return;
  logoView = std::make_shared<LogoView>();
  logoView->btnHelp->addTarget(kUp, [this](Button* b) { TouchUpInside_LogoHelp(b); });
  logoView->btnSetup->addTarget(kUp, [this](Button* b) { TouchUpInside_LogoSetup(b); });
  logoView->btnEnter->addTarget(kUp, [this](Button* b) { TouchUpInside_Drone(b); });
}

// Builds the flight screen's top bar once and routes each of its buttons to a handler on this
// controller.
void MainViewController::InitTopView() {
  if (topView) return;
  topView = std::make_shared<TopView>();
  TopView& t = *topView;
  t.btnReturn->addTarget(kUp, [this](Button* b) { TouchUpInside_Return(b); });
  t.btnPhoto->addTarget(kUp, [this](Button* b) { TouchUpInside_SnapPhoto(b); });
  t.btnVideo->addTarget(kUp, [this](Button* b) { TouchUpInside_RecordVideo(b); });
  t.btnGallery->addTarget(kUp, [this](Button* b) { TouchUpInside_Gallery(b); });
  t.btnSpeed->addTarget(kUp, [this](Button* b) { TouchUpInside_Speed(b); });
  t.btnLimited->addTarget(kUp, [this](Button* b) { TouchUpInside_Limited(b); });
  t.btnGyroscope->addTarget(kUp, [this](Button* b) { TouchUpInside_Gyroscope(b); });
  t.btnControl->addTarget(kUp, [this](Button* b) { TouchUpInside_Control(b); });
  // The setup button is optional on the top bar, so it is wired only when present; every other
  // button is assumed to exist.
  if (t.btnSetup) t.btnSetup->addTarget(kUp, [this](Button* b) { TouchUpInside_Setup(b); });
  t.btnFlipScreen->addTarget(kUp, [this](Button* b) { TouchUpInside_ChangeOrientation(b); });
  t.btnTwoScreen->addTarget(kUp, [this](Button* b) { TouchUpInside_VRView(b); });
}

namespace {

// Both sticks are built the same way and start in circle pan mode. Pad layouts get a 320-point
// panel, an 80-point knob and the larger numeric argument; the other layouts get 200, 50 and 120.
std::shared_ptr<PanControlView> makeStick(Rect frame) {
  const bool pad = isPadLayout();
  const platform::Size bg = pad ? platform::Size{320, 320} : platform::Size{200, 200};
  const platform::Size knob = pad ? platform::Size{80, 80} : platform::Size{50, 50};
  return std::make_shared<PanControlView>(frame, kPanCircle, pad ? 200 : 120, "direction_panel.png", bg,
                                          "trimcon.png", knob);
}

}  // namespace

void MainViewController::InitLeftPanControlView() {
  if (leftPanControlView) return;
  leftPanControlView = makeStick(byLayout<Rect>({50, 246, 320, 320}, {23, 77, 200, 200}, {23, 77, 200, 200}));
  // The controller is the stick's delegate, and the stick writes its position into
  // control.leftStick, which refreshTiltMirrors and the send side read.
  leftPanControlView->setDelegate(this);
  leftPanControlView->setMirror(&control.leftStick);
}

void MainViewController::InitRightPanControlView() {
  if (rightPanControlView) return;
  rightPanControlView = makeStick(byLayout<Rect>({656, 246, 320, 320}, {347, 77, 200, 200}, {258, 77, 200, 200}));
  rightPanControlView->setDelegate(this);
  // The right stick starts with its gyroscope off; StartPanGyroscope may turn it on later.
  rightPanControlView->setGyroscope(false);
  rightPanControlView->setMirror(&control.rightStick);
}

void MainViewController::InitRudderTrimView() {
  if (rudderTrim) return;
  // Rudder trim sits under the left stick and aileron trim under the right stick, both horizontal,
  // and each writes into its own bar in control.
  rudderTrim =
      std::make_shared<TrimView>(byLayout<Rect>({37, 691, 350, 60}, {23, 286, 198, 34}, {23, 286, 198, 34}), kTrimHorizontal);
  rudderTrim->setMirror(&control.rudderTrimBar);
}

void MainViewController::InitAileronTrimView() {
  if (aileronTrim) return;
  aileronTrim = std::make_shared<TrimView>(
      byLayout<Rect>({644, 691, 350, 60}, {348, 286, 198, 34}, {260, 286, 198, 34}), kTrimHorizontal);
  aileronTrim->setMirror(&control.aileronTrimBar);
}

void MainViewController::InitElevatorTrimView() {
  if (elevatorTrim) return;
  // The frame is taken again in addElevatorTrimView, so a later change of hand moves the bar.
  elevatorTrim = std::make_shared<TrimView>(elevatorTrimFrame(), kTrimVertical);
  elevatorTrim->setMirror(&control.elevatorTrimBar);
}

void MainViewController::InitPDMenuView() {
  if (pdMenuView) return;
  // The top bar has no setup button: its empty slot gives a zero-size menu.
  const Rect r = topView && topView->btnSetup ? topView->btnSetup->frame() : Rect{};
  // The same offset sizes both the menu frame and its buttons, so the two stay aligned with the
  // setup button's frame r.
  const double o = pdMenuOffset();
  pdMenuView = std::make_shared<PDMenuView>(pdMenuFrame(r, o));
  pdMenuView->setButtonWithWidth(r.width, r.height, o);
  PDMenuView& m = *pdMenuView;
  m.btnFlipScreen->addTarget(kUp, [this](Button* b) { TouchUpInside_ChangeOrientation(b); });
  m.btnSplitScreen->addTarget(kUp, [this](Button* b) { TouchUpInside_VRView(b); });
  m.btnHeadless->addTarget(kUp, [this](Button* b) { TouchUpInside_Headless(b); });
  m.btnGyroCalibrate->addTarget(kUp, [this](Button* b) { TouchUpInside_GyroCalibrate(b); });
  m.btnFlightPath->addTarget(kUp, [this](Button* b) { TouchUpInside_DrawFlightPath(b); });
}

// Builds the split-screen view once; each pair of left and right buttons shares one handler with
// the top bar. The VR buttons leave split screen through removeVRView.
void MainViewController::InitVRView() {
  if (vrView) return;
  vrView = std::make_shared<VRView>();
  VRView& v = *vrView;
  for (Button* b : {v.btnPhotoLeft.get(), v.btnPhotoRight.get()})
    b->addTarget(kUp, [this](Button* s) { TouchUpInside_SnapPhoto(s); });
  for (Button* b : {v.btnVideoLeft.get(), v.btnVideoRight.get()})
    b->addTarget(kUp, [this](Button* s) { TouchUpInside_RecordVideo(s); });
  for (Button* b : {v.btnGalleryLeft.get(), v.btnGalleryRight.get()})
    b->addTarget(kUp, [this](Button* s) { TouchUpInside_Gallery(s); });
  for (Button* b : {v.btnVRLeft.get(), v.btnVRRight.get()}) b->addTarget(kUp, [this](Button*) { removeVRView(); });
}

void MainViewController::InitFlightPath() {
  // Passing the selected control state gives the button a separate image while it is selected, so
  // it can act as a toggle.
  btnFlightPath = makeImageButton(byLayout<Rect>({462, 100, 100, 90}, {260, 50, 48, 40}, {216, 50, 48, 40}),
                                  "topTrack.png", "topTrack_h.png", platform::ControlStateSelected);
  btnFlightPath->addTarget(kUp, [this](Button* b) { TouchUpInside_DrawFlightPath(b); });
}

void MainViewController::InitTakeoffLanding() {
  // Takeoff, landing and emergency stop each get an image for the normal state and one with the _h
  // suffix.
  btnFlyUp = makeImageButton(byLayout<Rect>({462, 300, 100, 90}, {260, 130, 48, 40}, {216, 130, 48, 40}),
                             "takeoff.png", "takeoff_h.png");
  btnFlyDown = makeImageButton(byLayout<Rect>({462, 570, 100, 90}, {260, 215, 48, 40}, {216, 215, 48, 40}),
                               "landing.png", "landing_h.png");
  btnEmergencyStop = makeImageButton(
      byLayout<Rect>({460, 673, 105, 97}, {258, 274, 55, 49}, {214, 274, 52, 49}), "emergencyStop.png",
      "emergencyStop_h.png");
  btnFlyUp->addTarget(kUp, [this](Button* b) { TouchUpInside_Takeoff(b); });
  btnFlyDown->addTarget(kUp, [this](Button* b) { TouchUpInside_Landing(b); });
  btnEmergencyStop->addTarget(kUp, [this](Button* b) { TouchUpInside_EmergencyStop(b); });
}

void MainViewController::InitRoll() {
  btnRoll = makeImageButton(byLayout<Rect>({459, 100, 105, 97}, {256, 50, 55, 49}, {214, 50, 52, 49}), "topRoll.png",
                            "topRoll_h.png", platform::ControlStateSelected);
  btnRoll->addTarget(kUp, [this](Button* b) { TouchUpInside_Roll(b); });
}

// The path-drawing overlay covers the whole screen for the layout. It is added straight away but
// stays hidden until shown elsewhere.
void MainViewController::initFlightPathDraw() {
  flightPathView =
      std::make_shared<FlightPathView>(byLayout<Rect>({0, 0, 1024, 768}, {0, 0, 568, 320}, {0, 0, 480, 320}));
  flightPathView->setDelegate(this);
  view()->addSubview(flightPathView);
  flightPathView->setHidden(true);
}

// --- Adding, removing, placing ----------------------------------------------------------------

void MainViewController::addLogoView() {
  if (logoView) view()->addSubview(logoView);
}
void MainViewController::removeLogoView() { removeView(logoView); }
void MainViewController::addTopView() {
  if (topView) view()->addSubview(topView);
}
void MainViewController::removeTopView() { removeView(topView); }

// The stick is placed before it is added, so it never appears at its old position.
void MainViewController::AddLeftPanControlView() {
  if (!leftPanControlView) return;
  ChangeLeftPanControlViewCenter();
  view()->addSubview(leftPanControlView);
}

void MainViewController::AddRightPanControlView() {
  if (!rightPanControlView) return;
  ChangeRightPanControlViewCenter();
  view()->addSubview(rightPanControlView);
}

void MainViewController::removeLeftPanControlView() { removeView(leftPanControlView); }
void MainViewController::removeRightPanControlView() { removeView(rightPanControlView); }

// The left stick is fully centred when the height limit or right-hand mode is on; otherwise it is
// centred only horizontally and parked at the bottom. For example, with no limit and right-hand
// mode on, the left stick centres fully and the right stick goes to the bottom.
void MainViewController::ChangeLeftPanControlViewCenter() {
  if (!leftPanControlView) return;
  if (g_highLimited.load() != 0 || g_rightHand.load() != 0) {
    leftPanControlView->setCenterType(kCenterFull);
    leftPanControlView->moveToCenter();
  } else {
    leftPanControlView->setCenterType(kCenterHorizontal);
    leftPanControlView->moveToBottom();
  }
}

void MainViewController::ChangeRightPanControlViewCenter() {
  if (!rightPanControlView) return;
  // Mirrors the left-stick rule: the right stick centres fully unless right-hand mode is on with
  // no height limit.
  if (g_highLimited.load() != 0 || g_rightHand.load() == 0) {
    rightPanControlView->setCenterType(kCenterFull);
    rightPanControlView->moveToCenter();
  } else {
    rightPanControlView->setCenterType(kCenterHorizontal);
    rightPanControlView->moveToBottom();
  }
}

void MainViewController::addRudderTrimView() {
  if (rudderTrim) view()->addSubview(rudderTrim);
}
void MainViewController::addAileronTrimView() {
  if (aileronTrim) view()->addSubview(aileronTrim);
}
void MainViewController::addElevatorTrimView() {
  // The frame is set again on each add to follow the current hand setting.
  if (!elevatorTrim) return;
  elevatorTrim->setFrame(elevatorTrimFrame());
  view()->addSubview(elevatorTrim);
}
void MainViewController::removeRudderTrimView() { removeView(rudderTrim); }
void MainViewController::removeAileronTrimView() { removeView(aileronTrim); }
void MainViewController::removeElevatorTrimView() { removeView(elevatorTrim); }

void MainViewController::SetRudderTrimValue(int32_t v) {
  if (rudderTrim) rudderTrim->setTrimValue(v);
}
void MainViewController::SetAileronTrimValue(int32_t v) {
  if (aileronTrim) aileronTrim->setTrimValue(v);
}
void MainViewController::SetElevatorTrimValue(int32_t v) {
  if (elevatorTrim) elevatorTrim->setTrimValue(v);
}
int32_t MainViewController::GetRudderTrimValue() const { return rudderTrim ? rudderTrim->trimValue() : 0; }
int32_t MainViewController::GetAileronTrimValue() const { return aileronTrim ? aileronTrim->trimValue() : 0; }
int32_t MainViewController::GetElevatorTrimValue() const { return elevatorTrim ? elevatorTrim->trimValue() : 0; }

void MainViewController::addTakeoffLanding() {
  if (btnFlyUp) view()->addSubview(btnFlyUp);
  if (btnFlyDown) view()->addSubview(btnFlyDown);
}
void MainViewController::removeTakeoffLanding() {
  removeView(btnFlyUp);
  removeView(btnFlyDown);
}

void MainViewController::addRoll() {
  if (btnRoll) view()->addSubview(btnRoll);
}
void MainViewController::removeRoll() { removeView(btnRoll); }

void MainViewController::addFlightPath() {
  if (!btnFlightPath) return;
  // The flight-path button joins the view hidden, so adding it never shows it by itself.
  btnFlightPath->setHidden(true);
  view()->addSubview(btnFlightPath);
}
void MainViewController::removeFlightPath() { removeView(btnFlightPath); }

void MainViewController::AddPDMenuView() {
  if (pdMenuView) view()->addSubview(pdMenuView);
}
void MainViewController::removePDMenuView() { removeView(pdMenuView); }
void MainViewController::bringtoTopPDMenuView() {
  if (pdMenuView) view()->bringSubviewToFront(pdMenuView.get());
}

// Shows split screen: the decoder is pointed at the VR view's two image views, and the top bar's
// recording animation carries over to it. Setting g_vrMode to 1 marks VR mode on.
void MainViewController::AddVRView() {
  if (!vrView) return;
  view()->addSubview(vrView);
  if (modules) modules->ChangeDecodeImgView(vrView->imgLeft, vrView->imgRight);
  vrView->ShowTop();
  if (topView && topView->getRecordAnimation())
    vrView->StartRecordAnimation();
  else
    vrView->StopRecordAnimation();
  g_vrMode.store(1);
}

// Reverses AddVRView. The VR view's recording animation is copied back before removal, then the
// decoder goes back to the single player view with no right image.
void MainViewController::removeVRView() {
  if (vrView && topView) {
    if (vrView->getRecordAnimation())
      topView->StartRecordAnimation();
    else
      topView->StopRecordAnimation();
  }
  removeView(vrView);
  if (modules) modules->ChangeDecodeImgView(imgPlayerView, nullptr);
  g_vrMode.store(0);
}

// Does nothing unless both sticks exist. In right-hand mode, tilt is simulated by limiting the
// sticks' pan axes instead of using the gyroscope; otherwise the right stick's gyroscope is
// switched on if it is off.
void MainViewController::StartPanGyroscope() {
  if (!leftPanControlView || !rightPanControlView) return;
  if (g_rightHand.load() != 0) {
    rightPanControlView->setPanType(kPanVertical);
    leftPanControlView->setPanType(kPanHorizontal);
  } else if (!rightPanControlView->Gyroscope()) {
    rightPanControlView->setGyroscope(true);
  }
}

void MainViewController::StopPanGyroscope() {
  // Undoes either form that StartPanGyroscope sets, on each stick that exists: gyroscope off and
  // pan back to circle.
  for (PanControlView* s : {rightPanControlView.get(), leftPanControlView.get()}) {
    if (!s) continue;
    if (s->Gyroscope()) s->setGyroscope(false);
    s->setPanType(kPanCircle);
  }
}

int MainViewController::GetPanGyroscopeStatus() const {
  // Reports 1 when either stick has its gyroscope on and 0 otherwise, including when no stick
  // exists.
  return (leftPanControlView && leftPanControlView->Gyroscope()) ||
                 (rightPanControlView && rightPanControlView->Gyroscope())
             ? 1
             : 0;
}

void MainViewController::refreshTiltMirrors() {
  // The sticks exist before any send thread starts and live as long as this controller.
  if (rightPanControlView) control.rightStick.GyroscopeValueX.store(rightPanControlView->getGyroscopeValueX());
  if (leftPanControlView) control.leftStick.GyroscopeValueY.store(leftPanControlView->getGyroscopeValueY());
}

void MainViewController::TouchUpInside_LogoHelp(Button*) {
  // The help screen's nib is registered only on first use. Without a navigation controller the tap
  // does nothing.
  if (!platform::ViewController::hasNib("HelpVC")) HelpVC::registerNib();
  if (platform::NavigationController* nav = navigationController())
    nav->pushViewController(platform::ViewController::instantiate("HelpVC"), true);
}

void MainViewController::TouchUpInside_LogoSetup(Button*) {
  // The same lazy registration and push are used for the setup screen.
  if (!platform::ViewController::hasNib("SetupVC")) SetupVC::registerNib();
  if (platform::NavigationController* nav = navigationController())
    nav->pushViewController(platform::ViewController::instantiate("SetupVC"), true);
}

}  // namespace skyhop
