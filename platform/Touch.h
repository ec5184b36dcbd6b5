#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Geometry.h"

namespace platform {

class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

// One finger (or the mouse) on the screen, from touch-down to lift-off. Positions are kept in the
// window's points; the view is the one the touch began in. Main thread only.
class Touch {
 public:
  Touch(int id, Window* window, Point location, uint64_t timestampMs);

  int identifier() const { return id_; }
  TouchPhase phase() const { return phase_; }
  uint64_t timestampMs() const { return timestampMs_; }
  Window* window() const { return window_; }
  // The view the touch began in; null once that view is gone.
  View* view() const;
  // The touch's position in the coordinates of `v` (window points when `v` is null).
  Point locationInView(const View* v) const;
  Point previousLocationInView(const View* v) const;
  Point locationInWindow() const { return location_; }

  // Used by the window while it routes the touch.
  void update(TouchPhase phase, Point location, uint64_t timestampMs);
  void setView(const std::shared_ptr<View>& v) { view_ = v; }

 private:
  int id_;
  Window* window_;
  TouchPhase phase_ = TouchPhase::Began;
  Point location_;
  Point previous_;
  uint64_t timestampMs_;
  std::weak_ptr<View> view_;
};

using TouchSet = std::vector<Touch*>;

}  // namespace platform
