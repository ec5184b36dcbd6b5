/*
 * Tests LoopBuffer, a byte ring whose free room and held data may each split into two spans at the
 * end of storage. The Put helper writes through the write spans in order and then commits the
 * count. The tests check capacity, spans across the wrap, Peek at an offset, refused peeks and
 * commits, and the reset after consuming more than is held.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "DEV_Net_SDK/LoopBuffer.h"

using devnet::LoopBuffer;

namespace {

// Writes bytes through the write spans and commits them.
uint32_t Put(LoopBuffer& r, const std::vector<uint8_t>& bytes) {
  // Copies into the first span, then the second, and commits only what fitted. On a ring with less
  // room than bytes.size(), fewer bytes are committed and returned.
  LoopBuffer::Span s[2];
  const int n = r.WriteSpans(s);
  uint32_t done = 0;
  for (int i = 0; i < n && done < bytes.size(); ++i) {
    const uint32_t k = std::min<uint32_t>(s[i].size, static_cast<uint32_t>(bytes.size() - done));
    std::memcpy(s[i].data, bytes.data() + done, k);
    done += k;
  }
  EXPECT_EQ(r.Commit(done), 1);
  return done;
}

std::vector<uint8_t> Seq(uint8_t from, size_t n) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

}  // namespace

TEST(LoopBuffer, CreateRefusesZeroCapacity) {
  EXPECT_EQ(LoopBuffer::Create(0), nullptr);
  auto r = LoopBuffer::Create(16);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Capacity(), 16u);
  EXPECT_EQ(r->Length(), 0u);
}

TEST(LoopBuffer, SpansPeekAndConsumeAcrossTheWrap) {
  auto r = LoopBuffer::Create(10);
  EXPECT_EQ(Put(*r, Seq(0, 7)), 7u);
  r->Consume(5, true);  // read 5, write 7, length 2
  LoopBuffer::Span s[2];
  ASSERT_EQ(r->WriteSpans(s), 2);  // free room wraps: 3 bytes at the end, 5 at the start
  EXPECT_EQ(s[0].size, 3u);
  EXPECT_EQ(s[1].size, 5u);
  EXPECT_EQ(Put(*r, Seq(7, 6)), 6u);  // 7..12 go to positions 7,8,9,0,1,2
  EXPECT_EQ(r->Length(), 8u);
  // Held data runs from position 5 to 9 (5 bytes), then from 0 to 2 (3 bytes).
  ASSERT_EQ(r->ReadSpans(s), 2);
  EXPECT_EQ(s[0].size, 5u);
  EXPECT_EQ(s[1].size, 3u);

  uint8_t out[16] = {};
  uint32_t n = 4;
  // Offset 3 from the read position 5 is position 8. Values 8, 9, 10, 11 sit at positions 8, 9, 0,
  // 1.
  ASSERT_EQ(r->Peek(out, &n, 3, true), 1);  // bytes 8..11 straddle the end
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{8, 9, 10, 11}));
  n = 16;
  ASSERT_EQ(r->Peek(out, &n, 6, true), 1);  // cut to length - offset
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 12);
  // Logical index 7 is the last byte held, value 12 at position 2.
  EXPECT_EQ(r->At(7), 12);
}

TEST(LoopBuffer, PeekRefusals) {
  auto r = LoopBuffer::Create(8);
  Put(*r, Seq(1, 4));
  uint8_t out[8];
  struct Case {
    uint8_t* buf;
    uint32_t n;
    uint32_t offset;
  } cases[] = {{out, 4, 4}, {out, 4, 9}, {out, 0, 0}, {nullptr, 4, 0}};
  for (const auto& c : cases) {
    uint32_t n = c.n;
    EXPECT_EQ(r->Peek(c.buf, &n, c.offset, true), 0);
    EXPECT_EQ(n, 0u);
  }
  EXPECT_EQ(r->Length(), 4u);
}

TEST(LoopBuffer, CommitBeyondFreeRoomAndFullRing) {
  auto r = LoopBuffer::Create(8);
  Put(*r, Seq(0, 6));
  EXPECT_EQ(r->Commit(3), 0);  // only 2 free
  EXPECT_EQ(r->Length(), 6u);
  EXPECT_EQ(r->Commit(2), 1);
  LoopBuffer::Span s[2];
  // A full ring has no write span and sets the first span's size to 0.
  EXPECT_EQ(r->WriteSpans(s), 0);
  EXPECT_EQ(s[0].size, 0u);
}

TEST(LoopBuffer, ConsumeMoreThanHeldResets) {
  auto r = LoopBuffer::Create(8);
  Put(*r, Seq(0, 6));
  r->Consume(4, true);
  // Consuming 100 with 2 held empties the ring instead of failing.
  r->Consume(100, true);
  EXPECT_EQ(r->Length(), 0u);
  LoopBuffer::Span s[2];
  ASSERT_EQ(r->WriteSpans(s), 1);  // positions back at 0: one span of the whole ring
  EXPECT_EQ(s[0].size, 8u);
  Put(*r, Seq(0, 3));
  // Reset empties the ring after three bytes were put.
  r->Reset();
  EXPECT_EQ(r->Length(), 0u);
}
