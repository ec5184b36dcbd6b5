/*
 * Implements the name-to-factory registry behind instantiate, lazy view loading, appearance
 * callbacks and modal presentation. Presentation links two controllers both ways: the presenter
 * owns presented_ through a shared_ptr, while the presented controller keeps a raw presenting_
 * pointer, and both links are set and cleared together. Presenting starts from host(), the last
 * presented controller above this one's outermost parent, and adds the new view to the window when
 * there is one. Appearance calls follow a fixed order around the view change: both will-callbacks,
 * then the view is added or removed, then both did-callbacks.
 */
#include "platform/ViewController.h"

#include <cstdio>
#include <map>

#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/Window.h"

namespace platform {
namespace {
// A function-local static, so registrations made from other static initialisers find the map
// already built.
std::map<std::string, ViewController::Factory>& nibs() {
  static std::map<std::string, ViewController::Factory> m;
  return m;
}
}  // namespace

void ViewController::registerNib(const std::string& name, Factory factory) { nibs()[name] = std::move(factory); }

bool ViewController::hasNib(const std::string& name) { return nibs().count(name) != 0; }

std::shared_ptr<ViewController> ViewController::instantiate(const std::string& name) {
  auto it = nibs().find(name);
  // A name registered with an empty factory counts as unknown here, although hasNib reports it as
  // present.
  if (it == nibs().end() || !it->second) {
    std::fprintf(stderr, "no nib named \"%s\"\n", name.c_str());
    return nullptr;
  }
  auto vc = it->second();
  // A null result from a factory is passed back as it is.
  if (vc) vc->nibName_ = name;
  return vc;
}

ViewController::~ViewController() {
  // This clears the presented controller's raw back-pointer, which would otherwise point at a
  // destroyed controller.
  if (presented_) presented_->presenting_ = nullptr;
}

View* ViewController::view() { return viewShared().get(); }

std::shared_ptr<View> ViewController::viewShared() {
  // An override of loadView that leaves view_ null gets the default white view, and viewDidLoad
  // follows either way; once view_ is set, neither runs again.
  if (!view_) {
    loadView();
    if (!view_) {
      view_ = std::make_shared<View>(Device::mainScreenBounds());
      view_->setBackgroundColor(Color::white());
    }
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() {
  view_ = std::make_shared<View>(Device::mainScreenBounds());
  view_->setBackgroundColor(Color::white());
}

NavigationController* ViewController::navigationController() const {
  for (ViewController* p = parent_; p; p = p->parent_)
    if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
  return nullptr;
}

void ViewController::beginAppearance(bool appearing, bool animated) {
  if (appearing) {
    viewWillAppear(animated);
  } else {
    // visible_ drops before viewWillDisappear and rises only before viewDidAppear, so neither
    // controller reports visible while the will-callbacks run.
    visible_ = false;
    viewWillDisappear(animated);
  }
}

void ViewController::endAppearance(bool appearing, bool animated) {
  if (appearing) {
    visible_ = true;
    viewDidAppear(animated);
  } else {
    viewDidDisappear(animated);
  }
}

ViewController* ViewController::host() {
  // Climbs to the outermost container, then follows its presentation chain to the last presented
  // controller, so a presentation from a deep child stacks on top of everything already shown.
  ViewController* h = this;
  while (h->parent_) h = h->parent_;
  while (h->presented_) h = h->presented_.get();
  return h;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           std::function<void()> completion) {
  // Refuses null, a controller that is already presented, and this controller itself.
  if (!vc || vc->presenting_ || vc.get() == this) return;
  ViewController* presenter = host();
  // keep holds the presenter alive while the callbacks run.
  auto keep = presenter->weak_from_this().lock();
  View* hostView = presenter->view();
  // The window is the preferred container; without a window the host view's superview is used, and
  // failing that the host view itself.
  View* container = hostView->window() ? static_cast<View*>(hostView->window()) : hostView->superview();
  if (!container) container = hostView;
  presenter->presented_ = vc;
  vc->presenting_ = presenter;
  auto v = vc->viewShared();
  v->setFrame(container->bounds());
  presenter->beginAppearance(false, animated);
  vc->beginAppearance(true, animated);
  container->addSubview(v);
  presenter->endAppearance(false, animated);
  vc->endAppearance(true, animated);
  if (completion) MainQueue::async(std::move(completion));
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // Called on a presenter, this dismisses the controller it shows; otherwise it dismisses this
  // controller, or below the nearest parent that was presented.
  ViewController* target = presented_ ? presented_.get() : this;
  ViewController* presenter = target->presenting_;
  if (!presenter) {
    // Asked of a controller inside a presented container (a navigation stack shown modally).
    for (ViewController* p = parent_; p && !presenter; p = p->parent_)
      if (p->presenting_) {
        target = p;
        presenter = p->presenting_;
      }
  }
  if (!presenter) return;
  // Both are held because presented_.reset() may drop the last reference to the target, and
  // callbacks may drop the presenter.
  auto keepTarget = presenter->presented_;
  auto keepPresenter = presenter->weak_from_this().lock();
  // Whatever the dismissed controller presents goes with it.
  if (target->presented_) target->dismissViewControllerAnimated(false);
  target->beginAppearance(false, animated);
  presenter->beginAppearance(true, animated);
  target->view()->removeFromSuperview();
  presenter->presented_.reset();
  target->presenting_ = nullptr;
  target->endAppearance(false, animated);
  presenter->endAppearance(true, animated);
  if (completion) MainQueue::async(std::move(completion));
}

}  // namespace platform
