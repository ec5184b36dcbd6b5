#pragma once

namespace platform {

// Whether the desktop application is active, from what its window does: active while the window
// is shown and not minimized. Keyboard focus plays no part; losing it only ends the input in
// progress. Main thread.
class WindowActivity {
 public:
  enum class Change { Shown, Hidden, Minimized, Restored };

  // What the application is told after a change, in this order.
  struct Calls {
    bool willResignActive = false;
    bool didEnterBackground = false;
    bool willEnterForeground = false;
    bool didBecomeActive = false;
  };

  Calls apply(Change c);
  bool active() const { return !minimized_ && !hidden_; }

 private:
  bool minimized_ = false;
  bool hidden_ = false;
};

}  // namespace platform
