/*
 * Forces the frame to kWidth x kHeight in both the constructor and setFrame. A touch ending inside
 * toggles on_. draw builds a pill from two end circles and a middle rectangle.
 */
#include "platform/Switch.h"

#include "platform/DrawContext.h"

namespace platform {

Switch::Switch(Rect frame) : Control({frame.x, frame.y, kWidth, kHeight}) {}

void Switch::setFrame(Rect frame) { Control::setFrame({frame.x, frame.y, kWidth, kHeight}); }

void Switch::setOn(bool on, bool) {
  if (on == on_) return;
  on_ = on;
  setNeedsDisplay();
}

void Switch::addTarget(unsigned events, std::function<void(Switch*)> action) {
  if (!action) return;
  Control::addTarget(events, [action = std::move(action)](Control* c) { action(static_cast<Switch*>(c)); });
}

void Switch::endTracking(Touch& t) {
  const bool inside = touchInside(t);
  setHighlighted(false);
  if (inside) {
    // The toggle comes first, so ValueChanged handlers read the new state; a touch ending outside
    // changes nothing.
    setOn(!on_);
    sendActionsForControlEvents(ControlEventValueChanged);
  }
  sendActionsForControlEvents(inside ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Switch::draw(DrawContext& ctx) {
  ctx.fillEllipse({0, 0, kHeight, kHeight}, on_ ? onTint_ : Color{220, 220, 220, 255});
  ctx.fillEllipse({kWidth - kHeight, 0, kHeight, kHeight}, on_ ? onTint_ : Color{220, 220, 220, 255});
  ctx.fillRect({kHeight / 2, 0, kWidth - kHeight, kHeight}, on_ ? onTint_ : Color{220, 220, 220, 255});
  const double knob = kHeight - 4;
  // The knob is inset 2 points (diameter 27), so when on it sits at x 22, i.e. 51 - 27 - 2.
  ctx.fillEllipse({on_ ? kWidth - knob - 2 : 2.0, 2, knob, knob}, Color::white());
}

}  // namespace platform
