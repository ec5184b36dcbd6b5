#pragma once
#include <memory>

#include "app/MainViewController.h"
#include "platform/NavigationController.h"
#include "platform/Window.h"

namespace skyhop {

// The application delegate: builds the window and the navigation controller (bar hidden) whose
// root is the main controller, and keeps the active flag that gates both control-frame send
// paths. Main thread only.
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

  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::NavigationController> navigationController;
  std::shared_ptr<MainViewController> mainViewController;
};

}  // namespace skyhop
