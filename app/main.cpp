// skyhop: the flight application.
#include <cstdio>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LaunchOptions.h"
#include "app/Mp4Recorder.h"
#include "app/QuitSignals.h"
#include "platform/Application.h"
#include "platform/MotionManager.h"
#include "platform/Device.h"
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
  // Keyboard and gamepad tilt in the window stand in for the device's motion.
  platform::Application::setMotionHook(&platform::MotionManager::feedTilt);
  if (!options.layout.empty()) platform::Device::parseLayoutClass(options.layout.c_str(), &app.layout);

  // A recording that reaches the file-size limit ends with an alert; the program goes on.
  skyhop::mp4rec_ignore_file_size_signal();
  skyhop::AppDelegate delegate;
  return platform::Application::run(app, delegate);
}
