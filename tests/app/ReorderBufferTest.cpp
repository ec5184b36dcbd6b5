#include "app/ReorderBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace skyhop {
namespace {

std::vector<int32_t> Offsets(ReorderBuffer& rb) {
  std::vector<int32_t> out;
  for (int32_t d = 0; d < rb.frames_added(); ++d) out.push_back(rb.frame_offset(d));
  return out;
}

// Display ranks of order counts in decoding order (ties keep decoding order).
std::vector<int32_t> Ranks(const std::vector<int32_t>& pocs) {
  std::vector<int32_t> idx(pocs.size());
  std::iota(idx.begin(), idx.end(), 0);
  std::stable_sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) { return pocs[a] < pocs[b]; });
  std::vector<int32_t> rank(pocs.size());
  for (size_t r = 0; r < idx.size(); ++r) rank[size_t(idx[r])] = int32_t(r);
  return rank;
}

TEST(ReorderBufferTest, SmallCases) {
  struct Case {
    const char* what;
    std::vector<int32_t> pocs;
    std::vector<bool> idr;
    int32_t maxOffset;
    std::vector<int32_t> offsets;
  } cases[] = {
      {"rising", {0, 2, 4, 6}, {true, false, false, false}, 0, {0, 0, 0, 0}},
      {"one B between", {0, 4, 2, 8, 6, 12, 10}, {true}, 1, {1, 2, 0, 2, 0, 2, 0}},
      {"IDR flushes", {0, 4, 2, 0, 4, 2}, {true, false, false, true}, 1, {1, 2, 0, 1, 2, 0}},
      {"equal counts keep decoding order", {0, 2, 2, 4}, {true}, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    ReorderBuffer rb;
    for (size_t i = 0; i < c.pocs.size(); ++i) rb.add(c.pocs[i], i < c.idr.size() && c.idr[i]);
    rb.flush();
    EXPECT_EQ(rb.max_offset(), c.maxOffset) << c.what;
    EXPECT_EQ(Offsets(rb), c.offsets) << c.what;
  }
}

// Rendering offsets in ticks from each picture's own duration: the k-th picture shown is shown
// when picture k + max offset is decoded (past the last one, its duration repeats), so pictures
// of different durations keep their own times; equal durations give frame offset × duration.
TEST(ReorderBufferTest, RenderingOffsetsFollowThePicturesDurations) {
  struct Case {
    const char* what;
    std::vector<int32_t> pocs;
    std::vector<uint32_t> durations;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {"one B between, equal durations", {0, 4, 2, 8, 6, 12, 10}, {6000, 6000, 6000, 6000, 6000, 6000, 6000},
       {6000, 12000, 0, 12000, 0, 12000, 0}},
      {"one B between, durations that vary", {0, 4, 2, 8, 6, 12, 10}, {10, 20, 30, 40, 50, 60, 70},
       {10, 50, 0, 90, 0, 130, 0}},
      {"two deep: shown past the last decode time", {0, 6, 4, 2}, {10, 20, 30, 40}, {30, 130, 70, 0}},
      {"rising: none", {0, 2, 4}, {10, 20, 30}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    ReorderBuffer rb;
    for (size_t i = 0; i < c.pocs.size(); ++i) rb.add(c.pocs[i], i == 0);
    rb.flush();
    EXPECT_EQ(rb.rendering_offsets(c.durations), c.offsets) << c.what;
  }
}

TEST(ReorderBufferTest, LongPyramidGivesDisplayOrder) {
  // IDR, then groups P B b B ... with order counts in steps of 2, over several position-table steps.
  std::vector<int32_t> pocs;
  const int groups = 700;
  pocs.push_back(0);
  for (int g = 0; g < groups; ++g) {
    int32_t base = g * 8;
    for (int32_t p : {8, 4, 2, 6}) pocs.push_back(base + p);
  }
  ReorderBuffer rb;
  for (size_t i = 0; i < pocs.size(); ++i) rb.add(pocs[i], i == 0);
  rb.flush();
  ASSERT_EQ(rb.frames_added(), int32_t(pocs.size()));
  std::vector<int32_t> rank = Ranks(pocs);
  for (int32_t d = 0; d < rb.frames_added(); ++d) {
    ASSERT_GE(rb.frame_offset(d), 0) << d;
    // pts in frames = decode index + offset = max offset + display position.
    ASSERT_EQ(d + rb.frame_offset(d), rb.max_offset() + rank[size_t(d)]) << d;
  }
  EXPECT_GT(rb.max_offset(), 0);
  EXPECT_LT(rb.max_offset(), ReorderBuffer::kHeld);
}

TEST(ReorderBufferTest, HoldsAtMostFifteenPicturesBeforeReleasingOne) {
  // Falling order counts: each picture waits until the buffer is full, then the newest leaves.
  ReorderBuffer rb;
  for (int32_t i = 0; i < 20; ++i) rb.add(100 - i, false);
  EXPECT_EQ(rb.max_offset(), ReorderBuffer::kHeld - 1);
  rb.flush();
  EXPECT_EQ(rb.frame_offset(15), 15 + 0 - 15);  // left first, at display position 0
  EXPECT_EQ(rb.frame_offset(0), 15 + 19 - 0);   // left last
  for (int32_t d = 0; d < rb.frames_added(); ++d) EXPECT_GE(rb.frame_offset(d), 0);
  EXPECT_EQ(rb.frame_offset(1000), 0);
  rb.reset();
  EXPECT_EQ(rb.frames_added(), 0);
  EXPECT_EQ(rb.max_offset(), 0);
}

}  // namespace
}  // namespace skyhop
