/*
 * Keeps a reorder window over order counts given in decode order. Each add holds the picture and,
 * once 16 are held, releases the one with the smallest count, recording its output position by
 * decode index. An IDR or a flush empties the window first. rendering_offsets then turns every
 * frame offset into ticks from per-picture durations.
 */
#include "app/ReorderBuffer.h"

#include <cstddef>
#include <cstdint>

namespace skyhop {

namespace {
// The position table grows this far past the index needed, so it is not resized on every picture.
constexpr int32_t kPositionTableStep = 1000;
}

void ReorderBuffer::add(int32_t orderCount, bool isIdr) {
  if (isIdr) flush();
  decode_index_[held_] = frames_added_;
  order_count_[held_] = orderCount;
  held_ += 1;
  frames_added_ += 1;
  output_one(false);
}

void ReorderBuffer::output_one(bool forced) {
  // Unforced output waits for kHeld pictures, so up to 16 pictures stay pending.
  if (held_ == 0 || (!forced && held_ < kHeld)) return;
  int i = 0;
  for (int k = 1; k < held_; ++k) {
    // Strict less-than: on equal counts the earlier-decoded picture leaves first.
    if (order_count_[k] < order_count_[i]) i = k;
  }
  const int32_t d = decode_index_[i];
  if (std::size_t(d) >= position_.size()) position_.resize(std::size_t(d) + kPositionTableStep, -1);
  position_[std::size_t(d)] = output_count_;
  output_count_ += 1;
  // i counts the earlier-decoded pictures still held behind it; the largest i becomes the depth
  // added to every offset.
  if (i > max_offset_) max_offset_ = i;
  for (int k = i; k + 1 < held_; ++k) {
    decode_index_[k] = decode_index_[k + 1];
    order_count_[k] = order_count_[k + 1];
  }
  held_ -= 1;
}

void ReorderBuffer::flush() {
  while (held_ > 0) output_one(true);
}

int32_t ReorderBuffer::frame_offset(int32_t d) const {
  if (d < 0 || d >= output_count_) return 0;
  if (std::size_t(d) >= position_.size() || position_[std::size_t(d)] == -1) return max_offset_;
  // e.g. max_offset 2 and decode index 3 shown at position 1 give 2 + 1 - 3 = 0.
  return max_offset_ + position_[std::size_t(d)] - d;
}

std::vector<uint32_t> ReorderBuffer::rendering_offsets(const std::vector<uint32_t>& durations) const {
  const std::size_t n = std::size_t(frames_added_);
  // start[k]: the decode time of picture k.
  std::vector<uint64_t> start(n + 1, 0);
  uint32_t last = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (k < durations.size()) last = durations[k];
    start[k + 1] = start[k] + last;
  }
  // Past the last picture, decode times go on in steps of the last duration.
  auto decodeTime = [&](uint64_t k) { return k <= n ? start[k] : start[n] + (k - n) * last; };
  std::vector<uint32_t> offsets(n, 0);
  for (std::size_t d = 0; d < n; ++d) {
    const int32_t f = frame_offset(int32_t(d));
    if (f <= 0) continue;
    const uint64_t ticks = decodeTime(d + uint64_t(f)) - start[d];
    offsets[d] = ticks > UINT32_MAX ? UINT32_MAX : uint32_t(ticks);
  }
  return offsets;
}

void ReorderBuffer::reset() { *this = ReorderBuffer(); }

}  // namespace skyhop
