#pragma once
#include <memory>

#include "app/MainViewController.h"

namespace skyhop {

// The application delegate: builds the main controller at launch and keeps the active flag that
// gates both control-frame send paths. Main thread only.
class AppDelegate {
 public:
  AppDelegate() = default;
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // application:didFinishLaunchingWithOptions:
  bool didFinishLaunchingWithOptions();
  void applicationWillResignActive();
  void applicationDidBecomeActive();
  void applicationDidEnterBackground() {}
  void applicationWillEnterForeground() {}
  void applicationWillTerminate() {}

  std::shared_ptr<MainViewController> mainViewController;
};

}  // namespace skyhop
