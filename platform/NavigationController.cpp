/*
 * Manages a stack of child controllers, of which only the top one's view sits in the container
 * view, under a bar holding a title label and a back button. Push, pop and pop-to-root change
 * stack_ first. Then, if the container view is loaded, they call show(), which swaps the child
 * views and wraps the swap in appearance callbacks only while the container is visible.
 * layoutContent() then sizes the top view below the bar and updates the title and the back button.
 * Children have this as parent while on the stack and null once removed or when the controller is
 * destroyed.
 */
#include "platform/NavigationController.h"

#include <algorithm>

#include "platform/Button.h"
#include "platform/Label.h"

namespace platform {

// A null root leaves the stack empty; topViewController then returns null and layout skips the
// content frame.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    root->setParent(this);
    stack_.push_back(std::move(root));
  }
}

NavigationController::~NavigationController() {
  for (auto& vc : stack_) vc->setParent(nullptr);
}

void NavigationController::loadView() {
  auto v = std::make_shared<View>(Device::mainScreenBounds());
  v->setBackgroundColor(Color::white());
  setView(v);
  bar_ = std::make_shared<View>(Rect{0, 0, v->frame().width, kBarHeight});
  bar_->setBackgroundColor({247, 247, 247, 255});
  barTitle_ = std::make_shared<Label>(Rect{60, 0, v->frame().width - 120, kBarHeight});
  barTitle_->setTextAlignment(TextAlignment::Center);
  barTitle_->setFont(Font::boldSystemFont(17));
  barBack_ = std::make_shared<Button>(Rect{4, 4, 60, kBarHeight - 8});
  barBack_->setTitle("Back");
  barBack_->setTitleColor({0, 122, 255, 255});
  // Tapping Back pops with animation; on a stack of one, the pop does nothing.
  barBack_->addTarget(ControlEventTouchUpInside, [this](Button*) { popViewControllerAnimated(true); });
  bar_->addSubview(barTitle_);
  bar_->addSubview(barBack_);
  // The top view is added before the bar, so the bar lies above it.
  if (!stack_.empty()) v->addSubview(stack_.back()->viewShared());
  v->addSubview(bar_);
  layoutContent();
}

void NavigationController::layoutContent() {
  if (!isViewLoaded()) return;
  View* v = view();
  bar_->setHidden(barHidden_);
  bar_->setFrame({0, 0, v->frame().width, kBarHeight});
  // This keeps the bar above content views that show() adds later with addSubview.
  v->bringSubviewToFront(bar_.get());
  if (ViewController* top = topViewController()) {
    // Example: with the bar shown on a view 480 points tall, the top view gets y 44 and height
    // 436; with the bar hidden, it gets y 0 and height 480.
    const double y = barHidden_ ? 0 : kBarHeight;
    top->view()->setFrame({0, y, v->frame().width, v->frame().height - y});
    barTitle_->setText(top->title());
  }
  // Back shows only when there is a controller to go back to, that is, with two or more on the
  // stack.
  barBack_->setHidden(stack_.size() < 2);
}

// The animated flag is ignored; the change and relayout happen at once.
void NavigationController::setNavigationBarHidden(bool hidden, bool) {
  barHidden_ = hidden;
  layoutContent();
}

ViewController* NavigationController::topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }

ViewController* NavigationController::visibleViewController() const {
  if (presentedViewController()) return presentedViewController();
  return topViewController();
}

void NavigationController::show(ViewController* leaving, ViewController* coming, bool animated) {
  const bool onScreen = isVisible();
  auto comingView = coming ? coming->viewShared() : nullptr;  // loads the view first
  if (onScreen && leaving) leaving->beginAppearance(false, animated);
  if (onScreen && coming) coming->beginAppearance(true, animated);
  // A leaving controller whose view never loaded has nothing to remove.
  if (leaving && leaving->isViewLoaded()) leaving->view()->removeFromSuperview();
  if (comingView) view()->addSubview(comingView);
  layoutContent();
  // The end callbacks come after layout, so the coming view already has its final frame and title.
  if (onScreen && leaving) leaving->endAppearance(false, animated);
  if (onScreen && coming) coming->endAppearance(true, animated);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  // A null controller, or one already on the stack, is ignored, so no controller appears twice.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  // keep holds a strong reference through the callbacks, so a callback that drops the last owner
  // cannot destroy this mid-call; it is empty when no shared_ptr owns this.
  auto keep = weak_from_this().lock();
  ViewController* leaving = topViewController();
  vc->setParent(this);
  stack_.push_back(vc);
  // Without a loaded view, the push only records the controller; loadView later adds the top view.
  if (isViewLoaded()) show(leaving, vc.get(), animated);
}

std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  // The root is never popped; with one controller or none, the result is null.
  if (stack_.size() < 2) return nullptr;
  auto keep = weak_from_this().lock();
  auto popped = stack_.back();
  stack_.pop_back();
  if (isViewLoaded()) show(popped.get(), stack_.back().get(), animated);
  // The parent is cleared only after show, so the leaving callbacks still run with this as parent.
  popped->setParent(nullptr);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
  std::vector<std::shared_ptr<ViewController>> popped;
  if (stack_.size() < 2) return popped;
  auto keep = weak_from_this().lock();
  auto top = stack_.back();
  // Example: the stack [A, B, C] gives popped [B, C] and leaves [A]; only C, the former top, gets
  // the disappearing callbacks.
  popped.assign(stack_.begin() + 1, stack_.end());
  stack_.resize(1);
  if (isViewLoaded()) show(top.get(), stack_.front().get(), animated);
  for (auto& vc : popped) vc->setParent(nullptr);
  return popped;
}

bool NavigationController::shouldAutorotate() {
  ViewController* top = topViewController();
  return top ? top->shouldAutorotate() : ViewController::shouldAutorotate();
}

unsigned NavigationController::supportedInterfaceOrientations() {
  ViewController* top = topViewController();
  return top ? top->supportedInterfaceOrientations() : ViewController::supportedInterfaceOrientations();
}

bool NavigationController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) {
  ViewController* top = topViewController();
  return top ? top->shouldAutorotateToInterfaceOrientation(o) : ViewController::shouldAutorotateToInterfaceOrientation(o);
}

void NavigationController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation to, double duration) {
  if (ViewController* top = topViewController()) top->willAnimateRotationToInterfaceOrientation(to, duration);
}

void NavigationController::didRotateFromInterfaceOrientation(InterfaceOrientation previous) {
  if (ViewController* top = topViewController()) top->didRotateFromInterfaceOrientation(previous);
}

void NavigationController::beginAppearance(bool appearing, bool animated) {
  // The container's own appearance state is updated first, then the top child's.
  ViewController::beginAppearance(appearing, animated);
  if (ViewController* top = topViewController()) top->beginAppearance(appearing, animated);
}

void NavigationController::endAppearance(bool appearing, bool animated) {
  ViewController::endAppearance(appearing, animated);
  if (ViewController* top = topViewController()) top->endAppearance(appearing, animated);
}

}  // namespace platform
