#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Timer.h"

namespace skyhop_test {

// One step of a scripted run of the program: wait until `ready`, then `act` once.
struct TimedStep {
  const char* what;
  std::function<bool()> ready;
  std::function<void()> act;
};

// Walks a list of steps from a repeating main-thread timer: each turn acts on the current step
// once it is ready. A step not ready within 15 s (of the previous step, or of the first turn)
// fails the test and quits the application loop; after the last step the timer ends. Main thread
// only.
class TimedSteps {
 public:
  // One turn of `timer` over `steps` (the same list each turn; it may be built afresh).
  void turn(platform::Timer& timer, const std::vector<TimedStep>& steps);

 private:
  size_t step_ = 0;
  uint64_t stepStartMs_ = 0;
};

}  // namespace skyhop_test
