#pragma once
#include <climits>

#include "platform/GestureRecognizer.h"

namespace platform {

// A drag: begins once the tracked touches have moved 10 points, then reports every movement
// (Changed) until the last finger lifts (Ended). Cancelled when its view leaves the window.
class PanGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  static constexpr double kHysteresis = 10;

  int maximumNumberOfTouches() const { return maxTouches_; }
  void setMaximumNumberOfTouches(int n) { maxTouches_ = n < 1 ? 1 : n; }
  // Movement of the centroid since the gesture began, in `v`'s coordinates.
  Point translationInView(const View* v) const;
  void setTranslation(Point t, const View* v);
  // Points per second of the last movement, in window points.
  Point velocityInWindow() const { return velocity_; }

 protected:
  void touchBegan(Touch& t) override;
  void touchMoved(Touch& t) override;
  void touchEnded(Touch& t) override;
  void touchCancelled(Touch& t) override;
  bool acceptsTouch(const Touch&) const override { return numberOfTouches() < maxTouches_; }
  void reset() override;

 private:
  int maxTouches_ = INT_MAX;
  Point startCentroid_;  // window points
  Point velocity_;
  uint64_t lastMs_ = 0;
  Point lastCentroid_;
};

}  // namespace platform
