// skyhop: the flight application.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LaunchOptions.h"
#include "platform/Application.h"
#include "platform/MotionManager.h"
#include "platform/Device.h"
#include "platform/Paths.h"

namespace {

// Thread role: waits for SIGINT or SIGTERM (blocked in every other thread) and ends the
// application loop; main wakes it with SIGTERM when the loop ended otherwise.
void signalWaiter(sigset_t set) {
  int sig = 0;
  sigwait(&set, &sig);
  platform::Application::requestQuit();
}

}  // namespace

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
  platform::Paths::setHome(options.home.empty() ? skyhop::defaultHome() : options.home);
  platform::ApplicationOptions app;
  app.headless = options.headless;
  app.windowScale = options.scale;
  // Keyboard and gamepad tilt in the window stand in for the device's motion.
  platform::Application::setMotionHook(&platform::MotionManager::feedTilt);
  if (!options.layout.empty()) platform::Device::parseLayoutClass(options.layout.c_str(), &app.layout);

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // inherited by every thread started below
  std::thread waiter(signalWaiter, stopSignals);

  int status = 0;
  {
    skyhop::AppDelegate delegate;
    status = platform::Application::run(app, delegate);
  }
  pthread_kill(waiter.native_handle(), SIGTERM);  // harmless when it has already returned
  waiter.join();
  return status;
}
