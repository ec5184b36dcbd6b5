/*
 * Keeps a touch's current and previous window positions, shifted by each update, and converts
 * either into a view's coordinates on request.
 */
#include "platform/Touch.h"

#include "platform/View.h"

namespace platform {

Touch::Touch(int id, Window* window, Point location, uint64_t timestampMs)
    : id_(id), window_(window), location_(location), previous_(location), timestampMs_(timestampMs) {}

View* Touch::view() const { return view_.lock().get(); }

Point Touch::locationInView(const View* v) const {
  return v ? v->convertPointFromWindow(location_) : location_;
}

Point Touch::previousLocationInView(const View* v) const {
  return v ? v->convertPointFromWindow(previous_) : previous_;
}

void Touch::update(TouchPhase phase, Point location, uint64_t timestampMs) {
  // Shifted first, so previous holds the position from the update before.
  previous_ = location_;
  location_ = location;
  phase_ = phase;
  timestampMs_ = timestampMs;
}

}  // namespace platform
