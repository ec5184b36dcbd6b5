#include "app/AppDelegate.h"

#include <cstdio>

#include "app/RecordingRecovery.h"
#include "app/Settings.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/GlobalQueue.h"
#include "platform/LocalizedString.h"
#include "platform/MainQueue.h"
#include "platform/PhotoAlbum.h"

namespace skyhop {

AppDelegate::~AppDelegate() {
  // The window and the navigation controller hold the main controller; it goes last.
  if (window) window->setRootViewController(nullptr);
  navigationController.reset();
  window.reset();
  mainViewController.reset();
}

bool AppDelegate::didFinishLaunchingWithOptions() {
  window = std::make_shared<platform::Window>(platform::Device::mainScreenBounds());
  window->setBackgroundColor(platform::Color::white());
  window->makeKeyAndVisible();
  if (!mainViewController) {
    if (!platform::ViewController::hasNib("MainViewController")) MainViewController::registerNib();
    mainViewController = platform::ViewController::instantiateAs<MainViewController>("MainViewController");
  }
  navigationController = std::make_shared<platform::NavigationController>(mainViewController);
  navigationController->setNavigationBarHidden(true);
  window->setRootViewController(navigationController);
  platform::Device::setIdleTimerDisabled(true);
  // Once the start screen is up: what the settings' read found, and what the program was told.
  std::vector<std::pair<std::string, std::string>> alerts = startAlerts;
  std::string title, message;
  if (settingsDamageAlert(&title, &message)) alerts.emplace_back(title, message);
  for (const auto& [t, m] : alerts)
    platform::MainQueue::async([t = t, m = m] { platform::AlertView::showMessage(t, m, platform::LocalizedString("ok")); });
  // Album copies and recordings a killed run left unfinished are made and reach their names and
  // the album in the background. Recordings that cannot be finished now (a disk still full) are
  // said in one alert.
  platform::GlobalQueue::dispatch([] { platform::PhotoAlbum::finishInterruptedSaves(); });
  RecoverRecordingsAtStart(&MainViewController::saveVideoToSystemGallery, [](const std::vector<std::string>& reasons) {
    const bool several = reasons.size() > 1;
    MainViewController::showFailureAlert(several ? "recordsNotRecovered_localized" : "recordNotRecovered_localized",
                                         reasons,
                                         several ? "recordsRetriedAtStart_localized" : "recordRetriedAtStart_localized");
  });
  return true;
}

void AppDelegate::applicationWillResignActive() { g_appActive.store(0); }

void AppDelegate::applicationDidBecomeActive() {
  g_appActive.store(1);
  if (navigationController && mainViewController &&
      navigationController->topViewController() == mainViewController.get()) {
    mainViewController->initTHR();
    std::printf("initTHR\n");
  }
}

void AppDelegate::applicationWillTerminate() {
  if (mainViewController) mainViewController->applicationWillTerminate();
}

}  // namespace skyhop
