/*
 * Checks how BuildFrameInfo turns a 44-byte frame head into the 32-byte FrameInfo record for each
 * head type and device class, and how SetFrameInfoRecordLength writes a length into that record.
 * Heads come from the simulator's MakeHeadFrame, so these tests hold the SDK's record layout
 * against the simulator's head encoding byte for byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/FrameInfo.h"
#include "tools/modsim/first/MediaFrames.h"

using devnet::FrameInfo;

namespace {

// Every field except type and audio format is fixed (frame number 33, attribute 6, audio codec
// 14), so cases differ only where they mean to. The size packs the width into the upper 16 bits
// and the height into the lower 16, so the default gives 1920x1080.
std::vector<uint8_t> Head(uint8_t type, uint8_t fmt, uint32_t size = (1920u << 16) | 1080u) {
  modsim::MediaFrame f;
  f.type = type;
  f.frameNum = 33;
  f.pts = 987654321;
  f.width = static_cast<uint16_t>(size >> 16);
  f.height = static_cast<uint16_t>(size);
  f.attribute = 6;
  f.audioCodec = 14;
  f.audioFormat = fmt;
  f.data.assign(321, 1);
  auto v = modsim::MakeHeadFrame(f);
  // Only the 44 head bytes are kept and the 321-byte payload is cut off, which shows that
  // BuildFrameInfo needs nothing past the head.
  v.resize(44);
  return v;
}

}  // namespace

TEST(FrameInfo, BytesPerHeadType) {
  struct Case {
    uint8_t type, fmt;
    int cls;
    std::vector<uint8_t> expect;  // all 32 bytes
  } cases[] = {
      // key frame: type 0, attribute 6, 1920x1080, pts, frame number 33
      {0xA1, 0, 13, {0, 0, 6, 0, 0x80, 0x07, 0x38, 0x04, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0xA0, 0, 13, {1, 0, 6, 0, 0x80, 0x07, 0x38, 0x04, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0xA2, 0, 13, {2, 0, 6, 0, 0x80, 0x07, 0x38, 0x04, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0xA3, 0, 13, {1, 0, 6, 0, 0x80, 0x07, 0x38, 0x04, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // audio 0x52: 16000 Hz, size code 1 -> 0, channel code 1 -> 0; length 321 at 20; number at 24
      {0xA4, 0x52, 13, {3, 14, 0, 0, 0, 0, 0, 0, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 0x80, 0x3E, 0, 0, 0x41, 0x01, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0}},
      // audio 0xA6: 48000 Hz, 16-bit, stereo
      {0xA4, 0xA6, 13, {3, 14, 1, 1, 0, 0, 0, 0, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 0x80, 0xBB, 0, 0, 0x41, 0x01, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0}},
      // audio with rate code 7: no audio fields; channel code 3 is never set
      {0xA4, 0x17, 13, {3, 14, 0, 0, 0, 0, 0, 0, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0x41, 0x01, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0}},
      {0xA4, 0xF1, 13, {3, 14, 2, 0, 0, 0, 0, 0, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 0x40, 0x1F, 0, 0, 0x41, 0x01, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0}},
      // Dev61: the upper half of head offset 24 (1920) replaces the rate
      {0xA4, 0x52, 1, {3, 14, 0, 0, 0, 0, 0, 0, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 0x80, 0x07, 0, 0, 0x41, 0x01, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0}},
      // picture: type and time stamp only
      {0xA5, 0x52, 13, {4, 0, 0, 0, 0, 0, 0, 0, 0xB1, 0x68, 0xDE, 0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Each case also passes a class: class 13 is used throughout, and class 1 shows where the Dev61
  // rule differs for audio.
  for (const auto& c : cases) {
    FrameInfo info;
    ASSERT_EQ(devnet::BuildFrameInfo(Head(c.type, c.fmt).data(), c.cls, &info), 1);
    // The first 32 bytes of the record are compared raw, so field order, padding and byte order
    // are all under test.
    std::vector<uint8_t> got(reinterpret_cast<uint8_t*>(&info), reinterpret_cast<uint8_t*>(&info) + 32);
    EXPECT_EQ(got, c.expect) << std::hex << int(c.type) << " " << int(c.fmt);
  }
}

// BuildFrameInfo returns 0 in two cases: a head of type 0xA6, and an otherwise valid 0xA1 head
// whose byte 2 is changed to 2.
TEST(FrameInfo, RefusesNonHeads) {
  FrameInfo info;
  auto h = Head(0xA6, 0);
  EXPECT_EQ(devnet::BuildFrameInfo(h.data(), 13, &info), 0);
  h = Head(0xA1, 0);
  h[2] = 2;
  EXPECT_EQ(devnet::BuildFrameInfo(h.data(), 13, &info), 0);
}

TEST(FrameInfo, RecordLengthIs24BitBigEndianByMediaType) {
  FrameInfo info;
  devnet::BuildFrameInfo(Head(0xA1, 0).data(), 13, &info);
  devnet::SetFrameInfoRecordLength(&info, 0x123456);
  // b points into info, which is rebuilt in place from an audio head below, so it stays valid. The
  // length goes most significant byte first into bytes 17 to 19 for video and into bytes 25 to 27
  // for audio.
  const auto* b = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(b[17], 0x12);
  EXPECT_EQ(b[18], 0x34);
  EXPECT_EQ(b[19], 0x56);
  devnet::BuildFrameInfo(Head(0xA4, 0x52).data(), 13, &info);
  devnet::SetFrameInfoRecordLength(&info, 0xABCDEF);
  EXPECT_EQ(b[25], 0xAB);
  EXPECT_EQ(b[26], 0xCD);
  EXPECT_EQ(b[27], 0xEF);
}
