/*
 * Drives StreamBuffer's frame parser with streams built by the simulator's head and Dev61 block
 * encoders, then checks the frames it delivers and the lines it logs. ParserFeeder pushes the
 * bytes whole, one at a time or in random chunks, and collects each frame's head, FrameInfo and
 * data; LogCapture counts log lines that contain a substring. Payloads are seeded random bytes, so
 * equal arguments rebuild equal frames for the expectations. The tests cover resynchronising after
 * garbage and false heads, continuity logging, hostile lengths, the ring wrap, and Dev61 block
 * chains and trailers.
 */
#include <gtest/gtest.h>

#include <random>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/StreamBuffer.h"
#include "tests/devnet/StreamParserFixture.h"
#include "tools/modsim/first/MediaFrames.h"

using devnet::StreamBuffer;
using devnet_test::Chunking;
using devnet_test::LogCapture;
using devnet_test::ParserFeeder;
using modsim::MediaFrame;

namespace {

// Each byte is drawn from 1 to 255 with a fixed seed, so the same n and seed always give the same
// vector.
std::vector<uint8_t> Payload(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(1 + rng() % 255);  // no zero: cannot fake a head
  return v;
}

// The payload seed depends only on num (num 4 gives 4*7+1 = 29), so calling again with the same
// number and size reproduces the data of a frame already encoded.
MediaFrame Video(uint8_t type, uint8_t num, size_t size, uint64_t pts = 0) {
  MediaFrame f;
  f.type = type;
  f.frameNum = num;
  f.pts = pts;
  f.width = 1280;
  f.height = 720;
  f.data = Payload(size, num * 7u + 1);
  return f;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& v) { to.insert(to.end(), v.begin(), v.end()); }

// EXPECT_NE is used rather than ASSERT_NE because gtest's ASSERT macros can only be used in
// functions that return void.
std::unique_ptr<StreamBuffer> Make(int cls, uint32_t ring = 10485760, devnet::ParserOptions o = {}) {
  auto sb = StreamBuffer::Create(cls, ring, o);
  EXPECT_NE(sb, nullptr);
  return sb;
}

}  // namespace

// Ten garbage bytes come before the key frame. The parser logs one jump to position 10 and then
// delivers the frame with media type 0 and its payload intact.
TEST(FrameParser, GarbageBeforeKeyFrameIsSkippedWithOneJumpLine) {
  LogCapture log;
  auto sb = Make(13);
  std::vector<uint8_t> s = Payload(10, 99);
  Append(s, modsim::MakeHeadFrame(Video(0xA1, 0, 100, 1000)));
  ParserFeeder feed(*sb);
  feed.Feed(s, Chunking::Whole);
  ASSERT_EQ(feed.frames.size(), 1u);
  EXPECT_EQ(feed.frames[0].info.mediaType, 0);
  EXPECT_EQ(feed.frames[0].data, Video(0xA1, 0, 100).data);
  EXPECT_EQ(feed.frames[0].head[devnet::kHeadFrameNumCopy], 0);
  EXPECT_EQ(log.Count("findFrameHead jump pos=10\n"), 1);
}

// On class 7 the whole 0xA3 frame is skipped: its 44-byte head plus 60 payload bytes make the jump
// to position 104, and only the 0xA0 frame after it comes out.
TEST(FrameParser, A3HeadIsNeverFoundAndItsBytesDropped) {
  LogCapture log;
  auto sb = Make(7);
  std::vector<uint8_t> s = modsim::MakeHeadFrame(Video(0xA3, 1, 60));
  Append(s, modsim::MakeHeadFrame(Video(0xA0, 2, 60)));
  ParserFeeder feed(*sb);
  feed.Feed(s, Chunking::Whole);
  ASSERT_EQ(feed.frames.size(), 1u);
  EXPECT_EQ(feed.frames[0].head[3], 0xA0);
  EXPECT_EQ(log.Count("findFrameHead jump pos=104\n"), 1);
}

// With waitNextHead set, a frame is held until the next head is seen. The first Feed therefore
// delivers nothing, and the second delivers only frame 0.
TEST(FrameParser, WaitNextHeadDeliversOnlyOnceTheFollowingHeadArrived) {
  devnet::ParserOptions o;
  o.waitNextHead = true;
  auto sb = Make(13, 1 << 20, o);
  ParserFeeder feed(*sb);
  feed.Feed(modsim::MakeHeadFrame(Video(0xA1, 0, 200)), Chunking::Whole);
  EXPECT_TRUE(feed.frames.empty());
  feed.Feed(modsim::MakeHeadFrame(Video(0xA0, 1, 200)), Chunking::Whole);
  ASSERT_EQ(feed.frames.size(), 1u);
  EXPECT_EQ(feed.frames[0].head[10], 0);

  // A head whose successor is not a head is false: 44 bytes go.
  auto sb2 = Make(13, 1 << 20, o);
  ParserFeeder feed2(*sb2);
  std::vector<uint8_t> s = modsim::MakeHeadFrame(Video(0xA1, 0, 20));
  Append(s, Payload(50, 3));
  feed2.Feed(s, Chunking::Whole);
  EXPECT_TRUE(feed2.frames.empty());
}

// Frame numbers 7 then 9 skip one number, which logs one frameNum line. The time stamp step of
// 40000 stays within bounds, so no pts line is logged.
TEST(FrameParser, FrameNumberGapLogsOnceAndDeliversBoth) {
  LogCapture log;
  auto sb = Make(7);
  std::vector<uint8_t> s = modsim::MakeHeadFrame(Video(0xA1, 7, 30, 1000));
  Append(s, modsim::MakeHeadFrame(Video(0xA0, 9, 30, 41000)));
  ParserFeeder feed(*sb);
  feed.Feed(s, Chunking::Whole);
  EXPECT_EQ(feed.frames.size(), 2u);
  EXPECT_EQ(log.Count("frameNum(7.9) discontinuous"), 1);
  EXPECT_EQ(log.Count("pts("), 0);
}

// Each case feeds a 0xA1 frame and then an 0xA0 frame into a fresh buffer and counts both kinds of
// continuity lines. In the fourth case the step is 1001001 - 1000 = 1000001 us, one above the step
// of the fifth case, which is silent.
TEST(FrameParser, ContinuityRules) {
  struct Case {
    int cls;
    uint8_t n1, n2;
    uint64_t t1, t2;
    int numLines, ptsLines;
  } cases[] = {
      {13, 0, 0, 1000, 2000, 0, 0},            // class 13 is silent for 0 then 0
      {7, 0, 0, 1000, 2000, 1, 0},             // class 7 is not
      {7, 255, 0, 1000, 2000, 0, 0},           // numbers wrap at 256
      {7, 1, 2, 1000, 1001001, 0, 1},          // a step of 1000001 us
      {7, 1, 2, 1000, 1001000, 0, 0},          // one less is fine
      {7, 1, 2, 5000, 4000, 0, 1},             // backwards counts as huge
      {7, 1, 2, 0, 5000000, 0, 0},             // a zero time stamp suspends the checks
      {7, 1, 2, 1000, 0, 0, 0},                // and a zero current stamp is not compared
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto sb = Make(c.cls, 1 << 16);
    std::vector<uint8_t> s = modsim::MakeHeadFrame(Video(0xA1, c.n1, 10, c.t1));
    Append(s, modsim::MakeHeadFrame(Video(0xA0, c.n2, 10, c.t2)));
    ParserFeeder feed(*sb);
    feed.Feed(s, Chunking::Whole);
    EXPECT_EQ(feed.frames.size(), 2u);
    EXPECT_EQ(log.Count("frameNum("), c.numLines) << c.cls << " " << int(c.n1) << " " << c.t2;
    EXPECT_EQ(log.Count("pts("), c.ptsLines) << c.cls << " " << int(c.n1) << " " << c.t2;
  }
}

// For each bad length the false head is skipped, at least one too-big line is logged, and the
// frame numbered 1 is the only one delivered.
TEST(FrameParser, HostileLengthsNeverOverrunNorStall) {
  // 0xFFFFFFFF and 20 MiB cannot fit a 10 MiB ring: false heads, 4 bytes dropped each.
  // 600 KiB fits the ring but not the 512 KiB frame buffer: dropped whole once complete.
  for (uint32_t bad : {0xFFFFFFFFu, 0xFFFFFFD5u, 20u << 20}) {
    LogCapture log;
    auto sb = Make(13);
    std::vector<uint8_t> s = modsim::MakeHeadFrame(Video(0xA1, 0, 0), bad);
    Append(s, modsim::MakeHeadFrame(Video(0xA1, 1, 500)));
    ParserFeeder feed(*sb);
    feed.Feed(s, Chunking::Random, bad);
    ASSERT_EQ(feed.frames.size(), 1u) << bad;
    EXPECT_EQ(feed.frames[0].head[10], 1);
    EXPECT_GE(log.Count("too big"), 1);
  }
  {
    auto sb = Make(13);
    std::vector<uint8_t> s = modsim::MakeHeadFrame(Video(0xA1, 0, 600 * 1024));
    Append(s, modsim::MakeHeadFrame(Video(0xA0, 1, 500)));
    ParserFeeder feed(*sb);
    feed.Feed(s, Chunking::Random, 5);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].head[10], 1);
  }
  {
    // With the limit on, a head above it is false even though the ring could hold it.
    devnet::ParserOptions o;
    o.frameLimitOn = true;
    // The limit is inclusive: the 1001-byte frame is refused, while the next frame of exactly 1000
    // bytes is delivered.
    o.frameLimit = 1000;
    auto sb = Make(7, 1 << 20, o);
    std::vector<uint8_t> s = modsim::MakeHeadFrame(Video(0xA1, 0, 1001));
    Append(s, modsim::MakeHeadFrame(Video(0xA0, 1, 1000)));
    ParserFeeder feed(*sb);
    feed.Feed(s, Chunking::Whole);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].head[10], 1);
  }
}

namespace {

// A mixed stream: video, audio and picture frames, with garbage, an 0xA3 head and a false
// huge head between them. Returns the frames a correct parser must deliver, in order.
std::vector<uint8_t> MixedHeadStream(std::vector<MediaFrame>* expected, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> s;
  const uint8_t types[] = {0xA1, 0xA0, 0xA2, 0xA4, 0xA5};
  for (int i = 0; i < 60; ++i) {
    MediaFrame f = Video(types[rng() % 5], static_cast<uint8_t>(i), 1 + rng() % 5000, 1000 + 40000ull * i);
    if (f.type == 0xA4) f.audioFormat = 0x52;
    // Before each real frame one of five outcomes is drawn: garbage, an 0xA3 frame, a false head
    // claiming 0xFFFFFFF0 bytes, or nothing at all (two of the five).
    switch (rng() % 5) {
      case 0: Append(s, Payload(1 + rng() % 100, rng())); break;
      case 1: Append(s, modsim::MakeHeadFrame(Video(0xA3, 0, 30))); break;
      case 2: Append(s, modsim::MakeHeadFrame(Video(0xA1, 0, 0), 0xFFFFFFF0u)); break;
      default: break;
    }
    Append(s, modsim::MakeHeadFrame(f));
    expected->push_back(f);
  }
  return s;
}

// Builds the Dev61 version of the mixed stream: 60 frames of 10 to 6009 bytes, each split into 1,
// 2 or 5 blocks, with garbage, stray blocks or a false block header between them. Returns the
// frames to expect, in order.
std::vector<uint8_t> MixedBlockStream(std::vector<MediaFrame>* expected, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> s;
  const uint8_t types[] = {0xA1, 0xA0, 0xA2, 0xA4, 0xA5};
  for (int i = 0; i < 60; ++i) {
    MediaFrame f = Video(types[rng() % 5], static_cast<uint8_t>(i), 10 + rng() % 6000, 1000 + 40000ull * i);
    std::vector<uint32_t> blocks;
    const int nb = std::vector<int>{1, 2, 5}[rng() % 3];
    // Listing nb - 1 block sizes of size / nb gives nb blocks, and the last block takes the rest.
    // For nb 1 the list is empty.
    for (int b = 1; b < nb; ++b) blocks.push_back(static_cast<uint32_t>(f.data.size() / nb));
    switch (rng() % 5) {
      case 0: Append(s, Payload(1 + rng() % 100, rng())); break;
      case 1: {  // a stray middle block with its data
        auto stray = modsim::MakeDev61BlockHeader(0xA0, 200, 3, false, 20);
        Append(s, stray);
        Append(s, Payload(20, rng()));
        break;
      }
      case 2: {  // a stray last block: only its header is jumped, its trailer and data are garbage
        auto stray = modsim::MakeDev61BlockHeader(0xA0, 201, 2, true, 8);
        Append(s, stray);
        Append(s, Payload(36, rng()));
        break;
      }
      case 3: Append(s, modsim::MakeDev61BlockHeader(0xA1, 9, 0, false, 0xFFFFFFF0u)); break;
      default: break;
    }
    Append(s, modsim::MakeDev61Frame(f, blocks));
    expected->push_back(f);
  }
  return s;
}

// Compares each frame's type (head byte 3), frame number (head byte 10), payload and time stamp.
// Width and height are checked only for types other than 0xA4 and 0xA5.
void ExpectSame(const std::vector<devnet_test::ParsedFrame>& got, const std::vector<MediaFrame>& want, int cls,
                const char* mode) {
  ASSERT_EQ(got.size(), want.size()) << mode;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].head[3], want[i].type) << mode << " frame " << i;
    EXPECT_EQ(got[i].head[10], want[i].frameNum) << mode << " frame " << i;
    EXPECT_EQ(got[i].data, want[i].data) << mode << " frame " << i;
    EXPECT_EQ(got[i].info.timeStamp, want[i].pts) << mode << " frame " << i;
    if (want[i].type != 0xA4 && want[i].type != 0xA5) {
      EXPECT_EQ(got[i].info.width, 1280);
      EXPECT_EQ(got[i].info.height, 720);
    }
    (void)cls;
  }
}

}  // namespace

// The same stream is fed whole, a byte at a time and in random chunks, to both class 7 and class
// 13. Every run must yield exactly the expected 60 frames, so chunk borders and the ring wrap must
// not change the result.
TEST(FrameParser, HeadStreamIsSplitInvariantAcrossTheWrap) {
  std::vector<MediaFrame> want;
  const auto s = MixedHeadStream(&want, 42);
  for (auto mode : {Chunking::Whole, Chunking::ByteByByte, Chunking::Random}) {
    for (int cls : {7, 13}) {
      auto sb = Make(cls, 16384);  // small ring: frames straddle the wrap
      ParserFeeder feed(*sb);
      feed.Feed(s, mode, 7);
      ExpectSame(feed.frames, want, cls, mode == Chunking::Whole ? "whole" : mode == Chunking::Random ? "random" : "bytes");
    }
  }
}

// The same check for the Dev61 block format on class 1. The 20000-byte ring holds the largest
// frame but not the whole stream, so frames wrap.
TEST(FrameParser, BlockStreamIsSplitInvariantAcrossTheWrap) {
  std::vector<MediaFrame> want;
  const auto s = MixedBlockStream(&want, 43);
  for (auto mode : {Chunking::Whole, Chunking::ByteByByte, Chunking::Random}) {
    auto sb = Make(1, 20000);
    ParserFeeder feed(*sb);
    feed.Feed(s, mode, 9);
    ExpectSame(feed.frames, want, 1, mode == Chunking::Whole ? "whole" : mode == Chunking::Random ? "random" : "bytes");
  }
}

// Three 1000-byte blocks arrive as one frame. Its payload equals the original, and its head
// records the length 3000 at offset 16.
TEST(FrameParser, Dev61ThreeBlocksAreConcatenated) {
  auto sb = Make(1, 512000);
  MediaFrame f = Video(0xA1, 4, 3000, 123456789);
  ParserFeeder feed(*sb);
  feed.Feed(modsim::MakeDev61Frame(f, {1000, 1000}), Chunking::Whole);
  ASSERT_EQ(feed.frames.size(), 1u);
  EXPECT_EQ(feed.frames[0].data, f.data);
  EXPECT_EQ(devnet::ReadLe32(feed.frames[0].head.data() + 16), 3000u);
}

// Block 1 is missing from the chain, so the chain is logged once as invalid and dropped. The frame
// numbered 5 that follows is still delivered.
TEST(FrameParser, Dev61BrokenChainIsInvalidAndDropped) {
  LogCapture log;
  auto sb = Make(1, 512000);
  MediaFrame f = Video(0xA1, 4, 300);
  // Blocks 0 and 2: block 1 is missing.
  std::vector<uint8_t> s = modsim::MakeDev61BlockHeader(0xA1, 4, 0, false, 100);
  Append(s, Payload(100, 1));
  Append(s, modsim::MakeDev61BlockHeader(0xA1, 4, 2, true, 100));
  Append(s, std::vector<uint8_t>(28, 0));
  Append(s, Payload(100, 2));
  Append(s, modsim::MakeDev61Frame(Video(0xA0, 5, 50)));
  ParserFeeder feed(*sb);
  feed.Feed(s, Chunking::Whole);
  EXPECT_EQ(log.Count("is invaild"), 1);
  ASSERT_EQ(feed.frames.size(), 1u);
  EXPECT_EQ(feed.frames[0].head[10], 5);
}

// Each case sets a trailer frame rate and length field that the parser rejects. One frame-error
// line is logged, that frame is dropped, and frame 2 comes out.
TEST(FrameParser, Dev61FrameErrorsDropTheFrame) {
  struct Case {
    uint8_t rate;
    int64_t len;
  } cases[] = {{31, -1}, {25, 262145}};
  for (const auto& c : cases) {
    LogCapture log;
    auto sb = Make(1, 512000);
    modsim::Dev61Trailer t;
    t.frameRate = c.rate;
    t.lengthField = c.len;
    std::vector<uint8_t> s = modsim::MakeDev61Frame(Video(0xA1, 1, 100), {}, t);
    Append(s, modsim::MakeDev61Frame(Video(0xA0, 2, 100)));
    ParserFeeder feed(*sb);
    feed.Feed(s, Chunking::Whole);
    EXPECT_EQ(log.Count("frame error["), 1);
    ASSERT_EQ(feed.frames.size(), 1u);
    EXPECT_EQ(feed.frames[0].head[10], 2);
  }
}

// The delivered head is built from the frame and trailer fields. The type goes to byte 3, trailer
// byte4 to byte 5, audio codec to 8, attribute to 9, and the frame number to 10 and again to 43.
// Frame rate goes to 11, the extra word to 12, the data length to 16, the packed size to 24 and
// the 64-bit time stamp to 32. Attribute 1 also logs one restart line.
TEST(FrameParser, Dev61HeadIsBuiltFromTrailer) {
  auto sb = Make(1, 512000);
  MediaFrame f = Video(0xA1, 77, 64, 0x0102030405060708ull);
  f.width = 640;
  f.height = 352;
  f.attribute = 1;  // restart
  f.audioCodec = 9;
  modsim::Dev61Trailer t;
  t.frameRate = 15;
  t.flags = 0x11;
  t.extra = 0xAABBCCDD;
  t.byte4 = 0x5A;
  LogCapture log;
  ParserFeeder feed(*sb);
  feed.Feed(modsim::MakeDev61Frame(f, {30}, t), Chunking::Whole);
  ASSERT_EQ(feed.frames.size(), 1u);
  const auto& h = feed.frames[0].head;
  EXPECT_EQ(h[0], 0);
  EXPECT_EQ(h[2], 1);
  EXPECT_EQ(h[3], 0xA1);
  EXPECT_EQ(h[5], 0x5A);
  EXPECT_EQ(h[8], 9);
  EXPECT_EQ(h[9], 1);
  EXPECT_EQ(h[10], 77);
  EXPECT_EQ(h[11], 15);
  EXPECT_EQ(h[43], 77);
  EXPECT_EQ(devnet::ReadLe32(h.data() + 12), 0xAABBCCDDu);
  EXPECT_EQ(devnet::ReadLe32(h.data() + 16), 64u);
  EXPECT_EQ(devnet::ReadLe32(h.data() + 20), 16u);
  EXPECT_EQ(devnet::ReadLe32(h.data() + 24), (640u << 16) | 352u);
  EXPECT_EQ(devnet::ReadLe32(h.data() + 28), 1u);
  EXPECT_EQ(devnet::ReadLe64(h.data() + 32), 0x0102030405060708ull);
  EXPECT_EQ(log.Count("] restart"), 1);
  EXPECT_EQ(feed.frames[0].info.width, 640);
}

TEST(FrameParser, Dev61TrailerLengthAboveTheDataIsCutToWhatWasCopied) {
  auto sb = Make(1, 512000);
  // Trailer says 5000, the blocks carry 100: only the 100 copied bytes are handed on.
  modsim::Dev61Trailer t;
  t.lengthField = 5000;
  MediaFrame big = Video(0xA1, 1, 6000);
  MediaFrame f = Video(0xA0, 2, 100);
  std::vector<uint8_t> s = modsim::MakeDev61Frame(big);  // fills the caller's buffer with other bytes first
  Append(s, modsim::MakeDev61Frame(f, {}, t));
  t.lengthField = 40;  // a trailer below the data keeps its length
  Append(s, modsim::MakeDev61Frame(Video(0xA0, 3, 100), {}, t));
  ParserFeeder feed(*sb);
  feed.Feed(s, Chunking::Whole);
  ASSERT_EQ(feed.frames.size(), 3u);
  EXPECT_EQ(feed.frames[1].data, f.data);
  // The head's length at offset 16 is cut to 100 as well, so it matches the data handed on.
  EXPECT_EQ(devnet::ReadLe32(feed.frames[1].head.data() + 16), 100u);
  EXPECT_EQ(feed.frames[2].data.size(), 40u);
}

TEST(FrameParser, Dev61ChainLongerThanTheRingIsAFalseHead) {
  LogCapture log;
  auto sb = Make(1, 4096);
  // Each block fits, the chain does not: 5 blocks of 1000 bytes in a 4096-byte ring.
  std::vector<uint8_t> s = modsim::MakeDev61Frame(Video(0xA1, 1, 5000), {1000, 1000, 1000, 1000});
  Append(s, modsim::MakeDev61Frame(Video(0xA0, 2, 300)));
  ParserFeeder feed(*sb);
  feed.Feed(s, Chunking::Random, 3);
  // Frame 2 is the only one delivered; the oversized chain is skipped after at least one too-big
  // line.
  ASSERT_EQ(feed.frames.size(), 1u);
  EXPECT_EQ(feed.frames[0].head[10], 2);
  EXPECT_GE(log.Count("too big"), 1);
}

TEST(FrameParser, Dev61FrameAboveCallerBufferIsDroppedWhole) {
  auto sb = Make(1, 512000);
  std::vector<uint8_t> s = modsim::MakeDev61Frame(Video(0xA1, 1, 3000), {1000, 1000});
  Append(s, modsim::MakeDev61Frame(Video(0xA0, 2, 100)));
  // The feeder gets a 2048-byte caller buffer, smaller than the 3000-byte frame. That frame is
  // dropped whole, frame 2 is delivered, and the ring holds no leftover bytes afterwards.
  ParserFeeder feed(*sb, 2048);
  feed.Feed(s, Chunking::Whole);
  ASSERT_EQ(feed.frames.size(), 1u);
  EXPECT_EQ(feed.frames[0].head[10], 2);
  EXPECT_EQ(sb->Ring().Length(), 0u);
}
