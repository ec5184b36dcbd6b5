/*
 * Keeps value_ within min_..max_ and maps a touch's x onto it. The thumb's centre travels from
 * half a thumb in at each edge, so the track length is the width minus one thumb; draw maps the
 * value back over the same length. Control's tracking callbacks drive trackTo and send the control
 * events.
 */
#include "platform/Slider.h"

#include <algorithm>
#include <cmath>

#include "platform/DrawContext.h"

namespace platform {

Slider::Slider(Rect frame) : Control(frame) {}

void Slider::setValue(double v) {
  // A non-finite value becomes the minimum; equal values skip the redraw.
  if (!std::isfinite(v)) v = min_;
  v = std::clamp(v, min_, std::max(min_, max_));
  if (v == value_) return;
  value_ = v;
  setNeedsDisplay();
}

void Slider::setMinimumValue(double v) {
  min_ = v;
  // The range never inverts: a minimum above the maximum lifts the maximum, and the value is
  // clamped again.
  if (max_ < min_) max_ = min_;
  setValue(value_);
}

void Slider::setMaximumValue(double v) {
  max_ = v;
  if (min_ > max_) min_ = max_;
  setValue(value_);
}

void Slider::addTarget(unsigned events, std::function<void(Slider*)> action) {
  if (!action) return;
  Control::addTarget(events, [action = std::move(action)](Control* c) { action(static_cast<Slider*>(c)); });
}

void Slider::trackTo(const Touch& t) {
  const double travel = frame().width - kThumbSize;
  // Measured from the thumb's centre: width 222 gives travel 200, and a touch at 111 gives x 100
  // and f 0.5.
  const double x = t.locationInView(this).x - kThumbSize / 2;
  const double f = travel > 0 ? std::clamp(x / travel, 0.0, 1.0) : 0.0;
  const double before = value_;
  setValue(min_ + f * (max_ - min_));
  if (continuous_ && value_ != before) sendActionsForControlEvents(ControlEventValueChanged);
}

void Slider::beginTracking(Touch& t) {
  setHighlighted(true);
  sendActionsForControlEvents(ControlEventTouchDown);
  trackTo(t);
}

void Slider::continueTracking(Touch& t) { trackTo(t); }

void Slider::endTracking(Touch& t) {
  trackTo(t);
  setHighlighted(false);
  // When not continuous, ValueChanged goes out once at the end, even if the value did not move.
  if (!continuous_) sendActionsForControlEvents(ControlEventValueChanged);
  sendActionsForControlEvents(touchInside(t) ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Slider::cancelTracking(Touch&) {
  setHighlighted(false);
  sendActionsForControlEvents(ControlEventTouchCancel);
}

void Slider::draw(DrawContext& ctx) {
  const double w = frame().width, h = frame().height;
  const double travel = std::max(0.0, w - kThumbSize);
  // An empty range draws the thumb at the left end.
  const double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0;
  const double thumbX = f * travel;
  const double trackY = h / 2 - 2;
  ctx.fillRect({kThumbSize / 2, trackY, travel, 4}, {182, 182, 182, 255});
  ctx.fillRect({kThumbSize / 2, trackY, thumbX, 4}, minTrack_);
  const Rect thumb{thumbX, h / 2 - kThumbSize / 2, kThumbSize, kThumbSize};
  ctx.fillEllipse(thumb, {160, 160, 160, 255});
  ctx.fillEllipse({thumb.x + 1, thumb.y + 1, thumb.width - 2, thumb.height - 2},
                  highlighted() ? Color{220, 220, 220, 255} : Color::white());
}

}  // namespace platform
