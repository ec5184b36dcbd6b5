/*
 * Implements the window: the root of a view tree that tracks the single key window, hosts the root
 * view controller, answers rotation requests through the topmost presented controller and routes
 * input. Each touch id gets a TouchRecord at Began, holding the hit view and the enabled
 * recognisers, not vetoed, from the hit view up to the window. Later phases update the same Touch
 * and go to those recognisers first, then to the view unless a recogniser cancelled it;
 * recognisers that stop tracking are dropped after each phase. Removing views from the window
 * cancels the touches and recognisers that belong to the removed subtree.
 */
#include "platform/Window.h"

#include "platform/Control.h"
#include "platform/GestureRecognizer.h"
#include "platform/NavigationController.h"
#include "platform/ScrollView.h"
#include "platform/Tick.h"
#include "platform/ViewController.h"

namespace platform {
namespace {
// A raw pointer, cleared by the destructor when it names the window being destroyed.
Window* g_keyWindow = nullptr;
}  // namespace

Window::Window(Rect frame) : View(frame) { setBackgroundColor(Color::black()); }

Window::~Window() {
  if (g_keyWindow == this) g_keyWindow = nullptr;
}

Window* Window::keyWindow() { return g_keyWindow; }

void Window::makeKeyAndVisible() {
  g_keyWindow = this;
  // setHidden does nothing when the window is already shown, so the setNeedsDisplay call is what
  // bumps the generation now that this window is key.
  setHidden(false);
  setNeedsDisplay();  // another window may have been drawn until now
}

void Window::setRootViewController(const std::shared_ptr<ViewController>& vc) {
  if (root_ == vc) return;
  // The old root gets will- and did-disappear around the removal of its view; the new root's view
  // is sized to the window before it appears.
  if (root_) {
    root_->beginAppearance(false);
    root_->view()->removeFromSuperview();
    root_->endAppearance(false);
  }
  root_ = vc;
  if (root_) {
    View* v = root_->view();
    v->setFrame(bounds());
    root_->beginAppearance(true);
    addSubview(v->sharedSelf());
    root_->endAppearance(true);
  }
}

ViewController* Window::topmostViewController() const {
  ViewController* vc = root_.get();
  while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
  return vc;
}

ViewController* Window::shownViewController() const {
  ViewController* vc = topmostViewController();
  // Descends through nested navigation stacks; the top == vc check stops on a stack that reports
  // itself as its own top.
  while (auto* nav = dynamic_cast<NavigationController*>(vc)) {
    ViewController* top = nav->topViewController();
    if (!top || top == vc) break;
    vc = top;
  }
  return vc;
}

bool Window::requestRotation(InterfaceOrientation o) {
  ViewController* vc = topmostViewController();
  if (!vc) return false;
  const InterfaceOrientation previous = Device::statusBarOrientation();
  // Already in that orientation: success, without asking the controller or calling any callback.
  if (o == previous) return true;
  if (!vc->shouldAutorotate()) return false;
  if (!(vc->supportedInterfaceOrientations() & orientationBit(o))) return false;
  if (!vc->shouldAutorotateToInterfaceOrientation(o)) return false;
  // With a duration of 0, the status bar orientation changes at once, between the will- and
  // did-callbacks.
  vc->willAnimateRotationToInterfaceOrientation(o, 0);
  Device::setStatusBarOrientation(o);
  vc->didRotateFromInterfaceOrientation(previous);
  setNeedsDisplay();
  return true;
}

// ---- touches ----

namespace {

// A control between the hit view (inclusive) and the recogniser's view (exclusive) takes the touch
// from recognisers that yield to controls.
bool controlBetween(View* hit, View* owner) {
  for (View* v = hit; v && v != owner; v = v->superview())
    if (auto* c = dynamic_cast<Control*>(v); c && c->blocksAncestorTaps()) return true;
  return false;
}

}  // namespace

void Window::sendTouch(int id, TouchPhase phase, Point location) {
  // self keeps the window alive while handlers run.
  auto self = sharedSelf();
  const uint64_t now = MonotonicMs();
  auto it = touches_.find(id);
  if (phase == TouchPhase::Began) {
    // A Began for an id that is still tracked first ends the old touch at its last location.
    if (it != touches_.end()) sendTouch(id, TouchPhase::Ended, it->second->touch->locationInWindow());
    auto rec = std::make_shared<TouchRecord>();
    rec->touch = std::make_shared<Touch>(id, this, location, now);
    // The location is in the window's own coordinates, so hitTest takes it as it is; a miss leaves
    // the record without a view or recognisers.
    View* hit = hitTest(location);
    if (hit) {
      auto hitShared = hit->sharedSelf();
      rec->view = hitShared;
      rec->touch->setView(hitShared);
      // Recognisers are collected from the hit view outward, innermost first, which is also the
      // order in which a winner is chosen.
      for (View* v = hit; v; v = v->superview()) {
        for (auto& g : v->gestureRecognizers()) {
          if (!g->enabled()) continue;
          if (g->yieldsToControls() && controlBetween(hit, v)) continue;
          if (g->delegate() && !g->delegate()->gestureRecognizerShouldReceiveTouch(g.get(), rec->touch.get())) continue;
          rec->recognizers.push_back(g);
        }
      }
    }
    // The record is stored before delivery, so handlers that re-enter sendTouch for this id find
    // it.
    touches_[id] = rec;
    deliver(*rec, TouchPhase::Began);
    return;
  }
  // Unknown ids and the Stationary phase are ignored.
  if (it == touches_.end() || phase == TouchPhase::Stationary) return;
  auto rec = it->second;  // the handlers may re-enter sendTouch
  rec->touch->update(phase, location, now);
  // Ended and Cancelled remove the record before delivery; the local rec keeps it alive until
  // delivery is done.
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) touches_.erase(it);
  deliver(*rec, phase);
}

void Window::deliver(TouchRecord& rec, TouchPhase phase) {
  auto touch = rec.touch;
  // States are sampled before handleTouch, so afterRecognizers can spot the recogniser that just
  // left Possible.
  std::vector<std::pair<std::shared_ptr<GestureRecognizer>, GestureState>> before;
  for (auto& w : rec.recognizers)  // a copy: an action may change the record
    if (auto g = w.lock()) before.emplace_back(g, g->state());
  for (auto& [g, s] : before) g->handleTouch(touch, phase);
  afterRecognizers(rec, phase, before);
  auto view = rec.view.lock();
  // Once its view is cancelled, the view hears nothing more of this touch.
  if (!view || rec.viewCancelled) return;
  TouchSet set{touch.get()};
  switch (phase) {
    case TouchPhase::Began: view->touchesBegan(set); break;
    case TouchPhase::Moved: view->touchesMoved(set); break;
    case TouchPhase::Ended: view->touchesEnded(set); break;
    case TouchPhase::Cancelled: view->touchesCancelled(set); break;
    default: break;
  }
}

void Window::afterRecognizers(TouchRecord& rec, TouchPhase phase, const RecognizerStates& before) {
  // A recogniser that has just recognised its gesture fails the others and (by default) cancels
  // the touch for the view it began in.
  std::shared_ptr<GestureRecognizer> winner;
  // The first recogniser, in collection order, to move from Possible to Began, Changed or Ended
  // wins, so ties go to the innermost view.
  for (auto& [g, was] : before) {
    const GestureState now = g->state();
    if (was == GestureState::Possible &&
        (now == GestureState::Began || now == GestureState::Changed || now == GestureState::Ended)) {
      winner = g;
      break;
    }
  }
  if (winner) {
    for (auto& [g, was] : before)
      if (g != winner) g->failIfPossible();
    if (winner->cancelsTouchesInView() && !rec.viewCancelled) {
      rec.viewCancelled = true;
      if (auto view = rec.view.lock()) {
        TouchSet set{rec.touch.get()};
        // At Began the view has not yet received touchesBegan, and deliver now skips it, so no
        // cancel is sent.
        if (phase != TouchPhase::Began) view->touchesCancelled(set);
      }
    }
  }
  // Recognisers that no longer track the touch are dropped and reset when idle; expired weak
  // pointers are dropped as well.
  std::vector<std::weak_ptr<GestureRecognizer>> keep;
  for (auto& w : rec.recognizers) {
    auto g = w.lock();
    if (!g) continue;
    if (!g->tracks(rec.touch.get())) {
      g->resetIfIdle();
      continue;
    }
    keep.push_back(w);
  }
  rec.recognizers.swap(keep);
}

bool Window::sendWheel(Point location, double dx, double dy) {
  auto self = sharedSelf();
  // The innermost scroll view that accepts the wheel delta consumes it, and outer scroll views get
  // it only when inner ones decline; the result is false when none accepts it.
  for (View* v = hitTest(location); v; v = v->superview())
    if (auto* sv = dynamic_cast<ScrollView*>(v); sv && sv->scrollByWheel(dx, dy)) return true;
  return false;
}

void Window::cancelAllTouches() {
  // The ids are copied first because each cancel erases from touches_, and each id is looked up
  // again since a handler may already have ended that touch.
  std::vector<int> ids;
  for (auto& [id, rec] : touches_) ids.push_back(id);
  for (int id : ids) {
    auto it = touches_.find(id);
    if (it != touches_.end()) sendTouch(id, TouchPhase::Cancelled, it->second->touch->locationInWindow());
  }
}

void Window::viewDidLeaveWindow(View* gone) {
  auto self = sharedSelf();
  std::vector<int> ids;
  for (auto& [id, rec] : touches_) ids.push_back(id);
  for (int id : ids) {
    auto it = touches_.find(id);
    if (it == touches_.end()) continue;
    // recHold keeps the record alive if a callback ends the touch.
    auto recHold = it->second;
    TouchRecord& rec = *recHold;
    auto touch = rec.touch;
    // Recognisers of views in the removed subtree stop tracking this touch.
    std::vector<std::shared_ptr<GestureRecognizer>> cancelled;
    std::vector<std::weak_ptr<GestureRecognizer>> keep;
    for (auto& w : rec.recognizers) {
      auto g = w.lock();
      if (!g) continue;
      if (g->view() && g->view()->isDescendantOfView(gone)) cancelled.push_back(g);
      else keep.push_back(w);
    }
    rec.recognizers.swap(keep);
    std::shared_ptr<View> view = rec.view.lock();
    // viewCancelled prevents a second cancel for a view that a recogniser has already cancelled.
    const bool viewGone = view && view->isDescendantOfView(gone) && !rec.viewCancelled;
    if (viewGone) rec.viewCancelled = true;
    // Both lists are settled before any callback runs, so re-entrant calls see the pruned record.
    for (auto& g : cancelled) g->cancelGesture();
    if (viewGone) {
      TouchSet set{touch.get()};
      view->touchesCancelled(set);
    }
  }
}

}  // namespace platform
