#include "platform/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/Animator.h"
#include "platform/PanGestureRecognizer.h"

namespace platform {

ScrollView::ScrollView(Rect frame) : View(frame) {
  setClipsToBounds(true);
  pan_ = std::make_shared<PanGestureRecognizer>([this](GestureRecognizer&) { handlePan(); });
  addGestureRecognizer(pan_);
}

ScrollView::~ScrollView() = default;

void ScrollView::setContentSize(Size s) {
  contentSize_ = {std::max(0.0, s.width), std::max(0.0, s.height)};
  applyOffset(clamp(contentOffset()));
}

void ScrollView::setScrollEnabled(bool on) {
  scrollEnabled_ = on;
  pan_->setEnabled(on);
}

Point ScrollView::maximumContentOffset() const {
  return {std::max(0.0, contentSize_.width - frame().width), std::max(0.0, contentSize_.height - frame().height)};
}

Point ScrollView::clamp(Point p) const {
  const Point m = maximumContentOffset();
  if (!std::isfinite(p.x)) p.x = 0;
  if (!std::isfinite(p.y)) p.y = 0;
  return {std::clamp(p.x, 0.0, m.x), std::clamp(p.y, 0.0, m.y)};
}

void ScrollView::applyOffset(Point p) {
  if (p == contentOffset()) return;
  setBoundsOrigin(p);
  contentOffsetDidChange();
  if (delegate_) delegate_->scrollViewDidScroll(this);
}

void ScrollView::setContentOffset(Point target, bool animated) {
  target = clamp(target);
  if (!animated) {
    Animator::cancel(this, Animator::Property::Custom);
    applyOffset(target);
    return;
  }
  const Point from = contentOffset();
  Animator::runCustom(
      *this, 0.3, [this, from, target](double t) { applyOffset({from.x + (target.x - from.x) * t, from.y + (target.y - from.y) * t}); },
      [weak = weak_from_this()](bool) {
        auto self = std::static_pointer_cast<ScrollView>(weak.lock());
        if (self && self->delegate_) self->delegate_->scrollViewDidEndScrollingAnimation(self.get());
      });
}

void ScrollView::handlePan() {
  const GestureState st = pan_->state();
  const Point tr = pan_->translationInView(this);
  if (st == GestureState::Began) {
    Animator::cancel(this, Animator::Property::Custom);
    dragging_ = true;
    dragStart_ = contentOffset();
  }
  if (st == GestureState::Began || st == GestureState::Changed) {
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
