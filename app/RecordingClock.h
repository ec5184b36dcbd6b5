#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace skyhop {

// The time line of one recording: how long each picture lasts in the file, in 90 kHz ticks, the
// pictures given in decoding order with their frames' time stamps (the module's, in microseconds).
//
// The stamps may be decoding times (they rise from picture to picture) or presentation times (they
// step back at every picture shown before one decoded ahead of it). Either way the samples' decode
// times follow the stamps sorted: sample k ends at the (k + 1 - D)-th smallest stamp of its run
// moved on by D mean steps, D being the depth the stamps were seen to step back over (0 for
// decoding times), so that the picture shown p places after the first, which the file shows when
// sample p + D begins (ReorderBuffer), appears at its own stamp. Until the stamps first step back
// they are taken for decoding times: the first samples may run a few pictures ahead, and those
// after them give it back. A run is the stamps that follow one another in usable steps: a stamp
// that is not usable (none, one within kMinStep of a stamp of the run, a jump of more than
// kMaxStep past the latest, a step back further than kMaxStep or deeper than kMaxDepth, or one at
// a picture that is not shown early: a restart of the stamp clock) begins a new run from where
// the file has got to. Stamps that wrap around 2^64 go on.
//
// A sample's end needs the next picture's stamp (with a depth, the stamps up to it bound it); a
// sample written before that is known (its picture waited kMaxPending, or the recording closes)
// lasts the estimate past where it should have begun, or less when the stamps so far end it
// sooner, and the samples after it take up or give back what that missed, so the file's end comes
// back to the stamps. A duration from the stamps is at least kMinStep and at most 2 × kMaxStep;
// what that leaves out goes to the next. Within a run of stamps in decoding order the end times
// are the stamps' own (no rounding drift). A recording that never had a usable step follows the
// frame clock: picture k ends at floor(k × 90000 / fps).
//
// No thread of its own; the recorder calls it under its lock.
class RecordingClock {
 public:
  static constexpr uint32_t kTicksPerSecond = 90000;
  static constexpr uint64_t kMinStep = 1000;     // microseconds: 1000 pictures a second
  static constexpr uint64_t kMaxStep = 1000000;  // microseconds: a picture held for a second
  static constexpr int kMaxDepth = 16;           // pictures a stamp may step back over

  // One picture in decoding order.
  struct Picture {
    std::optional<uint64_t> stamp;  // of its frame; nothing without one
    // Its order count (nothing when not known yet) and whether it is an IDR picture: a picture
    // whose count is below one met since the last IDR picture is shown before a picture decoded
    // ahead of it, and only at such a picture may presentation stamps step back.
    std::optional<int32_t> orderCount;
    bool idr = false;
  };

  explicit RecordingClock(double fps = 15) { reset(fps); }
  void reset(double fps);

  // The duration of the next sample, `picture`, followed by `next` (its stamp nothing when not
  // known; its order count nothing when its slice has not come, which lets its stamp step back).
  // Moves the end of the recording on by that duration.
  uint32_t next_duration(const Picture& picture, const Picture& next);
  uint32_t next_duration(const Picture& picture) { return next_duration(picture, Picture{}); }
  // What next_duration(picture) would give now, without moving on: how long the picture being
  // gathered would last if the recording closed now. Allocates nothing (the recorder asks at
  // every frame).
  uint32_t closing_duration(const Picture& picture) const;
  // The sum of the durations given so far.
  uint64_t end() const { return end_; }
  // What a picture lasts when nothing tells its end: the last step the stamps gave, else the
  // frame clock's.
  uint32_t estimate() const;

 private:
  // The keys a duration is read from: a run's sorted keys (those below `dropped` dropped) and
  // `extra` among them when it is given, a stamp not taken in yet; the run began at `ticks`.
  struct RunKeys {
    const std::vector<int64_t>& keys;
    int64_t dropped;
    int64_t ticks;
    std::optional<int64_t> extra;
  };
  // What a sample lasts and, when the stamps gave one, the step that becomes the estimate.
  struct Timed {
    int64_t duration;
    std::optional<uint32_t> step;
  };

  // The key of a stamp on the run's time line (microseconds from its first stamp) when it belongs
  // to the run, with in *depth how many of the run's stamps it steps back over.
  std::optional<int64_t> fits_run(uint64_t stamp, bool mayStepBack, int* depth) const;
  bool shown_early(const Picture& p) const;
  void take_in(const Picture& p);
  void start_run(uint64_t stamp);
  // The k-th smallest of the keys, counting from the first picture of the run; nothing when they
  // do not hold that many.
  static std::optional<int64_t> key_at(const RunKeys& run, int64_t k);
  // Microseconds of one picture: the mean step of the sorted keys up to index k, else the estimate.
  int64_t mean_step(const RunKeys& run, int64_t k) const;
  // Where sample `index` of the run should end by the stamps (in ticks) at that depth; nothing
  // when not known.
  std::optional<int64_t> target(const RunKeys& run, int64_t index, int depth) const;
  // What sample `index` of the run lasts from the end of the recording, the keys up to the next
  // picture's in `run` (`nextStamped`: the next picture has a stamp).
  Timed timed(const RunKeys& run, int64_t index, int depth, bool nextStamped) const;

  double fps_ = 15;
  uint64_t pictures_ = 0;
  uint64_t end_ = 0;
  uint32_t lastStep_ = 0;  // ticks of the last step the stamps gave; 0 before any
  // Order counts since the last IDR picture.
  bool counted_ = false;
  int32_t highestCount_ = 0;
  // The run of stamps the current samples follow.
  bool inRun_ = false;
  uint64_t runStamp_ = 0;   // its first stamp: key 0
  int64_t runTicks_ = 0;    // where the file was when it began
  int64_t runPictures_ = 0;  // pictures taken in
  int64_t latest_ = 0;       // the highest key
  std::vector<int64_t> keys_;  // sorted; the lowest ones that no sample needs any more dropped
  int64_t dropped_ = 0;        // keys dropped below keys_
  int depth_ = 0;              // kept from run to run: the stamps' order does not change
};

}  // namespace skyhop
