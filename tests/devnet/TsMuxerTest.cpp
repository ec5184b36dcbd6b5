/*
 * Checks the transport-stream muxer's output byte by byte. Parse splits the output into 188-byte
 * packets and decodes each header, while Head and MuxOne build a 44-byte frame head and mux one
 * frame. A muxed frame is an optional PCR packet, then the PAT and PMT when their turn comes, then
 * PES packets on PID 0x151 for stream 0 or 0x152 for stream 1. Each PES packet carries a 65-byte
 * header when a head is given. Each TsMuxer keeps its own continuity counters and frame counts,
 * while the clock origin is shared by all muxers in the process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/TsMuxer.h"
#include "tests/devnet/FirstFamilyFixture.h"
#include "tests/devnet/MediaProbe.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/first/MediaFrames.h"

using devnet::TsMuxer;

namespace {

// One parsed TS packet; af and payload stay empty when the control bits mark them absent, and raw
// keeps all 188 bytes.
struct Packet {
  uint16_t pid = 0;
  bool start = false;
  int control = 0;  // adaptation field control: 1 payload, 2 adaptation only, 3 both
  int counter = 0;
  int afLength = -1;  // -1 without adaptation field
  std::vector<uint8_t> af;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> raw;
};

// Per packet: sync byte 0x47, payload-unit-start bit 0x40 of byte 1, the 13-bit PID from bytes
// 1-2, control bits and the 4-bit continuity counter from byte 3, then the adaptation field whose
// length is byte 4; the payload runs to the end of the packet.
std::vector<Packet> Parse(const uint8_t* p, uint32_t n) {
  std::vector<Packet> out;
  EXPECT_EQ(n % 188, 0u);
  for (uint32_t at = 0; at + 188 <= n; at += 188) {
    const uint8_t* q = p + at;
    Packet k;
    EXPECT_EQ(q[0], 0x47);
    k.raw.assign(q, q + 188);
    k.start = (q[1] & 0x40) != 0;
    k.pid = static_cast<uint16_t>(((q[1] & 0x1F) << 8) | q[2]);
    k.control = (q[3] >> 4) & 3;
    k.counter = q[3] & 0x0F;
    int pos = 4;
    if (k.control & 2) {
      k.afLength = q[4];
      k.af.assign(q + 5, q + 5 + k.afLength);
      pos = 5 + k.afLength;
    }
    if (k.control & 1) k.payload.assign(q + pos, q + 188);
    out.push_back(k);
  }
  return out;
}

// A 44-byte head of a frame (type, time stamp in microseconds, length).
std::vector<uint8_t> Head(uint8_t type, uint64_t pts, uint32_t length) {
  modsim::MediaFrame f;
  f.type = type;
  f.pts = pts;
  f.width = 320;
  f.height = 240;
  f.frameNum = 7;
  f.data.assign(length, 0x5A);
  // MakeHeadFrame returns the head followed by the data; only the 44 head bytes are kept, since
  // the data is passed to Mux separately.
  auto w = modsim::MakeHeadFrame(f);
  return std::vector<uint8_t>(w.begin(), w.begin() + 44);
}

// Stream 0 gets frame type 0xA1 and any other stream 0xA4; a failing Mux is flagged, and Parse
// then reads whatever out and n hold.
std::vector<Packet> MuxOne(TsMuxer& m, int stream, uint64_t pts, const std::vector<uint8_t>& data) {
  const auto head = Head(stream == 0 ? 0xA1 : 0xA4, pts, static_cast<uint32_t>(data.size()));
  const uint8_t* out = nullptr;
  uint32_t n = 0;
  EXPECT_EQ(m.Mux(stream, head.data(), data.data(), static_cast<uint32_t>(data.size()), &out, &n), 1);
  return Parse(out, n);
}

// Rebuilds a 33-bit PTS or DTS from five bytes: 3 bits from the first byte, then 15 bits from each
// following pair, with each group's marker bit dropped by the shifts.
uint64_t ReadTimestamp(const uint8_t* p) {
  return (uint64_t{(p[0] >> 1) & 7u} << 30) | (uint64_t{p[1]} << 22) | (uint64_t{p[2]} >> 1 << 15) |
         (uint64_t{p[3]} << 7) | (p[4] >> 1);
}

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

}  // namespace

TEST(TsMuxer, Crc32Mpeg2MatchesItsCheckValue) {
  const char* check = "123456789";
  // 0x0376E6E7 is the standard CRC-32/MPEG-2 check value for the nine ASCII digits.
  EXPECT_EQ(devnet::Crc32Mpeg2(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
}

TEST(TsMuxer, FramesAreSplitIntoPacketsWithStuffingInTheLastOne) {
  // 65 header bytes + data; the adaptation field takes what the last packet leaves over.
  for (uint32_t length : {1u, 100u, 118u, 119u, 120u, 367u, 368u, 100000u}) {
    SCOPED_TRACE(length);
    TsMuxer m;
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    auto packets = MuxOne(m, 0, 5000000, data);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_EQ(packets[0].control, 2) << "a PCR packet first";
    packets.erase(packets.begin());
    // PES bytes fill 184 per packet (188 less the 4-byte header), so the count rounds up: 100
    // bytes give 165 PES bytes and one packet, 120 give 185 and two.
    const uint32_t expected = (65 + length + 183) / 184;
    ASSERT_EQ(packets.size(), expected);
    std::vector<uint8_t> pes;
    for (size_t i = 0; i < packets.size(); ++i) {
      const Packet& k = packets[i];
      EXPECT_EQ(k.pid, 0x151);
      EXPECT_EQ(k.start, i == 0);
      EXPECT_EQ(k.counter, static_cast<int>(i % 16));
      const bool last = i + 1 == packets.size();
      // left is what remains for this packet; a short last packet pads with an adaptation field of
      // 184 - left - 1 bytes. With 118 data bytes, left is 183 and the field length is 0, leaving
      // no flags byte, hence the guard; 119 fills the packet exactly.
      const uint32_t left = 65 + length - static_cast<uint32_t>(184 * i);
      if (last && left < 184) {
        ASSERT_EQ(k.control, 3);
        EXPECT_EQ(k.afLength, static_cast<int>(184 - left - 1));
        if (k.afLength >= 1) {
          EXPECT_EQ(k.af[0], 0x00);
          for (size_t b = 1; b < k.af.size(); ++b) ASSERT_EQ(k.af[b], 0xFF);
        }
      } else {
        EXPECT_EQ(k.control, 1);
      }
      pes.insert(pes.end(), k.payload.begin(), k.payload.end());
    }
    ASSERT_EQ(pes.size(), 65 + length);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), pes.begin() + 65));
  }
  // The cases named for the layout.
  TsMuxer m;
  auto p100 = MuxOne(m, 0, 0, std::vector<uint8_t>(100, 1));
  ASSERT_EQ(p100.size(), 2u);
  EXPECT_EQ(p100[1].afLength, 18);  // 19 bytes: length, flags, 17 stuffing bytes
  TsMuxer m2;
  auto p120 = MuxOne(m2, 0, 0, std::vector<uint8_t>(120, 1));
  ASSERT_EQ(p120.size(), 3u);
  EXPECT_EQ(p120[1].control, 1);
  EXPECT_EQ(p120[2].afLength, 182);
  EXPECT_EQ(p120[2].payload.size(), 1u);
}

TEST(TsMuxer, PcrComesEveryFifthVideoFrameAndTablesEveryTenth) {
  TsMuxer m;
  int lastVideoCounter = -1;
  int patCount = 0;
  for (int frame = 1; frame <= 21; ++frame) {
    SCOPED_TRACE(frame);
    // Frames 40 ms apart; 300 data bytes make 365 PES bytes, so two packets.
    auto packets = MuxOne(m, 0, 1000000 + frame * 40000ull, std::vector<uint8_t>(300, 2));
    size_t at = 0;
    // Frames 1, 6, 11, 16 and 21 get a PCR packet with a 183-byte adaptation field, PCR flag 0x10
    // and no payload. Without a payload it repeats the stream's last counter, 15 before the first
    // PES packet.
    if (frame % 5 == 1) {
      ASSERT_EQ(packets[at].pid, 0x151);
      ASSERT_EQ(packets[at].control, 2);
      EXPECT_EQ(packets[at].afLength, 183);
      EXPECT_EQ(packets[at].af[0], 0x10);
      EXPECT_EQ(packets[at].counter, frame == 1 ? 15 : lastVideoCounter);
      ++at;
    }
    // Frames 10 and 20 carry the PAT and PMT, each on its own counter starting at 0.
    if (frame % 10 == 0) {
      ASSERT_EQ(packets[at].pid, 0x000);
      EXPECT_EQ(packets[at].counter, patCount);
      ASSERT_EQ(packets[at + 1].pid, 0x150);
      EXPECT_EQ(packets[at + 1].counter, patCount);
      ++patCount;
      at += 2;
    }
    ASSERT_EQ(packets.size() - at, 2u) << "the PES packets";
    EXPECT_TRUE(packets[at].start);
    lastVideoCounter = packets.back().counter;
    for (const Packet& k : packets) EXPECT_TRUE(k.pid == 0x151 || k.pid == 0 || k.pid == 0x150);
  }
  EXPECT_EQ(patCount, 2);

  // Audio alone: tables with the tenth audio frame, never a PCR.
  TsMuxer a;
  for (int frame = 1; frame <= 10; ++frame) {
    auto packets = MuxOne(a, 1, frame * 64000ull, std::vector<uint8_t>(200, 3));
    EXPECT_EQ(packets.front().pid, frame == 10 ? 0x000 : 0x152) << frame;
    for (const Packet& k : packets) EXPECT_NE(k.control, 2);
  }
  // Once video was counted, audio brings no tables of its own.
  TsMuxer both;
  MuxOne(both, 0, 0, std::vector<uint8_t>(10, 1));
  for (int frame = 1; frame <= 10; ++frame)
    for (const Packet& k : MuxOne(both, 1, frame * 64000ull, std::vector<uint8_t>(20, 3))) EXPECT_EQ(k.pid, 0x152);
}

TEST(TsMuxer, PatAndPmtCarryTheProgramWithItsCrc) {
  TsMuxer m;
  std::vector<Packet> packets;
  // Only the tenth frame carries the tables, so the last result starts with them.
  for (int i = 0; i < 10; ++i) packets = MuxOne(m, 0, i * 40000ull, std::vector<uint8_t>(50, 4));
  const Packet& pat = packets[0];
  ASSERT_EQ(pat.pid, 0);
  const uint8_t patHead[] = {0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x0D, 0x00, 0x00,
                             0xC1, 0x00, 0x00, 0x00, 0x01, 0xE1, 0x50};
  EXPECT_EQ(0, std::memcmp(pat.raw.data(), patHead, sizeof patHead));
  // The PAT's CRC covers the 12 section bytes from offset 5, after the packet header and pointer
  // field, and is stored big-endian at 17; the rest of the packet is 0xFF.
  EXPECT_EQ(Be32(pat.raw.data() + 17), devnet::Crc32Mpeg2(pat.raw.data() + 5, 12));
  for (size_t i = 21; i < 188; ++i) ASSERT_EQ(pat.raw[i], 0xFF);

  const Packet& pmt = packets[1];
  ASSERT_EQ(pmt.pid, 0x150);
  const uint8_t pmtHead[] = {0x47, 0x41, 0x50, 0x10, 0x00, 0x02, 0xB0, 23,   0x00, 0x01, 0xC1, 0x00, 0x00,
                             0xE1, 0x51, 0xF0, 0x00, 0x1B, 0xE1, 0x51, 0xF0, 0x00, 0x0F, 0xE1, 0x52, 0xF0, 0x00};
  EXPECT_EQ(0, std::memcmp(pmt.raw.data(), pmtHead, sizeof pmtHead));
  // The PMT section is 22 bytes from offset 5, with its CRC at 27.
  EXPECT_EQ(Be32(pmt.raw.data() + 27), devnet::Crc32Mpeg2(pmt.raw.data() + 5, 22));
}

TEST(TsMuxer, PesHeaderCarriesPtsDtsAndTheHeadBigEndian) {
  TsMuxer m;
  const std::vector<uint8_t> data(40, 9);
  // A time stamp below 10^12 µs; head bytes 12-15 are overwritten so the byte swap of that field
  // can be seen.
  auto head = Head(0xA1, 0x0102030405060708ull % 1000000000000ull, 40);
  head[12] = 0x11, head[13] = 0x22, head[14] = 0x33, head[15] = 0x44;
  const uint8_t* out = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(m.Mux(0, head.data(), data.data(), 40, &out, &n), 1);
  auto packets = Parse(out, n);
  ASSERT_EQ(packets.size(), 2u);
  const std::vector<uint8_t>& p = packets[1].payload;
  // Nine fixed bytes plus 56 bytes of header data make the 65 bytes before the data at p[65].
  const uint8_t start[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x84, 0xC1, 56};
  ASSERT_EQ(0, std::memcmp(p.data(), start, sizeof start));
  EXPECT_EQ(p[9] >> 4, 0x3);
  EXPECT_EQ(p[14] >> 4, 0x1);
  const uint64_t pts = ReadTimestamp(&p[9]);
  const uint64_t dts = ReadTimestamp(&p[14]);
  // The PTS leads the DTS by 3600 ticks of 90 kHz, which is 40 ms.
  EXPECT_EQ(pts - dts, 3600u);
  // The PCR base is twice the clock value in bytes 6-9 of the PCR packet; the PTS is 373 ms later.
  const uint64_t pcrBase = uint64_t{Be32(packets[0].raw.data() + 6)} * 2;
  EXPECT_EQ(packets[0].raw[10], 0x7E);
  // 33600 ticks of 90 kHz are 373.3 ms; the 33-bit mask keeps the difference right across a PTS
  // wrap.
  EXPECT_EQ((pts - pcrBase) & ((uint64_t{1} << 33) - 1), 33600u);
  // The private bytes start at p[21], and 0x80 | 44 carries their count of 44, so the data follows
  // at 21 + 44 = 65.
  EXPECT_EQ(p[19], 0x01);
  EXPECT_EQ(p[20], 0x80 | 44);
  const uint8_t* priv = &p[21];
  // The copy keeps bytes 0-11 and 40-43 unchanged, and writes the little-endian fields at 12, 16
  // and 24 and the 64-bit time stamp at 32 big-endian.
  EXPECT_EQ(0, std::memcmp(priv, head.data(), 12));
  EXPECT_EQ(Be32(priv + 12), 0x44332211u);
  EXPECT_EQ(Be32(priv + 16), 40u);
  EXPECT_EQ(Be32(priv + 24), devnet::ReadLe32(head.data() + 24));
  const uint64_t ts = devnet::ReadLe64(head.data() + 32);
  EXPECT_EQ((uint64_t{Be32(priv + 32)} << 32) | Be32(priv + 36), ts);
  EXPECT_EQ(0, std::memcmp(priv + 40, head.data() + 40, 4));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), p.begin() + 65));
}

TEST(TsMuxer, MuxersShareOneClockOriginWithATwoMillisecondGrain) {
  TsMuxer first, second;
  // The two clock values differ by 112500 = 90 × 1250: 2501 ms floors to 1250 steps of 2 ms, and a
  // clock value counts 45 kHz ticks, half the PCR base.
  auto a = MuxOne(first, 0, 7000000, std::vector<uint8_t>(10, 1));         // 7000 ms
  auto b = MuxOne(second, 0, 7000000 + 2501000, std::vector<uint8_t>(10, 1));  // 2501 ms later
  const uint32_t va = Be32(a[0].raw.data() + 6);
  const uint32_t vb = Be32(b[0].raw.data() + 6);
  EXPECT_EQ(vb - va, 90u * 1250);  // the second stream does not start its clock at 0
  TsMuxer third;
  auto c = MuxOne(third, 0, 7000000 + 2500000, std::vector<uint8_t>(10, 1));
  EXPECT_EQ(Be32(c[0].raw.data() + 6), vb) << "2500 and 2501 ms are one 2 ms step";
}

TEST(TsMuxer, RefusesOtherStreamsAndKeepsWorkingAfterARefusal) {
  TsMuxer m;
  const auto head = Head(0xA1, 0, 10);
  const uint8_t data[10] = {};
  // out and n start non-null and non-zero, so the refusal can be seen clearing them.
  const uint8_t* out = reinterpret_cast<const uint8_t*>(1);
  uint32_t n = 5;
  EXPECT_EQ(m.Mux(2, head.data(), data, 10, &out, &n), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0u);
  // A negative stream, null data and a length over kMaxFrame are refused as well.
  EXPECT_EQ(m.Mux(-1, head.data(), data, 10, &out, &n), 0);
  EXPECT_EQ(m.Mux(0, head.data(), nullptr, 10, &out, &n), 0);
  EXPECT_EQ(m.Mux(0, head.data(), data, TsMuxer::kMaxFrame + 1, &out, &n), 0);
  ASSERT_EQ(m.Mux(0, head.data(), data, 10, &out, &n), 1);
  auto packets = Parse(out, n);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].counter, 15) << "the refused frames counted nothing";
  // No head: the PES header without private data.
  ASSERT_EQ(m.Mux(0, nullptr, data, 10, &out, &n), 1);
  packets = Parse(out, n);
  ASSERT_EQ(packets.size(), 1u);
  // Flags 0xC0 and 10 bytes of header data make 19 header bytes; it fits one packet, and this
  // second frame brings no PCR.
  EXPECT_EQ(packets[0].payload[7], 0xC0);
  EXPECT_EQ(packets[0].payload[8], 10);
  EXPECT_EQ(packets[0].payload.size(), 19u + 10);
}

TEST(TsMuxer, AStandardReaderDecodesTheMuxedClip) {
  const auto frames = devnet_test::FirstFamilyFixture::ClipFrames();  // 50 frames, key frames at 0 and 25
  ASSERT_EQ(frames.size(), 50u);
  skyhop_test::TempDir dir;
  const std::string path = (dir.path() / "clip.ts").string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  TsMuxer m;
  for (const auto& fr : frames) {
    // Each frame's head and data come straight from MakeHeadFrame's buffer, and each result is
    // written to the file as it comes.
    auto w = modsim::MakeHeadFrame(fr);
    const uint8_t* out = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(m.Mux(0, w.data(), w.data() + 44, static_cast<uint32_t>(fr.data.size()), &out, &n), 1);
    ASSERT_EQ(std::fwrite(out, 1, n, f), n);
  }
  std::fclose(f);
  const auto probed = devnet_test::ProbeMedia(path);
  ASSERT_TRUE(probed.opened);
  EXPECT_EQ(probed.format, "mpegts");
  ASSERT_EQ(probed.streams.size(), 2u);  // the PMT lists audio as well
  // The video stream may be listed first or second.
  const auto& v = probed.streams[0].video ? probed.streams[0] : probed.streams[1];
  EXPECT_EQ(v.codec, "h264");
  EXPECT_EQ(v.width, 320);
  EXPECT_EQ(v.height, 240);
  // The tables first come with the tenth frame: a reader sees the frames from there on, and
  // decodes from the key frame at 25.
  EXPECT_GE(v.packets, 40);
  EXPECT_GE(v.decodedFrames, 25);
  EXPECT_EQ(probed.decodeErrors, 0);
  for (size_t i = 1; i < v.pts.size(); ++i) EXPECT_EQ(v.pts[i] - v.pts[i - 1], 3600) << i;  // 40 ms
}
