#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace skyhop {

// Why a step the pilot asked was dropped before it asked the module.
constexpr char kStepDroppedAtQuit[] = "the program ended before the module was asked";
constexpr char kStepDroppedFlightEnded[] = "the flight screen was left before the module was asked";
constexpr char kStepDroppedFlightShowsAgain[] = "the flight screen shows again";

// The screens' exchanges with a module (camera flip, the card list, a card delete, the card
// recording's toggle, stop and state, the first family's live-view stop), taken off the main
// thread: they run one at a time, in the order asked, so that a module that does not answer
// holds up only the steps behind it and never the window. A step reports to the screens through
// the main queue.
//
// Thread: one worker thread, started by the constructor, that runs the queued steps in turn;
// finish() (or the destructor) drops the steps not yet begun (those the pilot asked each reported
// as not done: the program ended), waits for the one running (its module's own reply limits bound
// it) and joins.
class ModuleSteps {
 public:
  ModuleSteps();
  ~ModuleSteps();
  ModuleSteps(const ModuleSteps&) = delete;
  ModuleSteps& operator=(const ModuleSteps&) = delete;

  // Any thread: queues `step` behind those asked before; `what` names it in the log. A step the
  // pilot asked names its failure's title in `titleKey` (strings table): dropped, it is reported
  // with that title (dropped()). False (and `step` dropped) once finish() has begun.
  bool post(std::string what, std::function<void()> step, const char* titleKey = nullptr);
  // Reports a step the pilot asked that was dropped: the alert of its failure, titled by
  // `titleKey`, with why (the owner sets it; MainViewController::showFailureAlert).
  using DropReporter = void (*)(const char* titleKey, const std::string& why);
  void setDropReporter(DropReporter reporter) { reporter_.store(reporter); }
  // Any thread: `what` was dropped before it asked the module, for `why`: logged as "module step
  // dropped: <what> (<why>)" and, when the pilot asked it (a `titleKey`), reported with `why`
  // (without a reporter, as the failure's `shown:` line). finish() says so of the steps it drops;
  // a step that finds, when its turn comes, that what it was asked for is over says so of itself.
  void dropped(const std::string& what, const char* titleKey, const std::string& why) const;
  // Steps queued or running.
  int pending() const;
  // Waits up to `limit` until no step is queued or running; true when none is.
  bool waitIdle(std::chrono::milliseconds limit);
  // Drops the steps not yet begun (each as dropped() says), waits for the one running and joins. Later
  // posts are refused. Not from a step.
  void finish();
  // finish() has begun.
  bool finishing() const;

 private:
  void run();

  mutable std::mutex m_;
  std::condition_variable cv_;
  struct Step {
    std::string what;
    std::function<void()> run;
    const char* titleKey;
  };
  std::deque<Step> queue_;
  std::atomic<DropReporter> reporter_{nullptr};
  bool busy_ = false;  // a step is running
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace skyhop
