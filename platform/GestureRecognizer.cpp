/*
 * Keeps the touches a recogniser has accepted and passes each later phase to the subclass hooks
 * while the gesture is unfinished. When the last tracked touch lifts, an unrecognised gesture
 * becomes Failed and a running one Cancelled. setState calls the actions on every change except to
 * Failed or Possible, and resetIfIdle returns to Possible once nothing is tracked.
 * shared_from_this is used throughout, so the recogniser must be owned by a shared_ptr.
 */
#include "platform/GestureRecognizer.h"

#include <algorithm>

#include "platform/View.h"

namespace platform {

GestureRecognizer::GestureRecognizer(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::addTarget(Action action) {
  if (action) actions_.push_back(std::move(action));
}

void GestureRecognizer::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  if (!on) cancelGesture();
}

Point GestureRecognizer::locationOfTouch(int index, const View* v) const {
  if (index < 0 || index >= numberOfTouches()) return {};
  return touches_[static_cast<size_t>(index)]->locationInView(v);
}

Point GestureRecognizer::locationInView(const View* v) const {
  // With no touch tracked, the last window position seen, converted into v when one is given.
  if (touches_.empty()) return v ? v->convertPointFromWindow(lastLocation_) : lastLocation_;
  Point sum;
  for (auto& t : touches_) {
    Point p = t->locationInView(v);
    sum.x += p.x;
    sum.y += p.y;
  }
  // The centroid: touches at (0, 0) and (10, 20) give (5, 10).
  const double n = static_cast<double>(touches_.size());
  return {sum.x / n, sum.y / n};
}

bool GestureRecognizer::tracks(const Touch* t) const {
  return std::any_of(touches_.begin(), touches_.end(), [t](const std::shared_ptr<Touch>& x) { return x.get() == t; });
}

void GestureRecognizer::handleTouch(const std::shared_ptr<Touch>& t, TouchPhase phase) {
  // Keeps this alive while setState runs actions that may release it.
  auto self = shared_from_this();  // an action may drop the last other reference
  if (phase == TouchPhase::Began) {
    // A refused begin leaves the touch untracked, so tracks() drops all of its later phases.
    if (!enabled_ || finished() || !acceptsTouch(*t)) return;
    touches_.push_back(t);
    lastLocation_ = t->locationInWindow();
    touchBegan(*t);
    return;
  }
  if (!tracks(t.get())) return;
  // Updated even after the gesture finished, so locationInView stays current until the touch
  // lifts.
  lastLocation_ = t->locationInWindow();
  switch (phase) {
    case TouchPhase::Moved:
      if (!finished()) touchMoved(*t);
      break;
    case TouchPhase::Ended:
      if (!finished()) touchEnded(*t);
      break;
    case TouchPhase::Cancelled:
      if (!finished()) touchCancelled(*t);
      break;
    default:
      break;
  }
  // The hook sees the touch before it is removed; only when the last one goes and the subclass has
  // not finished does the fallback state apply.
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
    touches_.erase(std::remove(touches_.begin(), touches_.end(), t), touches_.end());
    if (touches_.empty() && !finished()) setState(state_ == GestureState::Possible ? GestureState::Failed : GestureState::Cancelled);
  }
}

void GestureRecognizer::cancelGesture() {
  auto self = shared_from_this();
  // touches_ is cleared before resetIfIdle, so a cancelled or failed gesture is back in Possible
  // before this returns.
  if (state_ == GestureState::Began || state_ == GestureState::Changed) setState(GestureState::Cancelled);
  else if (state_ == GestureState::Possible) setState(GestureState::Failed);
  touches_.clear();
  resetIfIdle();
}

void GestureRecognizer::failIfPossible() {
  if (state_ == GestureState::Possible) setState(GestureState::Failed);
}

void GestureRecognizer::resetIfIdle() {
  if (touches_.empty() && state_ != GestureState::Possible) {
    state_ = GestureState::Possible;
    reset();
  }
}

void GestureRecognizer::setState(GestureState s) {
  state_ = s;
  if (s == GestureState::Failed || s == GestureState::Possible) return;
  auto self = shared_from_this();
  // Iterates a copy, so targets added by an action take effect from the next change.
  auto actions = actions_;  // an action may add targets
  for (auto& a : actions) a(*this);
}

}  // namespace platform
