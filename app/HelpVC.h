#pragma once
#include <memory>

#include "platform/Button.h"
#include "platform/ScrollView.h"
#include "platform/ViewController.h"

namespace skyhop {

// The help screen: help pictures paged sideways with a left and a right arrow and a back button.
// Loaded from the nib "HelpVC". Main thread only.
class HelpVC : public platform::ViewController, public platform::ScrollViewDelegate {
 public:
  // Registers the nib "HelpVC".
  static void registerNib();

  // What the nib supplies: the screen view, the back button and the scroll view.
  void loadView() override;
  void viewDidLoad() override;

  void scrollImageViewAction(platform::Button* sender);
  void scrollViewDidScroll(platform::ScrollView* sv) override;
  void backToMainVC(platform::Button* sender);

  bool shouldAutorotate() override { return true; }
  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;

  int help_page_number = 0;
  std::shared_ptr<platform::Button> btnBack;
  std::shared_ptr<platform::ScrollView> mySV;
  std::shared_ptr<platform::Button> leftBtn, rightBtn;
};

}  // namespace skyhop
