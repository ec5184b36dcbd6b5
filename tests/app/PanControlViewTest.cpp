/*
 * Exercises the flight screen's stick view: the static travel clamp, the position and tilt byte
 * scalings, and live sticks built in a fixture window and driven by simulated touches. The tilt
 * tests also swap the global motion source and feed attitudes through the motion manager. In tilt
 * mode the knob follows the attitude on a background motion thread, so the tests poll with
 * pumpUntil until the knob arrives rather than checking at once. Byte values centre on 128 and
 * saturate at 0 and 255; the knob's Y byte grows as it moves up the screen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "app/PanControlView.h"
#include "platform/DesktopTilt.h"
#include "platform/MotionManager.h"
#include "tests/app/ScreenFixture.h"

using platform::Point;
using skyhop::PanControlView;

namespace {

// One degree in radians; every angle handed to tiltAngle or the motion source is written as a
// multiple of it.
constexpr double kDegree = 1 / 57.29578;

class StickTest : public skyhop_test::ScreenFixture {
 protected:
  void TearDown() override {
    // The motion source is global to the motion manager, so it is cleared before the window goes
    // to keep one test's source from reaching the next.
    platform::MotionManager::setSource(nullptr);
    ScreenFixture::TearDown();
  }
  // A phone stick as the flight screen builds it: 200 x 200 at (x, 77), travel 120.
  std::shared_ptr<PanControlView> stick(double x, int type = skyhop::kPanCircle) {
    auto s = std::make_shared<PanControlView>(platform::Rect{x, 77, 200, 200}, type, 120, "direction_panel.png",
                                              platform::Size{200, 200}, "trimcon.png", platform::Size{50, 50});
    // Added to the fixture's window so that the fixture's simulated touches and the driver's
    // pumping reach the stick.
    win->addSubview(s);
    return s;
  }
  Point knobInWindow(const PanControlView& s) {
    // The knob centre is in the stick's own coordinates; adding the frame origin gives the window
    // point that touches must hit.
    return {s.frame().x + s.knobCenter().x, s.frame().y + s.knobCenter().y};
  }
};

class StopRecorder : public skyhop::FuncPanDelegate {
 public:
  // Counts DidStopGyroscope calls, so a test can wait for each stop of the motion thread.
  void DidStopGyroscope() override { ++stops; }
  int stops = 0;
};

}  // namespace

// With centre (100, 100) and half-travel 60: horizontal pins y to 100 and clamps x to 40..160,
// vertical does the same with the axes swapped, and square clamps each axis on its own. Circle
// projects onto radius 61, so (100, -200) lands at (100, 39).
TEST(StickClamp, EachTravelShape) {
  const Point m{100, 100};
  struct Case {
    int type;
    Point in, out;
  } cases[] = {
      {skyhop::kPanHorizontal, {130, 40}, {130, 100}},
      {skyhop::kPanHorizontal, {300, 40}, {160, 100}},
      {skyhop::kPanHorizontal, {-50, 140}, {40, 100}},
      {skyhop::kPanVertical, {10, 130}, {100, 130}},
      {skyhop::kPanVertical, {10, 300}, {100, 160}},
      {skyhop::kPanSquare, {300, -300}, {160, 40}},
      {skyhop::kPanSquare, {120, 90}, {120, 90}},
      {skyhop::kPanCircle, {161, 100}, {161, 100}},   // r + 1 is still inside
      {skyhop::kPanCircle, {400, 100}, {161, 100}},   // beyond: onto the circle of r + 1
      {skyhop::kPanCircle, {100, -200}, {100, 39}},
      {7, {400, 100}, {161, 100}},                    // any other type is a circle
  };
  for (const Case& c : cases) {
    const Point p = PanControlView::clampByType(c.type, c.in, m, 60);
    EXPECT_NEAR(p.x, c.out.x, 1e-9) << "type " << c.type << " in " << c.in.x << "," << c.in.y;
    EXPECT_NEAR(p.y, c.out.y, 1e-9) << "type " << c.type << " in " << c.in.x << "," << c.in.y;
  }
}

TEST(StickBytes, PositionAndTiltScaling) {
  EXPECT_EQ(skyhop::positionByte(0, 120), 0);
  // The cases fit value * 256 / travel, clamped to 0..255: 60 of 120 gives 128.
  EXPECT_EQ(skyhop::positionByte(60, 120), 128);
  EXPECT_EQ(skyhop::positionByte(120, 120), 255);  // 256 becomes 255
  EXPECT_EQ(skyhop::positionByte(121, 120), 255);  // the circle's extra point is absorbed
  EXPECT_EQ(skyhop::positionByte(-3, 120), 0);
  EXPECT_EQ(skyhop::positionByte(5, 0), 128);      // no travel: no division by zero

  struct Case {
    double degrees;
    bool landscapeLeft;
    uint8_t byte;
  } cases[] = {{-50, false, 0}, {0, false, 128}, {50, false, 255}, {60, false, 255}, {-80, false, 0},
               {25, false, 192}, {25, true, 64},  {-25, true, 192}};
  for (const Case& c : cases) {
    // With a 50 degree limit, 25 degrees is half the range, so 128 + 64 = 192; landscape-left
    // mirrors it to 64, and anything past ±50 saturates.
    const float v = skyhop::tiltAngle(c.degrees * kDegree, c.landscapeLeft, 0, 50);
    EXPECT_EQ(skyhop::tiltByte(v, 0, 50), c.byte) << c.degrees << (c.landscapeLeft ? " left" : " right");
  }
  // A dead zone with the offset formula would pass 255: the byte saturates instead of wrapping.
  EXPECT_EQ(skyhop::tiltAngle(5 * kDegree, false, 10, 50), 0.0f);
  // 90 degrees is far past the limit and still gives 255 rather than a wrapped byte.
  EXPECT_EQ(skyhop::tiltByte(skyhop::tiltAngle(90 * kDegree, false, 10, 50), 10, 50), 255);
  // When the dead zone equals the limit, the range is empty and the byte falls back to centre
  // instead of dividing by zero.
  EXPECT_EQ(skyhop::tiltByte(0, 20, 20), 128);  // empty range
}

// Stick frame x 258, travel 120, centre type "stay" so that the released knob keeps its place and
// its value.
TEST_F(StickTest, DragFarRightOnACircleStopsAtRadius61) {
  auto s = stick(258);
  skyhop::StickMirror mirror;
  s->setMirror(&mirror);
  s->setCenterType(skyhop::kCenterStay);
  const Point c = knobInWindow(*s);
  down(1, c);
  // Ten steps of 30 px take the finger 300 px to the right, far past the edge.
  for (int i = 1; i <= 10; ++i) move(1, {c.x + 30 * i, c.y});
  const Point m = s->centerPoint();
  // The circle lets the knob go one point past the radius, so it stops 61 px from the centre with
  // y unchanged.
  EXPECT_NEAR(s->knobCenter().x - m.x, 61, 1e-9);
  EXPECT_NEAR(s->knobCenter().y, m.y, 1e-9);
  EXPECT_EQ(s->ValueX(), 255);
  // The mirror receives the same byte the view reports.
  EXPECT_EQ(mirror.ValueX.load(), 255);
  up(1, {c.x + 300, c.y});
  EXPECT_EQ(s->ValueX(), 255);  // centre type "stay"

  s->moveToCenter();
  // moveToCenter resets both axes whatever the centre type is.
  EXPECT_EQ(s->ValueX(), 128);
  EXPECT_EQ(s->ValueY(), 128);
  EXPECT_EQ(mirror.ValueY.load(), 128);
  s->moveToBottom();
  // The bottom of the travel is Y byte 0, which the mirror also receives.
  EXPECT_EQ(s->ValueY(), 0);
  EXPECT_EQ(mirror.ValueY.load(), 0);
}

TEST_F(StickTest, TwoFingersDragBothSticksAndTheReleaseRulesApply) {
  auto left = stick(23);
  auto right = stick(258);
  // Horizontal centring returns X on release but leaves the knob's height, and with it the Y byte.
  left->setCenterType(skyhop::kCenterHorizontal);  // a throttle keeps its height
  right->setCenterType(skyhop::kCenterFull);
  const Point lc = knobInWindow(*left);
  const Point rc = knobInWindow(*right);
  down(1, lc);
  down(2, rc);
  for (int i = 1; i <= 6; ++i) {
    // Finger 1 moves left and up (y decreasing), so the left stick's X byte goes below 128 and its
    // Y byte above; finger 2 moves right and down, giving the opposite.
    move(1, {lc.x - 5 * i, lc.y - 6 * i});
    move(2, {rc.x + 4 * i, rc.y + 5 * i});
  }
  EXPECT_LT(left->ValueX(), 128);
  EXPECT_GT(left->ValueY(), 128);
  EXPECT_GT(right->ValueX(), 128);
  EXPECT_LT(right->ValueY(), 128);
  const double leftHeight = left->knobCenter().y;
  up(1, {lc.x - 30, lc.y - 36});
  up(2, {rc.x + 24, rc.y + 30});
  EXPECT_EQ(left->ValueX(), 128);
  // The throttle's knob keeps the exact height it had before the release.
  EXPECT_EQ(left->knobCenter().y, leftHeight);
  EXPECT_EQ(right->ValueX(), 128);
  EXPECT_EQ(right->ValueY(), 128);
}

TEST_F(StickTest, RemovedMidDragAppliesTheReleaseRule) {
  auto s = stick(258);
  const Point c = knobInWindow(*s);
  down(1, c);
  for (int i = 1; i <= 4; ++i) move(1, {c.x + 10 * i, c.y});
  EXPECT_GT(s->ValueX(), 128);
  // Removal cancels the touch, and the cancel is treated as a release, so the default rule centres
  // X again.
  s->removeFromSuperview();  // the recogniser is cancelled
  EXPECT_EQ(s->ValueX(), 128);
}

TEST_F(StickTest, TiltMovesTheKnobAndStopsWithItsCallback) {
  auto source = std::make_shared<platform::ManualMotionSource>(true);
  platform::MotionManager::setSource(source);
  auto s = stick(258);
  StopRecorder rec;
  s->setDelegate(&rec);
  const Point m = s->centerPoint();
  const double r = s->radius();
  source->set(3 * kDegree, 0);
  s->setGyroscope(true);
  // The knob's offset is linear in the tilt, radius * angle / 50: 3 degrees moves it 3r/50 to the
  // right. pumpUntil waits up to 5000 for the motion thread to get there.
  EXPECT_TRUE(drv->pumpUntil([&] { return std::fabs(s->knobCenter().x - (m.x + 3 * r / 50)) < 1e-3; }, 5000));
  EXPECT_NEAR(s->knobCenter().y, m.y, 1e-3);

  // Drags are ignored in tilt mode.
  const Point c = knobInWindow(*s);
  // This drag goes straight down; the next checks still find the knob where the tilt puts it, with
  // y at the centre.
  down(1, c);
  for (int i = 1; i <= 5; ++i) move(1, {c.x, c.y + 10 * i});
  up(1, {c.x, c.y + 50});

  source->set(80 * kDegree, 0);  // beyond the limit: held at r
  EXPECT_TRUE(drv->pumpUntil([&] { return std::fabs(s->knobCenter().x - (m.x + r)) < 1e-3; }, 5000));
  EXPECT_NEAR(s->knobCenter().y, m.y, 1e-3);
  EXPECT_EQ(s->getGyroscopeValueX(), 255);
  EXPECT_EQ(s->ValueX(), 255);  // the knob reads the tilt as well
  source->set(0, -80 * kDegree);
  // A negative second angle moves the knob down the screen, so the Y byte drops to 0.
  EXPECT_TRUE(drv->pumpUntil([&] { return std::fabs(s->knobCenter().y - (m.y + r)) < 1e-3; }, 5000));
  EXPECT_EQ(s->getGyroscopeValueY(), 0);
  EXPECT_EQ(s->ValueY(), 0);

  s->setGyroscope(false);
  // The stop callback arrives asynchronously, so the test pumps until it has been counted once.
  EXPECT_TRUE(drv->pumpUntil([&] { return rec.stops == 1; }, 5000));
  // Started again, it runs again.
  s->setGyroscope(true);
  // A stopped motion thread can be started again; the second stop counts as 2.
  EXPECT_TRUE(s->motionThreadRunning());
  s->setGyroscope(false);
  EXPECT_TRUE(drv->pumpUntil([&] { return rec.stops == 2; }, 5000));
}

TEST_F(StickTest, SameTiltSameDirectionOnScreenInEitherLandscape) {
  auto source = std::make_shared<platform::ManualMotionSource>(true);
  platform::MotionManager::setSource(source);
  auto s = stick(258);
  source->set(10 * kDegree, 0);
  const uint8_t right = s->getGyroscopeValueX();
  platform::Device::setStatusBarOrientation(platform::InterfaceOrientation::LandscapeLeft);
  // The device held the other way round reports the opposite angle for the same physical tilt.
  source->set(-10 * kDegree, 0);
  // The landscape flag flips the sign, so -10 degrees held left reads the same byte as +10 degrees
  // held right.
  EXPECT_EQ(s->getGyroscopeValueX(), right);
  EXPECT_GT(right, 128);
}

TEST_F(StickTest, ArrowKeysAndTheGamepadMoveTheKnobTheWayTheyPointInEitherLandscape) {
  using Key = platform::DesktopTilt::Key;
  using platform::InterfaceOrientation;
  struct Case {
    const char* input;
    std::function<void(platform::DesktopTilt&)> press;
    int right, up;  // where the knob goes on screen, in steps of a key's 30 degrees
  };
  const Case cases[] = {
      {"Right", [](platform::DesktopTilt& t) { t.setKey(Key::Right, true); }, 1, 0},
      {"Left", [](platform::DesktopTilt& t) { t.setKey(Key::Left, true); }, -1, 0},
      {"Up", [](platform::DesktopTilt& t) { t.setKey(Key::Up, true); }, 0, 1},
      {"Down", [](platform::DesktopTilt& t) { t.setKey(Key::Down, true); }, 0, -1},
      {"Up and Left", [](platform::DesktopTilt& t) { t.setKey(Key::Up, true), t.setKey(Key::Left, true); }, -1, 1},
      {"stick half right", [](platform::DesktopTilt& t) { t.setPadX(19660); }, 1, 0},  // 0.6 of 50 degrees
      {"stick half left", [](platform::DesktopTilt& t) { t.setPadX(-19660); }, -1, 0},
      {"stick half up", [](platform::DesktopTilt& t) { t.setPadY(-19660); }, 0, 1},  // the axis grows downwards
      {"stick half down", [](platform::DesktopTilt& t) { t.setPadY(19660); }, 0, -1},
      {"stick in its dead zone", [](platform::DesktopTilt& t) { t.setPadX(3000), t.setPadY(-3000); }, 0, 0},
  };
  auto s = stick(258);
  const Point m = s->centerPoint();
  // One key press is 30 degrees against the 50 degree limit, so the knob moves 30r/50 per step.
  const double step = 30.0 * s->radius() / 50;
  s->setGyroscope(true);  // the knob follows the fed tilt
  for (InterfaceOrientation o : {InterfaceOrientation::LandscapeRight, InterfaceOrientation::LandscapeLeft}) {
    platform::Device::setStatusBarOrientation(o);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.input << (o == InterfaceOrientation::LandscapeLeft ? ", left" : ", right"));
      platform::DesktopTilt tilt;
      c.press(tilt);
      const platform::Attitude a = tilt.attitude(o);
      // Fed directly to the motion manager; the test installs no manual source of its own.
      platform::MotionManager::feedTilt(a.pitch, a.roll);
      // Screen y grows downwards, so an upward case subtracts its steps from the centre's y.
      const Point want{m.x + c.right * step, m.y - c.up * step};
      EXPECT_TRUE(drv->pumpUntil([&] {
        return std::fabs(s->knobCenter().x - want.x) < 0.05 && std::fabs(s->knobCenter().y - want.y) < 0.05;
      }, 5000)) << "knob at " << s->knobCenter().x - m.x << "," << m.y - s->knobCenter().y;
    }
  }
  platform::DesktopTilt released;
  released.setKey(Key::Right, true);
  released.setPadY(-32767);
  released.releaseAll();
  // After releaseAll, nothing pressed earlier lingers: keys and pad axes alike give a zero
  // attitude.
  EXPECT_EQ(released.attitude(InterfaceOrientation::LandscapeRight).pitch, 0);
  EXPECT_EQ(released.attitude(InterfaceOrientation::LandscapeRight).roll, 0);
  s->setGyroscope(false);
  // Leaves the fed tilt at zero so that no later test starts with a leftover attitude.
  platform::MotionManager::feedTilt(0, 0);
}

TEST_F(StickTest, WithoutDeviceMotionTiltMovesNothing) {
  platform::MotionManager::setSource(std::make_shared<platform::ManualMotionSource>(false));
  auto s = stick(258);
  // The knob is moved off centre first, so a tilt update, even one towards the centre, would show
  // as a change.
  s->moveToBottom();
  const Point before = s->knobCenter();
  EXPECT_EQ(s->getGyroscopeValueX(), 128);
  EXPECT_EQ(s->getGyroscopeValueY(), 128);
  s->setGyroscope(true);
  // With no device motion, the gyroscope bytes stay at 128 and 120 of pumping leaves the knob
  // where it was.
  drv->pumpFor(120);
  EXPECT_EQ(s->knobCenter(), before);
  s->setGyroscope(false);
}

TEST_F(StickTest, DestroyedWhileTiltRunsJoinsItsThread) {
  platform::MotionManager::setSource(std::make_shared<platform::ManualMotionSource>(true));
  auto s = stick(258);
  s->setGyroscope(true);
  drv->pumpFor(60);
  s->removeFromSuperview();
  // Dropping the last reference while tilt runs destroys the view; the pumping afterwards would
  // run any work the thread had left behind.
  s.reset();  // must neither hang nor leave work that touches the view
  drv->pumpFor(60);
}
