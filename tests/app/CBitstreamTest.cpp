/*
 * Checks a bit reader that takes bits most significant first across byte boundaries. It throws
 * BitstreamErr_t codes for reads over 32 bits or past the end, and its peeks and bookmarks restore
 * the read position.
 */
#include "app/CBitstream.h"

#include <gtest/gtest.h>

namespace skyhop {
namespace {

TEST(CBitstreamTest, ReadsMostSignificantBitFirstAcrossBytes) {
  const uint8_t data[] = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
  CBitstream bs(data, 40u);
  EXPECT_EQ(bs.GetBits(0), 0u);
  EXPECT_EQ(bs.GetBits(3), 0x5u);        // 101
  // 0xA5 is 10100101: after 101 come 00101, then 00 from 0x3C's 00111100, giving 0010100.
  EXPECT_EQ(bs.GetBits(7), 0x14u);       // 0010100
  EXPECT_EQ(bs.GetBits(14), 0x3CFFu);    // 11110011111111
  EXPECT_EQ(bs.bits_remain(), 16u);
  EXPECT_EQ(bs.GetBits(16), 0x0180u);
  EXPECT_EQ(bs.bits_remain(), 0u);
  EXPECT_THROW(bs.GetBits(1), BitstreamErr_t);
}

TEST(CBitstreamTest, ThirtyTwoBitsAtOnceAndErrors) {
  const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x12};
  CBitstream bs(data, 40u);
  bs.GetBits(4);
  // Starting 4 bits in, 32 bits span all five bytes.
  EXPECT_EQ(bs.GetBits(32), 0xEADBEEF1u);
  try {
    bs.GetBits(33);
    FAIL();
  } catch (BitstreamErr_t e) {
    EXPECT_EQ(e, BITSTREAM_TOO_MANY_BITS);
  }
  try {
    bs.GetBits(5);
    FAIL();
  } catch (BitstreamErr_t e) {
    EXPECT_EQ(e, BITSTREAM_PAST_END);
  }
  // A failed read leaves the position where it was.
  EXPECT_EQ(bs.GetBits(4), 0x2u);
}

TEST(CBitstreamTest, LengthNotAMultipleOfEightStopsInsideTheLastByte) {
  const uint8_t data[] = {0xFF, 0xF0};
  CBitstream bs(data, 12u);
  EXPECT_EQ(bs.GetBits(10), 0x3FFu);
  EXPECT_EQ(bs.GetBits(2), 0x3u);
  EXPECT_THROW(bs.GetBits(1), BitstreamErr_t);
  CBitstream negative;
  // A negative length leaves no bits to read.
  negative.init(data, -5);
  EXPECT_EQ(negative.bits_remain(), 0u);
  EXPECT_THROW(negative.GetBits(1), BitstreamErr_t);
}

TEST(CBitstreamTest, PeekAndBookmarkRestoreThePosition) {
  const uint8_t data[] = {0x12, 0x34, 0x56};
  CBitstream bs(data, 24u);
  bs.GetBits(4);
  EXPECT_EQ(bs.PeekBits(12), 0x234u);
  EXPECT_EQ(bs.bits_remain(), 20u);
  // bookmark(1) saves the position and bookmark(0) returns to it, so the 20 bits below start again
  // at 0x23.
  bs.bookmark(1);
  EXPECT_EQ(bs.GetBits(8), 0x23u);
  bs.bookmark(0);
  EXPECT_EQ(bs.GetBits(20), 0x23456u);
  EXPECT_THROW(bs.PeekBits(1), BitstreamErr_t);
}

}  // namespace
}  // namespace skyhop
