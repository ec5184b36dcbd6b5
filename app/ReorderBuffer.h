#pragma once
#include <cstdint>
#include <vector>

namespace skyhop {

// Turns the order counts of pictures in decoding order into display positions, holding up to
// 16 pictures, so that each sample's rendering offset can be written once the recording ends.
class ReorderBuffer {
 public:
  static constexpr int kHeld = 16;

  // Adds the next picture in decoding order; an IDR picture flushes the held ones first.
  void add(int32_t orderCount, bool isIdr);
  void flush();
  // Offset, in frames, of the picture with decode index d: its display position minus d, moved up
  // by the largest reorder depth so that no offset is negative.
  int32_t frame_offset(int32_t d) const;
  int32_t max_offset() const { return max_offset_; }
  // After flush: the rendering offset in ticks of every picture added, given their durations in
  // decoding order (past the last one given, the last repeats). The picture at display position
  // p is shown when the one with decode index p + max offset is decoded, so that pictures of
  // different durations keep their own times.
  std::vector<uint32_t> rendering_offsets(const std::vector<uint32_t>& durations) const;
  int32_t frames_added() const { return frames_added_; }
  void reset();

 private:
  void output_one(bool forced);

  int32_t max_offset_ = 0;
  int32_t frames_added_ = 0;
  int32_t held_ = 0;
  int32_t decode_index_[kHeld] = {};
  int32_t order_count_[kHeld] = {};
  int32_t output_count_ = 0;
  std::vector<int32_t> position_;  // display position by decode index, -1 until it left
};

}  // namespace skyhop
