#pragma once
#include <memory>
#include <vector>

#include "platform/ViewController.h"

namespace platform {

class Button;
class Label;

// A stack of controllers of which the top one shows; an optional 44-point bar with the top
// controller's title and a back button. The rotation questions are answered by the top controller.
// Pushes and pops switch at once (the animated flag is accepted and does not slide).
// Main thread only.
class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root);
  ~NavigationController() override;

  void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
  // The popped controller, or null when only the root is left.
  std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
  ViewController* topViewController() const;
  // The controller presented over the stack, else the top one.
  ViewController* visibleViewController() const;
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }

  bool navigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);
  static constexpr double kBarHeight = 44;

  void loadView() override;
  bool shouldAutorotate() override;
  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) override;
  void willAnimateRotationToInterfaceOrientation(InterfaceOrientation to, double duration) override;
  void didRotateFromInterfaceOrientation(InterfaceOrientation previous) override;
  void beginAppearance(bool appearing, bool animated = false) override;
  void endAppearance(bool appearing, bool animated = false) override;

 private:
  void show(ViewController* leaving, ViewController* coming, bool animated);
  void layoutContent();
  std::vector<std::shared_ptr<ViewController>> stack_;
  bool barHidden_ = false;
  std::shared_ptr<View> bar_;
  std::shared_ptr<Label> barTitle_;
  std::shared_ptr<Button> barBack_;
};

}  // namespace platform
