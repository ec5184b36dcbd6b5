/*
 * Implements the view tree: frame and bounds geometry, ordered subviews owned through shared_ptr
 * with raw back-pointers to the superview, point conversion, hit testing, gesture recogniser
 * ownership and the entry into animations. Every visible change goes through setNeedsDisplay,
 * which bumps a process-wide display generation only when the view is shown in the key window, so
 * the render loop can tell when the screen changed. Frame and alpha setters consult Animator first
 * and then apply through private setters that Animator, a friend, can also call. Moving a view
 * between trees ends with notifyWindowChange, which tells the old window and then every view in
 * the moved subtree.
 */
#include "platform/View.h"

#include <algorithm>
#include <atomic>

#include "platform/Animator.h"
#include "platform/GestureRecognizer.h"
#include "platform/Window.h"

namespace platform {
namespace {
// Relaxed atomic operations: the counter carries no other data with it, and readers only compare
// its values.
std::atomic<uint64_t> g_displayGeneration{1};
void bumpDisplayGeneration() { g_displayGeneration.fetch_add(1, std::memory_order_relaxed); }
}  // namespace

uint64_t View::displayGeneration() { return g_displayGeneration.load(std::memory_order_relaxed); }

// The loop checks hidden_ on every view that has a superview; the root is checked after the loop
// and must also be the key window. A detached view is its own root, so it counts as shown only
// when it is the key window.
bool View::isShownInKeyWindow() const {
  const View* v = this;
  for (; v->superview_; v = v->superview_)
    if (v->hidden_) return false;
  return !v->hidden_ && v == Window::keyWindow();
}

void View::setNeedsDisplay() {
  if (isShownInKeyWindow()) bumpDisplayGeneration();
}

View::View(Rect frame) : frame_(frame) {}

View::~View() {
  // Subviews still held elsewhere lose their back-pointer to this view, and the recognisers are
  // detached from it.
  for (auto& s : subviews_) s->superview_ = nullptr;
  for (auto& g : recognizers_) g->attachTo(nullptr);
}

// While Animator is capturing inside an animate() block, the old frame is reported before the new
// one is applied; outside a block, any frame animation running on this view is cancelled first.
void View::setFrame(Rect frame) {
  if (Animator::capturing()) Animator::noteFrame(*this, frame_);
  else Animator::cancel(this, Animator::Property::Frame);
  setFrameInternal(frame);
}

void View::setFrameInternal(Rect frame) {
  if (frame == frame_) return;
  // Only a size change calls layoutSubviews: moving {0,0,100,50} to {10,0,100,50} redraws but
  // skips layout.
  const bool resized = frame.width != frame_.width || frame.height != frame_.height;
  frame_ = frame;
  setNeedsDisplay();
  if (resized) layoutSubviews();
}

void View::setBounds(Rect b) {
  // center() is read from the old frame, so the view keeps its centre and grows or shrinks around
  // it: with centre (50,50) and a bounds width of 40, frame.x becomes 30.
  boundsOrigin_ = {b.x, b.y};
  setFrame({center().x - b.width / 2, center().y - b.height / 2, b.width, b.height});
}

void View::setBoundsOrigin(Point p) {
  if (p == boundsOrigin_) return;
  boundsOrigin_ = p;
  setNeedsDisplay();
}

void View::setCenter(Point c) { setFrame({c.x - frame_.width / 2, c.y - frame_.height / 2, frame_.width, frame_.height}); }

void View::setHidden(bool hidden) {
  if (hidden == hidden_) return;
  // The superview's state is tested rather than this view's, because once hidden_ is true this
  // view's own check answers false, yet hiding it still changes the screen.
  hidden_ = hidden;
  // Shown or not, the view's place on screen changed when its ancestors are shown.
  if (superview_ ? superview_->isShownInKeyWindow() : this == Window::keyWindow()) bumpDisplayGeneration();
}

void View::setAlpha(double alpha) {
  // The clamp comes before the comparison, so setting 1.5 when alpha is already 1 changes nothing.
  alpha = std::clamp(alpha, 0.0, 1.0);
  if (Animator::capturing()) Animator::noteAlpha(*this, alpha_);
  else Animator::cancel(this, Animator::Property::Alpha);
  setAlphaInternal(alpha);
}

void View::setAlphaInternal(double alpha) {
  if (alpha == alpha_) return;
  alpha_ = alpha;
  setNeedsDisplay();
}

void View::setBackgroundColor(Color c) {
  background_ = c;
  setNeedsDisplay();
}

void View::setLayerContents(ImagePtr image) {
  layerContents_ = std::move(image);
  setNeedsDisplay();
}

void View::setContentMode(ContentMode m) {
  contentMode_ = m;
  setNeedsDisplay();
}

// ---- hierarchy ----

void View::addSubview(const std::shared_ptr<View>& v) { insertSubview(v, subviews_.size()); }

void View::insertSubview(const std::shared_ptr<View>& v, size_t index) {
  // isDescendantOfView includes this view itself, so null, this view and any of its ancestors are
  // all refused.
  if (!v || v.get() == this || isDescendantOfView(v.get())) return;  // no cycles
  // keep holds v alive while it is detached from a superview that may own the only other
  // reference.
  auto keep = v;
  // The window is read before any move, so notifyWindowChange can compare the old and new windows.
  Window* oldWindow = v->window();
  // Reordering within the same superview needs no window notification. The index counts slots
  // before the removal, so it shifts down past the old position: in [a,b,c], moving a to index 3
  // erases a, the index becomes 2, and a lands last.
  if (v->superview_ == this) {
    auto it = std::find(subviews_.begin(), subviews_.end(), v);
    size_t pos = static_cast<size_t>(it - subviews_.begin());
    subviews_.erase(it);
    if (index > pos) --index;
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), v);
    setNeedsDisplay();
    return;
  }
  v->detachFromSuperview();
  v->attachTo(this, index);
  v->notifyWindowChange(oldWindow, v->window());
}

// Requires the view to be owned by a std::shared_ptr, since sharedSelf locks weak_from_this; the
// index is clamped to the end of the list.
void View::attachTo(View* parent, size_t index) {
  index = std::min(index, parent->subviews_.size());
  parent->subviews_.insert(parent->subviews_.begin() + static_cast<std::ptrdiff_t>(index), sharedSelf());
  superview_ = parent;
  setNeedsDisplay();
}

void View::detachFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  // The check comes before superview_ is cleared, because afterwards the view would no longer
  // count as shown.
  if (isShownInKeyWindow()) bumpDisplayGeneration();
  superview_ = nullptr;
  auto& list = parent->subviews_;
  auto it = std::find_if(list.begin(), list.end(), [this](const std::shared_ptr<View>& s) { return s.get() == this; });
  if (it != list.end()) list.erase(it);
}

void View::removeFromSuperview() {
  if (!superview_) return;
  auto keep = sharedSelf();  // the superview may hold the last reference
  Window* oldWindow = window();
  detachFromSuperview();
  notifyWindowChange(oldWindow, nullptr);
}

// The old window is told first, then didMoveToWindow runs on each parent before its children
// across the whole subtree.
void View::notifyWindowChange(Window* oldWindow, Window* newWindow) {
  if (oldWindow == newWindow) return;
  if (oldWindow) oldWindow->viewDidLeaveWindow(this);
  std::function<void(View*)> walk = [&](View* v) {
    auto children = v->subviews_;  // a callback may change the list
    v->didMoveToWindow();
    for (auto& c : children) walk(c.get());
  };
  walk(this);
}

void View::bringSubviewToFront(View* v) {
  if (!v || v->superview_ != this) return;
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [v](const std::shared_ptr<View>& s) { return s.get() == v; });
  // superview_ == this already shows the view is in the list; keep holds it between the erase and
  // the reinsertion.
  auto keep = *it;
  subviews_.erase(it);
  subviews_.push_back(keep);
  setNeedsDisplay();
}

void View::sendSubviewToBack(View* v) {
  if (!v || v->superview_ != this) return;
  auto it = std::find_if(subviews_.begin(), subviews_.end(), [v](const std::shared_ptr<View>& s) { return s.get() == v; });
  auto keep = *it;
  subviews_.erase(it);
  subviews_.insert(subviews_.begin(), keep);
  setNeedsDisplay();
}

bool View::isDescendantOfView(const View* v) const {
  if (!v) return false;
  for (const View* p = this; p; p = p->superview_)
    if (p == v) return true;
  return false;
}

Window* View::window() const {
  const View* root = this;
  while (root->superview_) root = root->superview_;
  // Only a root that is a Window counts, so a detached tree yields null.
  return dynamic_cast<Window*>(const_cast<View*>(root));
}

View* View::viewWithTag(int tag) {
  if (tag_ == tag) return this;
  for (auto& s : subviews_)
    if (View* f = s->viewWithTag(tag)) return f;
  return nullptr;
}

// ---- geometry ----

Point View::convertPointToWindow(Point p) const {
  // Each step maps a point from a view's bounds into its superview by adding the frame origin and
  // subtracting the bounds origin: frame.x 20, bounds origin x 5 and p.x 10 give 25. The root's
  // own frame is never added, so window coordinates are the root's.
  for (const View* v = this; v->superview_; v = v->superview_) {
    p.x += v->frame_.x - v->boundsOrigin_.x;
    p.y += v->frame_.y - v->boundsOrigin_.y;
  }
  return p;
}

Point View::convertPointFromWindow(Point p) const {
  // Undoes convertPointToWindow by applying the steps in reverse order, starting with the
  // outermost ancestor.
  std::vector<const View*> chain;
  for (const View* v = this; v->superview_; v = v->superview_) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const View* v = *it;
    p.x -= v->frame_.x - v->boundsOrigin_.x;
    p.y -= v->frame_.y - v->boundsOrigin_.y;
  }
  return p;
}

Point View::convertPointToView(Point p, const View* to) const {
  Point w = convertPointToWindow(p);
  return to ? to->convertPointFromWindow(w) : w;
}

Point View::convertPointFromView(Point p, const View* from) const {
  Point w = from ? from->convertPointToWindow(p) : p;
  return convertPointFromWindow(w);
}

// Only the origin is converted; width and height are copied unchanged.
Rect View::convertRectToView(Rect r, const View* to) const {
  Point o = convertPointToView({r.x, r.y}, to);
  return {o.x, o.y, r.width, r.height};
}

bool View::pointInside(Point p) const { return bounds().contains(p); }

View* View::hitTest(Point p) {
  // An alpha at or below 0.01 counts as invisible. Because pointInside tests this view's bounds
  // first, a subview lying outside them can never be hit.
  if (hidden_ || !interaction_ || alpha_ <= 0.01 || !pointInside(p)) return nullptr;
  // Later subviews are drawn on top, so they are tried first; q is p expressed in the subview's
  // bounds.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    View* s = it->get();
    Point q{p.x - s->frame_.x + s->boundsOrigin_.x, p.y - s->frame_.y + s->boundsOrigin_.y};
    if (View* hit = s->hitTest(q)) return hit;
  }
  return this;
}

// ---- gestures ----

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g) {
  if (!g) return;
  // Adding a recogniser to the view it is already on does nothing; a recogniser attached to
  // another view is moved here.
  if (g->view() == this) return;
  if (View* old = g->view()) old->removeGestureRecognizer(g.get());
  recognizers_.push_back(g);
  g->attachTo(this);
}

void View::removeGestureRecognizer(GestureRecognizer* g) {
  auto it = std::find_if(recognizers_.begin(), recognizers_.end(),
                         [g](const std::shared_ptr<GestureRecognizer>& r) { return r.get() == g; });
  if (it == recognizers_.end()) return;
  // keep holds the recogniser alive until attachTo(nullptr) has run.
  auto keep = *it;
  recognizers_.erase(it);
  keep->attachTo(nullptr);
}

// ---- animation ----

void View::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion) {
  // The short form means no delay and an EaseInOut curve.
  animate(duration, 0, AnimationCurve::EaseInOut, changes, std::move(completion));
}

void View::animate(double duration, double delay, AnimationCurve curve, const std::function<void()>& changes,
                   std::function<void(bool)> completion) {
  Animator::run(duration, delay, curve, changes, std::move(completion));
}

}  // namespace platform
