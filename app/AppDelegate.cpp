#include "app/AppDelegate.h"

#include <cstdio>

#include "app/Settings.h"

namespace skyhop {

AppDelegate::~AppDelegate() = default;

bool AppDelegate::didFinishLaunchingWithOptions() {
  if (!mainViewController) {
    mainViewController = std::make_shared<MainViewController>();
    mainViewController->viewDidLoad();
  }
  return true;
}

void AppDelegate::applicationWillResignActive() { g_appActive.store(0); }

void AppDelegate::applicationDidBecomeActive() {
  g_appActive.store(1);
  if (mainViewController) {
    mainViewController->initTHR();
    std::printf("initTHR\n");
  }
}

}  // namespace skyhop
