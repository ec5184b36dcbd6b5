#include "app/ReplayPosition.h"

#include <algorithm>
#include <limits>

namespace skyhop {

int32_t replay_total_seconds(uint32_t start, uint32_t end) {
  if (end <= start) return 0;
  return static_cast<int32_t>(std::min<uint32_t>(end - start, std::numeric_limits<int32_t>::max()));
}

int32_t replay_position_seconds(uint64_t timestamp_ms, uint32_t start, uint32_t end) {
  const uint64_t total = static_cast<uint64_t>(replay_total_seconds(start, end));
  const uint64_t at = timestamp_ms / 1000;
  uint64_t position = 0;
  if (at >= start) {
    position = at - start;
  } else if (2 * at < uint64_t{start} + total) {
    // Nearer 0..total than the start (at < start < 2^32, so nothing overflows): from the beginning.
    position = at;
  }  // else shortly before the start: the beginning
  return static_cast<int32_t>(std::min(position, total));
}

uint32_t replay_resume_start(uint64_t timestamp_ms, uint32_t start, uint32_t end) {
  // The position is within 0..end - start, so the sum does not wrap.
  return start + static_cast<uint32_t>(replay_position_seconds(timestamp_ms, start, end));
}

}  // namespace skyhop
