/*
 * Keeps three state flags, each setter redrawing only on a real change, and a list of targets. It
 * follows one touch at a time: touches* pick out the tracked touch and call the tracking hooks.
 * The default hooks set highlight and send the touch events to matching targets.
 */
#include "platform/Control.h"

namespace platform {

void Control::setEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  setNeedsDisplay();
}

void Control::setSelected(bool on) {
  if (selected_ == on) return;
  selected_ = on;
  setNeedsDisplay();
}

void Control::setHighlighted(bool on) {
  if (highlighted_ == on) return;
  highlighted_ = on;
  setNeedsDisplay();
}

// Disabled and selected gives 2 | 4 = 6.
unsigned Control::state() const {
  unsigned s = ControlStateNormal;
  if (highlighted_) s |= ControlStateHighlighted;
  if (!enabled_) s |= ControlStateDisabled;
  if (selected_) s |= ControlStateSelected;
  return s;
}

void Control::addTarget(unsigned events, Action action) {
  if (action) targets_.push_back({events, std::move(action)});
}

void Control::sendActionsForControlEvents(unsigned events) {
  // Targets are copied so that an action adding or removing targets does not disturb this loop.
  auto self = sharedSelf();  // an action may remove the control from the screen
  auto targets = targets_;
  for (auto& t : targets)
    if (t.events & events) t.action(this);
}

void Control::touchesBegan(const TouchSet& touches) {
  // Only the first touch of a set is tracked. Further touches are ignored until it ends or is
  // cancelled.
  if (!enabled_ || tracking_ || touches.empty()) return;
  tracking_ = touches.front();
  beginTracking(*tracking_);
}

void Control::touchesMoved(const TouchSet& touches) {
  for (Touch* t : touches)
    if (t == tracking_) continueTracking(*t);
}

void Control::touchesEnded(const TouchSet& touches) {
  for (Touch* t : touches)
    if (t == tracking_) {
      // Cleared before the hook, so the hook sees isTracking() false and a new touch can begin.
      tracking_ = nullptr;
      endTracking(*t);
    }
}

void Control::touchesCancelled(const TouchSet& touches) {
  for (Touch* t : touches)
    if (t == tracking_) {
      tracking_ = nullptr;
      cancelTracking(*t);
    }
}

void Control::beginTracking(Touch&) {
  setHighlighted(true);
  sendActionsForControlEvents(ControlEventTouchDown);
}

void Control::continueTracking(Touch& t) {
  // The highlight follows the finger in and out of the bounds while dragging.
  const bool inside = touchInside(t);
  setHighlighted(inside);
  sendActionsForControlEvents(inside ? ControlEventTouchDragInside : ControlEventTouchDragOutside);
}

void Control::endTracking(Touch& t) {
  const bool inside = touchInside(t);
  setHighlighted(false);
  sendActionsForControlEvents(inside ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Control::cancelTracking(Touch&) {
  setHighlighted(false);
  sendActionsForControlEvents(ControlEventTouchCancel);
}

}  // namespace platform
