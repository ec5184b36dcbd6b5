#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/Device.h"
#include "platform/View.h"

namespace platform {

class NavigationController;

// A screen: owns its view (built on first use by loadView, then viewDidLoad), is told when it
// appears and disappears, answers the rotation questions and presents other controllers modally.
// Controllers are held by std::shared_ptr. "Nibs" are factories registered by name: a controller
// "loaded from the nib X" is instantiate("X"). Main thread only.
class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  using Factory = std::function<std::shared_ptr<ViewController>()>;
  // Registers (or replaces) the factory behind a nib name.
  static void registerNib(const std::string& name, Factory factory);
  static bool hasNib(const std::string& name);
  // A new controller from the nib's factory; null (and a log line) for an unknown name.
  static std::shared_ptr<ViewController> instantiate(const std::string& name);
  template <class T>
  static std::shared_ptr<T> instantiateAs(const std::string& name) {
    return std::dynamic_pointer_cast<T>(instantiate(name));
  }

  ViewController() = default;
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view, loaded on first call.
  View* view();
  std::shared_ptr<View> viewShared();
  bool isViewLoaded() const { return view_ != nullptr; }
  const std::string& nibName() const { return nibName_; }
  // The screen's name (the navigation bar and the window's title show it).
  virtual std::string title() const { return title_; }
  void setTitle(const std::string& t) { title_ = t; }

  // Builds the view; the default is a plain white view with the main screen's bounds.
  virtual void loadView();
  void setView(std::shared_ptr<View> v) { view_ = std::move(v); }
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void didReceiveMemoryWarning() {}

  // Rotation questions (the defaults allow both landscape orientations).
  virtual bool shouldAutorotate() { return true; }
  virtual unsigned supportedInterfaceOrientations() { return OrientationMask::Landscape; }
  virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) {
    return (supportedInterfaceOrientations() & orientationBit(o)) != 0;
  }
  virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation /*to*/, double /*duration*/) {}
  virtual void didRotateFromInterfaceOrientation(InterfaceOrientation /*previous*/) {}

  NavigationController* navigationController() const;
  ViewController* parentViewController() const { return parent_; }

  // Shows `vc` full screen over this controller's screen (over its container's, when it has one).
  // The completion runs later on the main queue.
  void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                             std::function<void()> completion = {});
  // Dismisses the controller this one presents, or this one when it is the presented one.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  ViewController* presentedViewController() const { return presented_.get(); }
  ViewController* presentingViewController() const { return presenting_; }
  bool isVisible() const { return visible_; }

  // Appearance transitions, sent by containers and the window (forwarded to children).
  virtual void beginAppearance(bool appearing, bool animated = false);
  virtual void endAppearance(bool appearing, bool animated = false);

 protected:
  void setParent(ViewController* p) { parent_ = p; }
  friend class NavigationController;

 private:
  ViewController* host();
  std::shared_ptr<View> view_;
  std::string nibName_;
  std::string title_;
  ViewController* parent_ = nullptr;
  ViewController* presenting_ = nullptr;
  std::shared_ptr<ViewController> presented_;
  bool visible_ = false;
};

}  // namespace platform
