#include "app/RecordingClock.h"

#include <algorithm>
#include <cmath>

namespace skyhop {

namespace {

// Steps of the sorted stamps that the mean step of a run is taken over.
constexpr int64_t kMeanSteps = 32;

// Ticks of a span of microseconds, rounded down (also below zero).
int64_t Ticks(int64_t us) {
  const int64_t scaled = us * 9;
  return scaled >= 0 ? scaled / 100 : -((-scaled + 99) / 100);
}

// Bounds of a duration from the stamps, in ticks: kMinStep and 2 × kMaxStep.
constexpr auto kShortest = int64_t(RecordingClock::kMinStep * RecordingClock::kTicksPerSecond / 1000000);
constexpr auto kLongest = int64_t(2 * RecordingClock::kMaxStep * RecordingClock::kTicksPerSecond / 1000000);

}  // namespace

void RecordingClock::reset(double fps) {
  fps_ = fps;
  pictures_ = 0;
  end_ = 0;
  lastStep_ = 0;
  counted_ = false;
  highestCount_ = 0;
  inRun_ = false;
  runStamp_ = 0;
  runTicks_ = 0;
  runPictures_ = 0;
  latest_ = 0;
  keys_.clear();
  dropped_ = 0;
  depth_ = 0;
}

uint32_t RecordingClock::estimate() const {
  if (lastStep_ > 0) return lastStep_;
  // Only frame-clock durations so far: end_ is floor(pictures_ × 90000 / fps).
  const auto next = uint64_t(std::floor(double(pictures_ + 1) * double(kTicksPerSecond) / fps_));
  return uint32_t(next - end_);
}

bool RecordingClock::shown_early(const Picture& p) const {
  return p.orderCount && !p.idr && counted_ && *p.orderCount < highestCount_;
}

std::optional<int64_t> RecordingClock::fits_run(uint64_t stamp, bool mayStepBack, int* depth) const {
  if (!inRun_) return std::nullopt;
  // Steps are taken modulo 2^64, so a stamp clock that wraps goes on.
  const auto step = int64_t(stamp - (runStamp_ + uint64_t(latest_)));
  const auto longest = int64_t(kMaxStep);
  if (step > longest || step < -longest || (step < 0 && !mayStepBack)) return std::nullopt;
  const int64_t key = latest_ + step;
  const auto at = std::upper_bound(keys_.begin(), keys_.end(), key);
  const auto shortest = int64_t(kMinStep);
  if (at != keys_.end() && *at - key < shortest) return std::nullopt;
  if (at != keys_.begin() && key - *(at - 1) < shortest) return std::nullopt;
  if (at == keys_.begin() && dropped_ > 0) return std::nullopt;
  *depth = int(keys_.end() - at);
  if (*depth > kMaxDepth) return std::nullopt;
  return key;
}

void RecordingClock::start_run(uint64_t stamp) {
  inRun_ = true;
  runStamp_ = stamp;
  runTicks_ = int64_t(end_);
  runPictures_ = 1;
  latest_ = 0;
  keys_.assign(1, 0);
  dropped_ = 0;
}

void RecordingClock::take_in(const Picture& p) {
  const bool early = shown_early(p);
  if (p.orderCount) {
    highestCount_ = p.idr || !counted_ ? *p.orderCount : std::max(highestCount_, *p.orderCount);
    counted_ = true;
  }
  if (!p.stamp) {
    inRun_ = false;
    return;
  }
  int depth = 0;
  const std::optional<int64_t> key = fits_run(*p.stamp, !p.orderCount || early, &depth);
  if (!key) {
    start_run(*p.stamp);
    return;
  }
  keys_.insert(std::upper_bound(keys_.begin(), keys_.end(), *key), *key);
  runPictures_ += 1;
  latest_ = std::max(latest_, *key);
  depth_ = std::max(depth_, depth);
}

std::optional<int64_t> RecordingClock::key_at(const RunKeys& run, int64_t k) {
  const int64_t i = k - run.dropped;
  const auto held = int64_t(run.keys.size()) + (run.extra ? 1 : 0);
  if (i < 0 || i >= held) return std::nullopt;
  if (!run.extra) return run.keys[size_t(i)];
  const auto below = int64_t(std::lower_bound(run.keys.begin(), run.keys.end(), *run.extra) - run.keys.begin());
  if (i < below) return run.keys[size_t(i)];
  if (i == below) return *run.extra;
  return run.keys[size_t(i - 1)];
}

int64_t RecordingClock::mean_step(const RunKeys& run, int64_t k) const {
  const int64_t from = std::max(run.dropped, k - kMeanSteps);
  const std::optional<int64_t> last = k > from ? key_at(run, k) : std::nullopt;
  const std::optional<int64_t> first = last ? key_at(run, from) : std::nullopt;
  if (!first) return int64_t(estimate()) * 100 / 9;
  return (*last - *first) / (k - from);
}

std::optional<int64_t> RecordingClock::target(const RunKeys& run, int64_t index, int depth) const {
  const int64_t k = index + 1 - depth;
  if (k < 0) return run.ticks + Ticks((index + 1) * mean_step(run, k));
  const std::optional<int64_t> key = key_at(run, k);
  if (!key) return std::nullopt;
  return run.ticks + Ticks(depth * mean_step(run, k) + *key);
}

RecordingClock::Timed RecordingClock::timed(const RunKeys& run, int64_t index, int depth, bool nextStamped) const {
  const std::optional<int64_t> begin = target(run, index - 1, depth);
  const std::optional<int64_t> end = target(run, index, depth);
  const int64_t guess = begin.value_or(int64_t(end_)) + int64_t(estimate());
  int64_t until = guess;
  std::optional<uint32_t> step;
  if (end && nextStamped) {
    // The next stamp is in (or ends the run): the stamps so far tell the end.
    until = *end;
    if (begin && *end - *begin >= kShortest) step = uint32_t(std::min(*end - *begin, kLongest));
  } else if (end) {
    // Stamps still to come can only bring the end forward: the estimate past where the sample
    // should have begun, when that comes earlier.
    until = std::min(*end, guess);
  }
  const int64_t longest = std::max(kLongest, int64_t(step ? *step : estimate()));
  return {std::clamp(until - int64_t(end_), kShortest, longest), step};
}

uint32_t RecordingClock::next_duration(const Picture& picture, const Picture& next) {
  take_in(picture);
  int64_t duration = estimate();
  if (inRun_) {
    const int64_t index = runPictures_ - 1;
    int nextDepth = 0;
    std::optional<int64_t> extra;
    if (next.stamp) extra = fits_run(*next.stamp, !next.orderCount || shown_early(next), &nextDepth);
    // A next picture that steps back deeper shows the depth already.
    const int depth = std::max(depth_, nextDepth);
    const Timed t = timed({keys_, dropped_, runTicks_, extra}, index, depth, next.stamp.has_value());
    duration = t.duration;
    if (t.step) lastStep_ = *t.step;
    // Keys that no later sample can need.
    const int64_t keep = index + 2 - kMaxDepth - kMeanSteps;
    if (keep > dropped_ + 1) {
      const int64_t drop = std::min(keep - 1 - dropped_, int64_t(keys_.size()) - 1);
      if (drop > 0) {
        keys_.erase(keys_.begin(), keys_.begin() + drop);
        dropped_ += drop;
      }
    }
  }
  end_ += uint64_t(duration);
  pictures_ += 1;
  return uint32_t(duration);
}

uint32_t RecordingClock::closing_duration(const Picture& picture) const {
  // As next_duration(picture) on a copy: the picture's stamp taken in reads as an extra key of
  // the run it joins (or of the one it begins), and no next picture follows.
  if (!picture.stamp) return estimate();
  int depth = 0;
  const std::optional<int64_t> key = fits_run(*picture.stamp, !picture.orderCount || shown_early(picture), &depth);
  if (!key) {
    static const std::vector<int64_t> kNoKeys;
    return uint32_t(timed({kNoKeys, 0, int64_t(end_), 0}, 0, depth_, false).duration);
  }
  return uint32_t(timed({keys_, dropped_, runTicks_, key}, runPictures_, std::max(depth_, depth), false).duration);
}

}  // namespace skyhop
