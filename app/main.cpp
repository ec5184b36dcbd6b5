// skyhop: the flight application.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/HomeLockAtStart.h"
#include "app/LaunchOptions.h"
#include "app/Mp4Recorder.h"
#include "app/QuitSignals.h"
#include "platform/Application.h"
#include "platform/MotionManager.h"
#include "platform/Device.h"
#include "platform/HomeLock.h"
#include "platform/Log.h"
#include "platform/Paths.h"

int main(int argc, char** argv) {
  // Log lines reach a file or a pipe as they are printed, so a crash loses none of them.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  skyhop::LaunchOptions options;
  std::string error;
  if (!skyhop::parseLaunchOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "skyhop: %s\n%s", error.c_str(), skyhop::launchUsage());
    return 2;
  }
  if (options.help) {
    std::fputs(skyhop::launchUsage(), stdout);
    return 0;
  }
  // Before any other thread: SIGINT, SIGTERM and SIGHUP quit as the window's close button does.
  skyhop::QuitSignals quitSignals;
  // A window nobody sees is no use: without a display only --headless (or a video driver the user
  // chose) goes on. Nothing is on disk and no module is contacted yet.
  if (!options.headless && !platform::Application::displayFound()) {
    std::fputs("skyhop: no display found; --headless runs without one\n", stderr);
    return 1;
  }
  platform::Paths::setHome(options.home.empty() ? skyhop::defaultHome() : options.home);
  platform::ApplicationOptions app;
  app.headless = options.headless;
  app.windowScale = options.scale;
  if (!options.layout.empty()) platform::Device::parseLayoutClass(options.layout.c_str(), &app.layout);
  // One copy a home, before anything in it is read or written (settings, recordings, album),
  // held to the end of the process.
  const std::filesystem::path home = platform::Paths::home();
  const platform::HomeLock lock = platform::HomeLock::take(home);
  if (!skyhop::homeLockLetsStart(lock)) return skyhop::refuseStart(lock, home, app);
  skyhop::AppDelegate delegate;
  if (lock.result != platform::HomeLock::Result::Held) {
    std::string title, message;
    skyhop::homeLockAlert(lock, home, &title, &message);
    platform::Log("%s", skyhop::homeLockLine(lock, home).c_str());
    delegate.startAlerts.emplace_back(title, message);
  }
  // Keyboard and gamepad tilt in the window stand in for the device's motion.
  platform::Application::setMotionHook(&platform::MotionManager::feedTilt);

  // A recording that reaches the file-size limit ends with an alert; the program goes on.
  skyhop::mp4rec_ignore_file_size_signal();
  return platform::Application::run(app, delegate);
}
