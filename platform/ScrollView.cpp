/*
 * Moves the view's bounds origin as the content offset, from the pan recognizer's drag, the mouse
 * wheel and direct sets. Every change goes through applyOffset, which skips unchanged offsets and
 * then calls contentOffsetDidChange and the delegate, while clamp keeps offsets within
 * 0..maximumContentOffset. Animated moves run on Animator's custom property and carry an
 * animationSerial_ number, so that only the latest one's completion clears wheelTurning_. With
 * paging, wheel steps add up in wheelSteps_, and the end of a drag settles on a multiple of the
 * frame's size.
 */
#include "platform/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/Animator.h"
#include "platform/PanGestureRecognizer.h"

namespace platform {

ScrollView::ScrollView(Rect frame) : View(frame) {
  setClipsToBounds(true);
  // The recognizer's action runs handlePan, which reads the recognizer's state and translation
  // itself.
  pan_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer&) { handlePan(); });
  addGestureRecognizer(pan_);
}

ScrollView::~ScrollView() = default;

void ScrollView::setContentSize(Size s) {
  // Re-clamping pulls the offset back in when the content shrinks: content height 1000 cut to 300
  // in a 400-tall view moves y to 0.
  contentSize_ = {std::max(0.0, s.width), std::max(0.0, s.height)};
  applyOffset(clamp(contentOffset()));
}

void ScrollView::setScrollEnabled(bool on) {
  scrollEnabled_ = on;
  pan_->setEnabled(on);
}

Point ScrollView::maximumContentOffset() const {
  // Zero on an axis where the content is no larger than the frame, e.g. content 1000 wide in a 320
  // frame gives 680.
  return {std::max(0.0, contentSize_.width - frame().width), std::max(0.0, contentSize_.height - frame().height)};
}

Point ScrollView::clamp(Point p) const {
  const Point m = maximumContentOffset();
  // NaN would pass through std::clamp unchanged, so non-finite coordinates become 0 first.
  if (!std::isfinite(p.x)) p.x = 0;
  if (!std::isfinite(p.y)) p.y = 0;
  return {std::clamp(p.x, 0.0, m.x), std::clamp(p.y, 0.0, m.y)};
}

void ScrollView::applyOffset(Point p) {
  // An equal offset sends no notification, so pushing against an end stays silent.
  if (p == contentOffset()) return;
  setBoundsOrigin(p);
  contentOffsetDidChange();
  if (delegate_) delegate_->scrollViewDidScroll(this);
}

void ScrollView::setContentOffset(Point target, bool animated) {
  // A direct set ends any wheel page turn, so later wheel steps count from the real offset; an
  // immediate set also cancels a running animation that would overwrite it on its next step.
  wheelTurning_ = false;
  target = clamp(target);
  if (!animated) {
    Animator::cancel(this, Animator::Property::Custom);
    applyOffset(target);
    return;
  }
  animateOffsetTo(target);
}

void ScrollView::animateOffsetTo(Point target) {
  const Point from = contentOffset();
  const uint64_t serial = ++animationSerial_;
  Animator::runCustom(
      *this, 0.3, [this, from, target](double t) { applyOffset({from.x + (target.x - from.x) * t, from.y + (target.y - from.y) * t}); },
      [weak = weak_from_this(), serial](bool) {
        // The view may be gone when the animation ends. A completion from an earlier animation
        // leaves a newer wheel turn's flag alone.
        auto self = std::static_pointer_cast<ScrollView>(weak.lock());
        if (!self) return;
        if (self->animationSerial_ == serial) self->wheelTurning_ = false;
        if (self->delegate_) self->delegate_->scrollViewDidEndScrollingAnimation(self.get());
      });
}

bool ScrollView::scrollByWheel(double dx, double dy) {
  if (!std::isfinite(dx)) dx = 0;
  if (!std::isfinite(dy)) dy = 0;
  if (!scrollEnabled_ || (dx == 0 && dy == 0)) return false;
  // While a finger drags, the wheel is taken but ignored, so the content stays under the finger.
  if (dragging_) return true;
  if (paging_) {
    // One axis a turn: the wheel's stronger one. Towards the user (dy < 0) is the next page.
    if (std::fabs(dx) > std::fabs(dy)) return wheelPages(dx, true);
    // -dy makes a turn towards the user a forward step; it turns sideways pages when the content
    // has no vertical travel.
    return wheelPages(-dy, maximumContentOffset().y <= 0);
  }
  const Point from = contentOffset();
  const Point to = clamp({from.x + dx * kWheelStepPoints, from.y - dy * kWheelStepPoints});
  // False at an end, so an enclosing scroll view can take the wheel.
  if (to == from) return false;
  setContentOffset(to, false);
  return true;
}

bool ScrollView::wheelPages(double steps, bool horizontal) {
  constexpr double kEpsilon = 1e-6;
  const double page = horizontal ? frame().width : frame().height;
  const Point m = maximumContentOffset();
  const double max = horizontal ? m.x : m.y;
  if (page <= 0 || max <= 0) return false;
  // Pages count from the page a turn in progress goes to, else from the page edge at or behind
  // the offset, seen in the wheel's direction.
  Point target = wheelTurning_ ? wheelTarget_ : contentOffset();
  double& axis = horizontal ? target.x : target.y;
  const double at = axis / page;
  // With page 320 and axis 400 (at 1.25), a forward step has index 1 and goes to 640, a backward
  // one has index 2 and goes to 320; the epsilon keeps an offset on a page edge counted as on it.
  const double index = steps > 0 ? std::floor(at + kEpsilon) : std::ceil(at - kEpsilon);
  const double next = std::clamp((index + (steps > 0 ? 1 : -1)) * page, 0.0, max);
  if (std::fabs(next - axis) < kEpsilon) {
    wheelSteps_ = 0;
    return false;  // at the end this way
  }
  // Whole pages turn, truncated towards zero: touchpad steps of 0.6 then 0.6 give 0 pages and then
  // 1 page, leaving 0.2.
  if (wheelSteps_ * steps < 0) wheelSteps_ = 0;  // turned the other way: counts afresh
  wheelSteps_ += steps;
  const double pages = std::trunc(wheelSteps_);
  if (pages == 0) return true;  // a page turns at a whole step
  wheelSteps_ -= pages;
  // The clamp makes a partial last page end at max, e.g. 800 with a 320 page.
  axis = std::clamp((index + pages) * page, 0.0, max);
  animateOffsetTo(target);
  wheelTurning_ = true;
  // The next step counts from this target, not from the offset midway through the animation.
  wheelTarget_ = target;
  return true;
}

void ScrollView::handlePan() {
  const GestureState st = pan_->state();
  const Point tr = pan_->translationInView(this);
  if (st == GestureState::Began) {
    // A new drag stops any animation, drops the wheel state and anchors the translation at the
    // current offset.
    Animator::cancel(this, Animator::Property::Custom);
    wheelTurning_ = false;
    wheelSteps_ = 0;
    dragging_ = true;
    dragStart_ = contentOffset();
  }
  if (st == GestureState::Began || st == GestureState::Changed) {
    // Start minus translation: a finger moved 50 points right lowers x by 50.
    applyOffset(clamp({dragStart_.x - tr.x, dragStart_.y - tr.y}));
    return;
  }
  if (st != GestureState::Ended && st != GestureState::Cancelled) return;
  dragging_ = false;
  if (!paging_) {
    if (delegate_) delegate_->scrollViewDidEndDragging(this, false);
    return;
  }
  // Settle on a page: a drag past a fifth of a page turns it, a shorter one springs back.
  auto settle = [](double start, double moved, double page, double max) {
    if (page <= 0) return 0.0;
    // With page 320, start 330 rounds to page 1; a move of -70 (past -64) targets page 2, i.e.
    // 640, clamped to max.
    const double startPage = std::round(start / page);
    double target = startPage;
    if (moved < -page * 0.2) target = startPage + 1;
    else if (moved > page * 0.2) target = startPage - 1;
    return std::clamp(target * page, 0.0, max);
  };
  const Point m = maximumContentOffset();
  const Point target{settle(dragStart_.x, tr.x, frame().width, m.x), settle(dragStart_.y, tr.y, frame().height, m.y)};
  if (delegate_) delegate_->scrollViewDidEndDragging(this, true);
  setContentOffset(target, true);
}

}  // namespace platform
