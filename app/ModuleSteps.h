#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace skyhop {

// The screens' exchanges with a module (camera flip, the card list, a card delete, the card
// recording's toggle, stop and state, the first family's live-view stop), taken off the main
// thread: they run one at a time, in the order asked, so that a module that does not answer
// holds up only the steps behind it and never the window. A step reports to the screens through
// the main queue.
//
// Thread: one worker thread, started by the constructor, that runs the queued steps in turn;
// finish() (or the destructor) drops the steps not yet begun, waits for the one running (its
// module's own reply limits bound it) and joins.
class ModuleSteps {
 public:
  ModuleSteps();
  ~ModuleSteps();
  ModuleSteps(const ModuleSteps&) = delete;
  ModuleSteps& operator=(const ModuleSteps&) = delete;

  // Any thread: queues `step` behind those asked before; `what` names it in the log. False (and
  // `step` dropped) once finish() has begun.
  bool post(std::string what, std::function<void()> step);
  // Steps queued or running.
  int pending() const;
  // Waits up to `limit` until no step is queued or running; true when none is.
  bool waitIdle(std::chrono::milliseconds limit);
  // Drops the steps not yet begun (each logged), waits for the one running and joins. Later
  // posts are refused. Not from a step.
  void finish();
  // finish() has begun.
  bool finishing() const;
  // Any thread: a step that is not run says so in the log, with why: "module step dropped:
  // <what> (<why>)". finish() says so of the steps it drops; a step that finds, when its turn
  // comes, that what it was asked for is over says so of itself.
  static void dropped(const std::string& what, const std::string& why);

 private:
  void run();

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, std::function<void()>>> queue_;
  bool busy_ = false;  // a step is running
  bool finishing_ = false;
  std::thread thread_;
};

}  // namespace skyhop
