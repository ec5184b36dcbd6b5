#pragma once
#include <cstdint>
#include <functional>

#include "platform/Geometry.h"

namespace platform {

class View;
enum class AnimationCurve;

// Runs the view animations started by View::animate: steps frames and alphas (and custom values
// such as a scroll offset) towards their targets on the main loop, and delivers each completion on
// the main queue after its animation ended. Main thread only.
class Animator {
 public:
  enum class Property { Frame, Alpha, Custom };

  static void run(double duration, double delay, AnimationCurve curve, const std::function<void()>& changes,
                  std::function<void(bool finished)> completion);
  // Animates a value that is not a view property: `apply(t)` is called with 0..1 on every step, and
  // with 1 at the end. Starting another custom animation on the same view replaces this one.
  static void runCustom(View& owner, double duration, std::function<void(double t)> apply,
                        std::function<void(bool finished)> completion = {});

  // Advances every running animation to `nowMs` (the main queue's timer clock) and queues the
  // completions of finished ones. A run-loop timer calls it at 60 Hz while animations run.
  static void step(uint64_t nowMs);
  static void step();
  // True while any animation runs.
  static bool active();
  // Stops every animation at its current value, delivering nothing (tests and shutdown).
  static void reset();

  // Used by View's setters.
  static bool capturing();
  static void noteFrame(View& v, Rect before);
  static void noteAlpha(View& v, double before);
  static void cancel(View* v, Property p);
};

}  // namespace platform
