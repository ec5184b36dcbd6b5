#pragma once
#include <signal.h>

#include <atomic>
#include <thread>

namespace skyhop {

// SIGINT, SIGTERM and SIGHUP (the terminal closed) end the application loop the way the window's
// close button does (platform::Application::requestQuit), so the same orderly quit runs.
//
// The constructor blocks these signals in the calling thread, so every thread started after it
// inherits the block, and starts the waiting thread. Construct it in main before any other thread.
// Thread role: the waiter sleeps in sigwait until the first stop signal, asks the loop to quit and
// ends; the destructor wakes it (when no signal came) without asking for a quit, and joins it.
class QuitSignals {
 public:
  QuitSignals();
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  sigset_t set_{};
  std::atomic<bool> closing_{false};
  std::thread waiter_;
};

}  // namespace skyhop
