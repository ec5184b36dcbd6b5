#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/MainViewController.h"
#include "platform/Application.h"
#include "platform/NavigationController.h"
#include "platform/Window.h"

namespace skyhop {

// The application delegate: builds the window and the navigation controller (bar hidden) whose
// root is the main controller, says on the start screen what the start found wrong (a damaged
// settings file, the alerts the program gave it), starts the recovery of recordings left
// unfinished (one alert says those it cannot finish now), and keeps the active flag that gates
// both control-frame send paths. Main thread only.
class AppDelegate : public platform::ApplicationDelegate {
 public:
  AppDelegate() = default;
  ~AppDelegate() override;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // application:didFinishLaunchingWithOptions:
  bool didFinishLaunchingWithOptions() override;
  void applicationWillResignActive() override;
  void applicationDidBecomeActive() override;
  // After the loop has ended: the main controller finishes what the user has open.
  void applicationWillTerminate() override;

  // Alerts (title, text) the launch shows on the start screen, set before it.
  std::vector<std::pair<std::string, std::string>> startAlerts;

  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::NavigationController> navigationController;
  std::shared_ptr<MainViewController> mainViewController;
};

}  // namespace skyhop
