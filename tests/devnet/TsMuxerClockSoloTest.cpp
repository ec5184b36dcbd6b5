// The muxers' clock origin is set once per process: these tests need a process of their own.
#include <gtest/gtest.h>

#include <vector>

#include "DEV_Net_SDK/TsMuxer.h"
#include "tools/modsim/first/MediaFrames.h"

namespace {

std::vector<uint8_t> Muxed(devnet::TsMuxer& m, uint64_t pts) {
  modsim::MediaFrame f;
  f.type = 0xA1;
  f.pts = pts;
  f.data.assign(20, 1);
  auto w = modsim::MakeHeadFrame(f);
  const uint8_t* out = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(m.Mux(0, w.data(), w.data() + 44, 20, &out, &n), 1);
  return std::vector<uint8_t>(out, out + n);
}

}  // namespace

TEST(TsMuxerClock, FirstFrameOfTheProcessStartsTheClockAtZeroAndAZeroPtsDropsTheTimestamps) {
  devnet::TsMuxer m;
  auto first = Muxed(m, 0);
  ASSERT_EQ(first.size(), 2u * 188);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(first[i], 0) << "PCR clock value 0";
  const uint8_t* pes = first.data() + 188 + 4 + 184 - (65 + 20);  // after the stuffing
  EXPECT_EQ(pes[7], 0xC1);
  // Clock value 15 x 2^32 - 16800: the PTS 2V + 33600 is 0 modulo 2^33, and the header keeps only
  // the private data.
  auto zero = Muxed(m, 1431655392ull * 1000);
  ASSERT_EQ(zero.size(), 188u);  // no PCR for the second frame
  const uint8_t* z = zero.data() + 4 + 184 - (55 + 20);
  ASSERT_EQ(z[0], 0x00);
  ASSERT_EQ(z[2], 0x01);
  EXPECT_EQ(z[7], 0x01);
  EXPECT_EQ(z[8], 46);
  EXPECT_EQ(z[9], 0x01);
  EXPECT_EQ(z[10], 0x80 | 44);
}
