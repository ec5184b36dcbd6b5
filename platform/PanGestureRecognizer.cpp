/*
 * Tracks the touch centroid in window points. touchBegan records the start when the first finger
 * lands. touchMoved updates the velocity and moves the state from Possible to Began once the
 * centroid has moved kHysteresis points, then reports Changed. Ending or cancelling fails a
 * gesture that never began.
 */
#include "platform/PanGestureRecognizer.h"

#include <cmath>

#include "platform/View.h"

namespace platform {

void PanGestureRecognizer::touchBegan(Touch& t) {
  if (numberOfTouches() == 1) {
    startCentroid_ = locationInView(nullptr);
    lastCentroid_ = startCentroid_;
    lastMs_ = t.timestampMs();
  }
}

void PanGestureRecognizer::touchMoved(Touch& t) {
  const Point c = locationInView(nullptr);
  const uint64_t dt = t.timestampMs() - lastMs_;
  // Example: 5 points in 20 ms gives 250 points per second; a zero interval keeps the previous
  // velocity.
  if (dt > 0) velocity_ = {(c.x - lastCentroid_.x) * 1000.0 / dt, (c.y - lastCentroid_.y) * 1000.0 / dt};
  lastCentroid_ = c;
  lastMs_ = t.timestampMs();
  if (state() == GestureState::Possible) {
    if (std::hypot(c.x - startCentroid_.x, c.y - startCentroid_.y) >= kHysteresis) setState(GestureState::Began);
  } else {
    setState(GestureState::Changed);
  }
}

void PanGestureRecognizer::touchEnded(Touch&) {
  // A lift while other fingers stay down leaves the state unchanged.
  if (numberOfTouches() > 1) return;  // others still down
  setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Ended);
}

void PanGestureRecognizer::touchCancelled(Touch&) {
  setState(state() == GestureState::Possible ? GestureState::Failed : GestureState::Cancelled);
}

Point PanGestureRecognizer::translationInView(const View*) const {
  const Point c = locationInView(nullptr);
  return {c.x - startCentroid_.x, c.y - startCentroid_.y};
}

void PanGestureRecognizer::setTranslation(Point t, const View*) {
  const Point c = locationInView(nullptr);
  // Moving the start point makes translationInView return t for the current centroid.
  startCentroid_ = {c.x - t.x, c.y - t.y};
}

// Only the velocity is cleared; the start point is set again when the next first finger lands.
void PanGestureRecognizer::reset() { velocity_ = {}; }

}  // namespace platform
