#include "platform/SendSchedule.h"

namespace platform {

SendSchedule::time_point SendSchedule::turn(time_point now) {
  // A whole period late: this turn stands for every one missed, and the rhythm starts again here.
  if (now - due_ >= period_) due_ = now;
  due_ += period_;
  return due_;
}

}  // namespace platform
