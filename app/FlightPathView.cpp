/*
 * Turns a finger-drawn route into a timed replay that sends one pair of control bytes per step.
 * Touches on the right half record points with monotonic tick times and extend the yellow Bezier
 * path. Lifting the finger starts LoadAnimationAndSendControlData, which animates the icon over
 * one segment and calls itself again from that animation's completion. Each step gets its bytes
 * from parseCurrentFlightPathCMD; reaching the end sends the centred pair 128,128 and clears the
 * path. theLock guards the point and time lists, index and flags shared by handlers and steps.
 */
#include "app/FlightPathView.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/Settings.h"
#include "platform/DrawContext.h"
#include "platform/ImageNamed.h"
#include "platform/Tick.h"
#include "platform/Touch.h"

namespace skyhop {

using platform::Point;

namespace {

constexpr double kIconSide = 40;
// Each segment replays ten times slower than it was drawn: ms / 100 gives seconds.
constexpr double kReplayMsPerSecond = 100.0;

// Offsets an axis from the centre value 128. A move of 6 points or more gets the full amplitude a;
// 5 points also gets a (5/5 = 1), while 0 to 4 points gives 0. With a = 30, d = -7 gives 98 and d
// = 3 gives 128.
uint8_t axisByte(int d, int a) {
  const int n = std::abs(d);
  const int step = n >= 6 ? a : (n / 5) * a;
  return static_cast<uint8_t>(d >= 0 ? 128 + step : 128 - step);
}

}  // namespace

void flightPathSegmentBytes(int dx, int dy, int speedLevel, uint8_t* leftRight, uint8_t* forwardBack) {
  // Speed level 3 gives amplitude 20 and level 2 gives 30; any other level gives 127, which
  // deflects to 255 or 1.
  const int a = speedLevel == 3 ? 20 : speedLevel == 2 ? 30 : 127;
  *leftRight = axisByte(dx, a);
  *forwardBack = axisByte(-dy, a);  // up the screen is forward
}

FlightPathView::FlightPathView(platform::Rect frame) : View(frame) {
  setBackgroundColor(platform::Color::clear());
  // A 40x40 icon at the origin, hidden until a replay moves it.
  imageView = std::make_shared<platform::ImageView>(platform::Rect{0, 0, kIconSide, kIconSide});
  imageView->setImage(platform::imageNamed("aircraft.png", {kIconSide, kIconSide}));
  imageView->setHidden(true);
  addSubview(imageView);
}

uint64_t FlightPathView::GetTickCount() { return platform::MonotonicMs(); }

platform::BezierPath& FlightPathView::path() {
  // Created lazily with line width 4, so moveTo and lineTo always have a path to extend.
  if (!path_) {
    path_ = std::make_unique<platform::BezierPath>();
    path_->setLineWidth(4);
  }
  return *path_;
}

void FlightPathView::setPath(std::unique_ptr<platform::BezierPath> p) {
  path_ = std::move(p);
  setNeedsDisplay();
}

void FlightPathView::draw(platform::DrawContext& ctx) {
  // Nothing is stroked while no path exists.
  if (path_) ctx.strokePath(*path_, platform::Color::rgb(255, 255, 0));
}

void FlightPathView::append(Point p) {
  pointArray.push_back(p);
  timeArray.push_back(GetTickCount());
}

void FlightPathView::touchesBegan(const platform::TouchSet& touches) {
  std::printf("touchesBegan\n");
  if (touches.empty()) return;
  const Point p = touches.front()->locationInView(this);
  // A touch on the left half marks the gesture invalid, so its moves and end are ignored. A replay
  // already running keeps its state.
  if (p.x < frame().width / 2) {
    isValidTouchPoint = false;
    return;
  }
  std::lock_guard<std::mutex> lock(theLock);
  isValidTouchPoint = true;
  // Clearing draw_flag stops a running replay at its next step, which then hides the icon and
  // clears isRun.
  draw_flag = false;
  setPath(nullptr);
  pointArray.clear();
  timeArray.clear();
  imageView->setHidden(true);
  append(p);
  path().moveTo(p);
  setNeedsDisplay();
}

void FlightPathView::touchesMoved(const platform::TouchSet& touches) {
  if (!isValidTouchPoint || touches.empty()) return;
  const Point p = touches.front()->locationInView(this);
  {
    std::lock_guard<std::mutex> lock(theLock);
    append(p);
  }
  path().lineTo(p);
  setNeedsDisplay();
}

void FlightPathView::touchesEnded(const platform::TouchSet& touches) {
  std::printf("touchesEnded\n");
  if (!isValidTouchPoint || touches.empty()) return;
  const Point p = touches.front()->locationInView(this);
  {
    std::lock_guard<std::mutex> lock(theLock);
    append(p);
    path().lineTo(p);
    setNeedsDisplay();
    // index is the next point to fly to; starting at 1 makes the first step fly from point 0 to
    // point 1.
    index = 1;
    draw_flag = true;
  }
  // While a previous replay's animation is still pending, isRun stays true and no second chain
  // starts. That pending completion finds draw_flag true with index 1 and continues with the new
  // route.
  if (!isRun) LoadAnimationAndSendControlData();
}

void FlightPathView::LoadAnimationAndSendControlData() {
  std::unique_lock<std::mutex> lock(theLock);
  isRun = true;
  if (!draw_flag) {
    imageView->setHidden(true);
    isRun = false;
    return;
  }
  // With four points, the steps fly 0 to 1 and 1 to 2. The next call finds index 3, which is not
  // below 3, and finishes.
  if (index < static_cast<int32_t>(pointArray.size()) - 1) {
    if (index == 1) imageView->setCenter(pointArray[0]);
    // Monotonic ticks never run backwards; the difference is never negative.
    duration = static_cast<double>(timeArray[index] - timeArray[index - 1]) / kReplayMsPerSecond;
    const Point p = pointArray[index];
    const Point q = pointArray[index - 1];
    imageView->setHidden(false);
    ++index;
    // The lock is released because parseCurrentFlightPathCMD takes theLock itself, and std::mutex
    // is not recursive.
    lock.unlock();
    parseCurrentFlightPathCMD(p, q);
    // The completion holds only a weak reference, so it does not keep the view alive; once the
    // view is gone, the chain stops.
    std::weak_ptr<View> weak = weak_from_this();
    auto icon = imageView;
    View::animate(
        duration, 0, platform::AnimationCurve::Linear, [icon, p] { icon->setCenter(p); },
        [weak](bool) {
          auto self = std::static_pointer_cast<FlightPathView>(weak.lock());
          if (!self) return;
          self->imageView->setHidden(false);
          self->LoadAnimationAndSendControlData();
        });
    return;
  }
  imageView->setHidden(true);
  setPath(nullptr);
  cmdBuf[0] = 128;
  cmdBuf[1] = 128;
  isRun = false;
  lock.unlock();
  // The delegate hears the centred pair after the lock is released.
  if (delegate_) delegate_->FlighPathDrawFinshedWithLRValue(128, 128);
}

void FlightPathView::parseCurrentFlightPathCMD(Point p, Point q) {
  uint8_t lr = 128;
  uint8_t fb = 128;
  {
    std::lock_guard<std::mutex> lock(theLock);
    // index has already been advanced, so on the last animated step it equals timeArray.size() - 1
    // and the pair stays 128,128. With four points, the first step computes bytes and the second
    // sends centre.
    if (index != static_cast<int32_t>(timeArray.size()) - 1) {
      // Truncation is toward zero: -5.7 becomes -5, which is below the 6-point full-step
      // threshold.
      const int dx = static_cast<int>(std::trunc(p.x - q.x));
      const int dy = static_cast<int>(std::trunc(p.y - q.y));
      flightPathSegmentBytes(dx, dy, g_speedLevel.load(std::memory_order_relaxed), &lr, &fb);
    }
    cmdBuf[0] = lr;
    cmdBuf[1] = fb;
  }
  if (delegate_) delegate_->FlighPathDrawFinshedWithLRValue(lr, fb);
}

}  // namespace skyhop
