/*
 * Blocks the stop signals before starting the waiter, so they arrive only through sigwait; the
 * destructor sets closing_ first, so its own SIGTERM wakes the waiter without a quit.
 */
#include "app/QuitSignals.h"

#include <pthread.h>

#include "platform/Application.h"

namespace skyhop {

QuitSignals::QuitSignals() {
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  waiter_ = std::thread([this, set = set_] {
    int sig = 0;
    sigwait(&set, &sig);
    if (!closing_.load()) platform::Application::requestQuit();
  });
}

QuitSignals::~QuitSignals() {
  closing_.store(true);
  pthread_kill(waiter_.native_handle(), SIGTERM);  // harmless when it has already returned
  waiter_.join();
}

}  // namespace skyhop
