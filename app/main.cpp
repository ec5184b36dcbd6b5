// skyhop: the flight application.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LaunchOptions.h"
#include "platform/Device.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace {

std::atomic<bool> g_quit{false};

// Thread role: waits for SIGINT or SIGTERM (blocked everywhere else) and asks the main loop to
// end; ends itself on the first such signal.
void signalWaiter(sigset_t set) {
  int sig = 0;
  sigwait(&set, &sig);
  g_quit.store(true);
  platform::MainQueue::async([] {});  // wakes the main loop
}

}  // namespace

int main(int argc, char** argv) {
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
  platform::LayoutClass layout = platform::LayoutClass::FourInch;
  if (!options.layout.empty()) platform::Device::parseLayoutClass(options.layout.c_str(), &layout);
  platform::Device::configure(layout);

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // inherited by every thread started below
  std::thread waiter(signalWaiter, stopSignals);

  platform::MainQueue::setMainThread();
  {
    skyhop::AppDelegate app;
    app.didFinishLaunchingWithOptions();
    app.applicationDidBecomeActive();
    while (!g_quit.load()) {
      platform::MainQueue::waitForWork(100);
      platform::MainQueue::drain();
    }
    app.applicationWillResignActive();
    app.applicationWillTerminate();
    platform::MainQueue::beginShutdown();  // workers waiting for the main queue are released
  }
  waiter.join();
  return 0;
}
