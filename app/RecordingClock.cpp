#include "app/RecordingClock.h"

#include <cmath>

namespace skyhop {

void RecordingClock::reset(double fps) {
  fps_ = fps;
  pictures_ = 0;
  end_ = 0;
  following_ = false;
  anchorStamp_ = anchorTicks_ = lastNext_ = 0;
  lastStep_ = 0;
}

uint32_t RecordingClock::estimate() const {
  if (lastStep_ > 0) return lastStep_;
  // Only frame-clock durations so far: end_ is floor(pictures_ × 90000 / fps).
  const auto next = uint64_t(std::floor(double(pictures_ + 1) * double(kTicksPerSecond) / fps_));
  return uint32_t(next - end_);
}

uint32_t RecordingClock::next_duration(std::optional<uint64_t> stamp, std::optional<uint64_t> next) {
  uint32_t duration = 0;
  if (stamp && next && *next > *stamp && *next - *stamp >= kMinStep && *next - *stamp <= kMaxStep) {
    // This picture begins where the stamps say only when the step before it was followed too.
    if (!following_ || *stamp != lastNext_) {
      anchorStamp_ = *stamp;
      anchorTicks_ = end_;
    }
    const uint64_t until = anchorTicks_ + (*next - anchorStamp_) * kTicksPerSecond / 1000000;
    duration = uint32_t(until - end_);
    following_ = true;
    lastNext_ = *next;
    lastStep_ = duration;
  } else {
    duration = estimate();
    following_ = false;
  }
  end_ += duration;
  pictures_ += 1;
  return duration;
}

}  // namespace skyhop
