#include "app/ReorderBuffer.h"

#include <cstddef>

namespace skyhop {

namespace {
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
  if (held_ == 0 || (!forced && held_ < kHeld)) return;
  int i = 0;
  for (int k = 1; k < held_; ++k) {
    if (order_count_[k] < order_count_[i]) i = k;
  }
  const int32_t d = decode_index_[i];
  if (std::size_t(d) >= position_.size()) position_.resize(std::size_t(d) + kPositionTableStep, -1);
  position_[std::size_t(d)] = output_count_;
  output_count_ += 1;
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
  return max_offset_ + position_[std::size_t(d)] - d;
}

void ReorderBuffer::reset() { *this = ReorderBuffer(); }

}  // namespace skyhop
