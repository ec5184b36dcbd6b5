/*
 * Recognises a tap: one touch that stays within kAllowableMovement of where it began. It fails on
 * a second touch or on moving too far, and ends at lift-off if still possible.
 */
#include "platform/TapGestureRecognizer.h"

#include <cmath>

namespace platform {

void TapGestureRecognizer::touchBegan(Touch& t) {
  if (numberOfTouches() > 1) {
    setState(GestureState::Failed);
    return;
  }
  start_ = t.locationInWindow();
}

void TapGestureRecognizer::touchMoved(Touch& t) {
  const Point p = t.locationInWindow();
  if (std::hypot(p.x - start_.x, p.y - start_.y) > kAllowableMovement) setState(GestureState::Failed);
}

void TapGestureRecognizer::touchEnded(Touch& t) {
  // Checks the lift-off point too, so a touch that jumps far between moves still fails.
  touchMoved(t);
  if (state() == GestureState::Possible) setState(GestureState::Ended);
}

}  // namespace platform
