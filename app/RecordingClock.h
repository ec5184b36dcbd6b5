#pragma once
#include <cstdint>
#include <optional>

namespace skyhop {

// The time line of one recording: how long each picture lasts in the file, in 90 kHz ticks.
//
// A picture lasts from its own time stamp (the module's, in microseconds) to the next picture's,
// while that step is usable: it rises by at least kMinStep and at most kMaxStep. Within a run
// of usable steps the end times follow the stamps exactly (no rounding drift). A step that is
// not usable (none known yet, equal stamps, a step back or a jump) lasts as long as the last
// usable one, and the stamps after it count from where the file has got to. A recording that
// never had a usable step follows the frame clock: picture k ends at floor(k × 90000 / fps).
//
// No thread of its own; the recorder calls it under its lock.
class RecordingClock {
 public:
  static constexpr uint32_t kTicksPerSecond = 90000;
  static constexpr uint64_t kMinStep = 1000;     // microseconds: 1000 pictures a second
  static constexpr uint64_t kMaxStep = 1000000;  // microseconds: a picture held for a second

  explicit RecordingClock(double fps = 15) { reset(fps); }
  void reset(double fps);

  // The duration of the next picture, stamped `stamp`, followed by one stamped `next` (each
  // nothing when not known). Moves the end of the recording on by that duration.
  uint32_t next_duration(std::optional<uint64_t> stamp, std::optional<uint64_t> next);
  // The sum of the durations given so far.
  uint64_t end() const { return end_; }
  // What the next picture lasts when its step is not usable.
  uint32_t estimate() const;

 private:
  double fps_ = 15;
  uint64_t pictures_ = 0;
  uint64_t end_ = 0;
  // The last step was usable: the end times follow the stamps from the anchor on.
  bool following_ = false;
  uint64_t anchorStamp_ = 0;
  uint64_t anchorTicks_ = 0;
  uint64_t lastNext_ = 0;  // the stamp the last usable step ended at
  uint32_t lastStep_ = 0;  // ticks of the last usable step; 0 before any
};

}  // namespace skyhop
