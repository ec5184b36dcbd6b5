/*
 * Runs one timer turn over a TimedSteps list: the first turn starts the clock, a ready step acts
 * and restarts the 15 s deadline, and an overdue step fails the test and quits the loop.
 */
#include "tests/app/TimedSteps.h"

#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Tick.h"

namespace skyhop_test {

namespace {
constexpr uint64_t kStepDeadlineMs = 15000;
}

void TimedSteps::turn(platform::Timer& timer, const std::vector<TimedStep>& steps) {
  if (stepStartMs_ == 0) stepStartMs_ = platform::MonotonicMs();
  if (step_ >= steps.size()) {
    timer.invalidate();
    return;
  }
  if (steps[step_].ready()) {
    steps[step_].act();
    ++step_;
    stepStartMs_ = platform::MonotonicMs();
  } else if (platform::MonotonicMs() - stepStartMs_ > kStepDeadlineMs) {
    ADD_FAILURE() << "timed out waiting for " << steps[step_].what;
    // Jumping to the end makes the next turn invalidate the timer.
    step_ = steps.size();
    platform::Application::requestQuit();
  }
}

}  // namespace skyhop_test
