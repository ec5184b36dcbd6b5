/*
 * A virtual stick: a knob image moves over a background image under one-finger pans, or under the
 * device's tilt in gyroscope mode, clamped to the view's pan shape. Each knob move goes through
 * setKnobCenter, which turns the position into two bytes (0 to 255) and stores them in the
 * StickMirror for other threads. The gyroscope mode runs a motion thread that reads the attitude
 * and posts each knob move to the main queue, waiting until it is done. The `alive` flag and the
 * shared Wake (lock and condition) outlive the view, so blocks still queued after destruction do
 * nothing.
 */
#include "app/PanControlView.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/Device.h"
#include "platform/ImageNamed.h"
#include "platform/MainQueue.h"

namespace skyhop {

using platform::Point;

namespace {
// The motion thread wakes every 4 ms and reads the tilt every tenth wake, about every 40 ms.
constexpr int kMotionSleepMs = 4;
constexpr int kMotionTurnsPerStep = 10;
}  // namespace

// Converts radians to degrees, with a dead zone of min and a cap at max, then shifts toward zero
// by min. With min 5 and max 30: 3° gives 0, 20° gives 15, 40° gives 25.
float tiltAngle(double radians, bool landscapeLeft, float min, float max) {
  float a = static_cast<float>(radians * 57.29578);
  if (landscapeLeft) a = -a;
  if (!std::isfinite(a)) return 0.0f;
  if (std::fabs(a) < min) return 0.0f;
  if (std::fabs(a) > max) return a >= 0 ? max - min : -(max - min);
  return a >= 0 ? a - min : a + min;
}

// Any non-positive or NaN span gives 128.
uint8_t tiltByte(float v, float min, float max) {
  const float span = 2.0f * (max - min);
  if (!(span > 0.0f)) return 128;
  // With min 5 and max 30 the span is 50: v = 0 gives trunc(7680 / 50) = 153, v = -25 gives 25, v
  // = 25 gives 281, which is clamped to 255.
  const double value = std::trunc(std::trunc((v + max) * 256.0f) / span);
  // Off-centre limits can reach beyond a byte: clamp rather than wrap.
  if (value >= 255.0) return 255;
  if (value <= 0.0) return 0;
  return static_cast<uint8_t>(value);
}

// A zero or negative width gives 128; d is clamped to [0, w] first.
uint8_t positionByte(double d, int w) {
  if (w <= 0) return 128;
  if (d < 0) d = 0;
  if (d > w) d = w;
  // With w = 100, d = 50 gives 128; d = w gives 256, which is capped at 255.
  const double value = std::trunc(d * 256.0 / w);
  return value >= 255.0 ? 255 : static_cast<uint8_t>(value);
}

PanControlView::PanControlView(platform::Rect frame, int32_t panType, int32_t panWidth,
                               const std::string& backgroundImgName, platform::Size backgroundSize,
                               const std::string& foregroundImgName, platform::Size foregroundSize)
    : View(frame), g_panType(panType), g_pan_width(panWidth) {
  // Updates come at 60 Hz; they are started only when device motion is available.
  g_MotionManager.setDeviceMotionUpdateInterval(1.0 / 60.0);
  if (g_MotionManager.deviceMotionAvailable()) g_MotionManager.startDeviceMotionUpdates();

  const Point mid{frame.width / 2, frame.height / 2};
  imgBackground = std::make_shared<platform::ImageView>(
      platform::Rect{0, 0, backgroundSize.width, backgroundSize.height});
  imgBackground->setImage(platform::imageNamed(backgroundImgName, backgroundSize));
  imgBackground->setCenter(mid);
  imgForeground = std::make_shared<platform::ImageView>(
      platform::Rect{0, 0, foregroundSize.width, foregroundSize.height});
  imgForeground->setImage(platform::imageNamed(foregroundImgName, foregroundSize));
  imgForeground->setCenter(mid);
  addSubview(imgBackground);
  addSubview(imgForeground);

  // The gesture is limited to one touch and calls pancaptured on this view.
  g_panRecognizer = std::make_shared<platform::PanGestureRecognizer>(
      [this](platform::GestureRecognizer& g) { pancaptured(g); });
  g_panRecognizer->setMaximumNumberOfTouches(1);
  g_panRecognizer->setDelegate(this);
  addGestureRecognizer(g_panRecognizer);
}

PanControlView::~PanControlView() {
  // Cleared first so that main-queue blocks still waiting skip this view. Then the thread is
  // stopped and joined before motion updates end.
  alive->store(false);
  StopMotionThread();
  if (g_motion_thread.joinable()) g_motion_thread.join();
  if (g_MotionManager.deviceMotionAvailable()) g_MotionManager.stopDeviceMotionUpdates();
}

// Publishes at once so a new mirror holds the current knob values straight away.
void PanControlView::setMirror(StickMirror* m) {
  mirror = m;
  publish();
}

void PanControlView::setBackGroundImg(const std::string& name) {
  imgBackground->setImage(platform::imageNamed(name, imgBackground->frame().size()));
}

Point PanControlView::centerPoint() const { return imgBackground->center(); }
Point PanControlView::knobCenter() const { return imgForeground->center(); }

void PanControlView::setKnobCenter(Point p) {
  imgForeground->setCenter(p);
  publish();
}

// Both bytes are computed even without a mirror, because ValueX and ValueY also refresh g_valueX
// and g_valueY.
void PanControlView::publish() {
  const uint8_t x = ValueX();
  const uint8_t y = ValueY();
  if (mirror == nullptr) return;
  mirror->ValueX.store(x, std::memory_order_relaxed);
  mirror->ValueY.store(y, std::memory_order_relaxed);
}

void PanControlView::moveToCenter() { setKnobCenter(centerPoint()); }

// g_pan_width / 2 is integer division: a width of 101 moves the knob 50 points down.
void PanControlView::moveToBottom() {
  const Point m = centerPoint();
  setKnobCenter({m.x, m.y + g_pan_width / 2});
}

// Keeps only horizontal travel, within ±r of m; the knob stays on the centre line.
Point PanControlView::ModifyHorizontalPoint(Point p, Point m, int r) {
  double dx = p.x - m.x;
  if (std::fabs(dx) > r) dx = dx > 0 ? r : -r;
  return {m.x + dx, m.y};
}

Point PanControlView::ModifyVerticalPoint(Point p, Point m, int r) {
  double dy = p.y - m.y;
  if (std::fabs(dy) > r) dy = dy > 0 ? r : -r;
  return {m.x, m.y + dy};
}

Point PanControlView::ModifySquarePoint(Point p, Point m, int r) {
  double dx = p.x - m.x;
  double dy = p.y - m.y;
  if (std::fabs(dx) > r) dx = dx > 0 ? r : -r;
  if (std::fabs(dy) > r) dy = dy > 0 ? r : -r;
  return {m.x + dx, m.y + dy};
}

// Any other pan type falls back to this circle, which is clamped at r + 1. With r = 50, a touch
// 100 points right of m lands at m.x + 51.
Point PanControlView::ModifyCirclePoint(Point p, Point m, int r) {
  const double dx = p.x - m.x;
  const double dy = p.y - m.y;
  const double d = std::sqrt(dx * dx + dy * dy);
  const double limit = r + 1;
  if (d <= limit) return p;
  return {m.x + dx * limit / d, m.y + dy * limit / d};
}

Point PanControlView::clampByType(int32_t type, Point p, Point m, int r) {
  switch (type) {
    case kPanHorizontal: return ModifyHorizontalPoint(p, m, r);
    case kPanVertical: return ModifyVerticalPoint(p, m, r);
    case kPanSquare: return ModifySquarePoint(p, m, r);
    default: return ModifyCirclePoint(p, m, r);
  }
}

// Ignored in gyroscope mode. The first touch inside the parent's bounds, made local by subtracting
// this view's origin, moves the knob.
void PanControlView::pancaptured(platform::GestureRecognizer& g) {
  if (Gyroscope()) return;
  View* parent = superview();
  if (parent != nullptr) {
    const platform::Rect bounds = parent->bounds();
    for (int i = 0; i < g.numberOfTouches(); ++i) {
      const Point p = g.locationOfTouch(i, parent);
      if (!bounds.contains(p)) continue;
      const Point local{p.x - frame().x, p.y - frame().y};
      setKnobCenter(clampByType(panType(), local, centerPoint(), radius()));
      break;
    }
  }
  const platform::GestureState s = g.state();
  // When the gesture ends or is cancelled on this view, the knob returns fully to the centre or
  // only horizontally, keeping its y, as g_centerType says; otherwise it stays where it is.
  if ((s == platform::GestureState::Ended || s == platform::GestureState::Cancelled) && g.view() == this) {
    if (g_centerType == kCenterFull)
      moveToCenter();
    else if (g_centerType == kCenterHorizontal)
      setKnobCenter({centerPoint().x, knobCenter().y});
  }
}

uint8_t PanControlView::ValueX() {
  const int r = radius();
  // The offset from the travel's left edge (centre - r), over g_pan_width. If r is half the width,
  // a centred knob gives 128.
  g_valueX = positionByte(knobCenter().x - (centerPoint().x - r), g_pan_width);
  return g_valueX;
}

uint8_t PanControlView::ValueY() {
  const int r = radius();
  // Inverted: moving the knob up raises the byte.
  g_valueY = positionByte(r + (centerPoint().y - knobCenter().y), g_pan_width);
  return g_valueY;
}

// Uses pitch or roll, or 0 when motion is unavailable; landscape-left flips the sign inside
// tiltAngle.
float PanControlView::tiltOf(bool pitch) const {
  double angle = 0;
  if (g_MotionManager.deviceMotionAvailable()) {
    const platform::Attitude a = g_MotionManager.attitude();
    angle = pitch ? a.pitch : a.roll;
  }
  const bool left = platform::Device::statusBarOrientation() == platform::InterfaceOrientation::LandscapeLeft;
  return tiltAngle(angle, left, GyroscopeMin(), GyroscopeMax());
}

uint8_t PanControlView::getGyroscopeValueX() const { return tiltByte(tiltOf(true), GyroscopeMin(), GyroscopeMax()); }
uint8_t PanControlView::getGyroscopeValueY() const {
  return tiltByte(tiltOf(false), GyroscopeMin(), GyroscopeMax());
}

// The thread is started or stopped before the flag is stored.
void PanControlView::setGyroscope(bool on) {
  if (on)
    StartMotionThread();
  else
    StopMotionThread();
  g_support_Gyroscope.store(on, std::memory_order_relaxed);
}

void PanControlView::StartMotionThread() {
  if (motionThreadRunning()) return;
  // A thread asked to stop ends within one sleep without needing the main thread.
  if (g_motion_thread.joinable()) g_motion_thread.join();
  std::printf("StartMotionThread\n");
  // Cleared before the new thread starts; otherwise it would see the old stop and end at once.
  g_motion_thread_stop.store(false);
  g_motion_thread = std::thread([this] { motion_thread_func(); });
}

void PanControlView::StopMotionThread() {
  {
    // Stored under the thread's lock so the thread cannot check the flag, miss this notify and
    // sleep through the stop.
    std::lock_guard<std::mutex> lock(wake->lock);
    g_motion_thread_stop.store(true);
  }
  wake->cv.notify_all();
}

bool PanControlView::motionThreadRunning() const { return g_motion_thread.joinable() && !g_motion_thread_stop.load(); }

void PanControlView::motion_thread_func() {
  int turns = 0;
  // A local copy of the Wake keeps the lock and condition alive for the block posted below.
  std::shared_ptr<Wake> w = wake;
  std::unique_lock<std::mutex> lock(w->lock);
  while (!g_motion_thread_stop.load()) {
    w->cv.wait_for(lock, std::chrono::milliseconds(kMotionSleepMs), [this] { return g_motion_thread_stop.load(); });
    if (g_motion_thread_stop.load()) break;
    // Every turn counts toward the step, even one where motion or the span then lets nothing move.
    if (++turns < kMotionTurnsPerStep) continue;
    turns = 0;
    if (!g_MotionManager.deviceMotionAvailable()) continue;
    const float min = GyroscopeMin();
    const float max = GyroscopeMax();
    const float span = max - min;
    // A zero or inverted range would divide by zero below, so that step is skipped.
    if (!(span > 0.0f)) continue;
    const double gx = tiltOf(true);
    const double gy = tiltOf(false);
    // Moves the knob on the main queue and waits for it, unless asked to stop meanwhile.
    auto done = std::make_shared<bool>(false);
    // Full tilt (gx equal to the span) moves the knob r points right of the centre; tilt in y
    // moves it up. The result goes through the same clamp as a touch.
    platform::MainQueue::async([this, alive = alive, w, done, gx, gy, span] {
      if (alive->load()) {
        const Point m = centerPoint();
        const double r = radius();
        setKnobCenter(clampByType(panType(), {m.x + gx * r / span, m.y - gy * r / span}, m, radius()));
      }
      {
        std::lock_guard<std::mutex> g(w->lock);
        *done = true;
      }
      w->cv.notify_all();
    });
    // Waits, with the lock released, until the main queue has moved the knob or a stop comes, so
    // at most one move is queued at a time.
    w->cv.wait(lock, [&] { return *done || g_motion_thread_stop.load(); });
  }
  lock.unlock();
  // Posted after the lock is released; it tells the delegate only while the view is alive.
  platform::MainQueue::async([this, alive = alive] {
    if (alive->load() && delegate != nullptr) delegate->DidStopGyroscope();
  });
}

}  // namespace skyhop
