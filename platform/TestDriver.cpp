/*
 * Headless harness for tests. It pumps the main queue, can swap the timer clock for a manual one
 * advanced in frames, and sends touches to a window. It also searches the view tree and renders
 * screenshots through a renderer that is cached while size and scale stay the same.
 */
#include "platform/TestDriver.h"

#include <atomic>

#include "platform/Button.h"
#include "platform/Label.h"
#include "platform/MainQueue.h"
#include "platform/Renderer.h"
#include "platform/Window.h"

namespace platform {

TestDriver::TestDriver(Window* window) : window_(window) {}
TestDriver::~TestDriver() = default;

// Resolved on every call, so a null window_ follows changes of the key window.
Window* TestDriver::window() const { return window_ ? window_ : Window::keyWindow(); }

bool TestDriver::pumpUntil(const std::function<bool()>& cond, int timeoutMs) {
  // Animations step on a run-loop timer, so pumping the main queue drives them too.
  return MainQueue::pumpUntil(cond ? cond : [] { return false; }, timeoutMs);
}

void TestDriver::pumpFor(int ms) { pumpUntil([] { return false; }, ms); }

namespace {
// Manual clock reading; it starts at the queue's current time, so timers do not see time jump
// backwards.
std::atomic<uint64_t> g_manualNow{0};
}  // namespace

void TestDriver::useManualClock() {
  g_manualNow.store(MainQueue::timerNow());
  MainQueue::setTimerClock([] { return g_manualNow.load(); });
}

// Work already due runs first. Then time moves in frames of at most 16 ms, draining after each;
// advance(40) steps 16, 16 and 8.
void TestDriver::advance(int ms) {
  MainQueue::drain();
  while (ms > 0) {
    const int step = ms < 16 ? ms : 16;
    g_manualNow.fetch_add(static_cast<uint64_t>(step));
    ms -= step;
    MainQueue::drain();
  }
}

void TestDriver::useRealClock() { MainQueue::setTimerClock({}); }

void TestDriver::touch(int id, TouchPhase phase, Point p) {
  if (Window* w = window()) w->sendTouch(id, phase, p);
}

bool TestDriver::isOnScreen(const View* v) const {
  Window* w = window();
  if (!v || !w || v->window() != w) return false;
  // The view and every ancestor must be shown, and an alpha of 0.01 or less counts as invisible.
  for (const View* p = v; p; p = p->superview())
    if (p->hidden() || p->alpha() <= 0.01) return false;
  return true;
}

bool TestDriver::tap(View* v) {
  Window* w = window();
  if (!w || !isOnScreen(v)) return false;
  const Rect f = v->frame();
  // The centre is converted through the superview into window points; a view without a superview
  // uses its own size.
  const Point p = v->superview() ? v->superview()->convertPointToWindow(v->center()) : Point{f.width / 2, f.height / 2};
  View* hit = w->hitTest(p);
  // The hit view must lie inside v or contain it; anything else means another view would take the
  // touch.
  if (!hit || !(hit->isDescendantOfView(v) || v->isDescendantOfView(hit))) return false;
  return tapAt(p);
}

bool TestDriver::tapAt(Point p) {
  Window* w = window();
  if (!w) return false;
  // Each tap gets a fresh touch id, counting up from 1000.
  const int id = nextId_++;
  w->sendTouch(id, TouchPhase::Began, p);
  w->sendTouch(id, TouchPhase::Ended, p);
  return true;
}

bool TestDriver::press(Button* b) { return b && b->enabled() && tap(b); }

void TestDriver::drag(int id, Point from, Point to, int steps) {
  touch(id, TouchPhase::Began, from);
  // Fewer than one step counts as one. From (0,0) to (10,0) in 2 steps the moves land at (5,0) and
  // (10,0).
  steps = steps < 1 ? 1 : steps;
  for (int i = 1; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    touch(id, TouchPhase::Moved, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
  }
  touch(id, TouchPhase::Ended, to);
}

void TestDriver::walk(const std::function<void(View*)>& fn) const {
  Window* w = window();
  if (!w) return;
  // Visits each view before its subviews, in subview order.
  std::function<void(View*)> rec = [&](View* v) {
    fn(v);
    for (auto& s : v->subviews()) rec(s.get());
  };
  rec(w);
}

View* TestDriver::findByTag(int tag) const {
  Window* w = window();
  return w ? w->viewWithTag(tag) : nullptr;
}

Label* TestDriver::findLabel(const std::string& text) const {
  for (Label* l : findAll<Label>())
    if (l->text() == text) return l;
  return nullptr;
}

Button* TestDriver::findButton(const std::string& title) const {
  for (Button* b : findAll<Button>())
    if (b->currentTitle() == title) return b;
  return nullptr;
}

std::string TestDriver::labelText(int tag) const {
  auto* l = dynamic_cast<Label*>(findByTag(tag));
  return l ? l->text() : std::string();
}

ImagePtr TestDriver::screenshot(double scale) {
  Window* w = window();
  if (!w) return nullptr;
  const Size size = w->frame().size();
  if (!renderer_ || renderer_->points() != size || renderer_->scale() != scale)
    renderer_ = Renderer::createHeadless(size, scale);
  if (!renderer_) return nullptr;
  renderer_->render(*w);
  return renderer_->snapshot();
}

bool TestDriver::screenshotPng(const std::string& path, double scale) {
  // Writes the snapshot just rendered by screenshot().
  if (!screenshot(scale)) return false;
  return renderer_->savePng(path);
}

}  // namespace platform
