/*
 * Packs a stream's video and audio frames into MPEG-TS packets, with PAT, PMT and PCR packets
 * mixed in. Mux sizes output_, turns the frame head's microsecond time stamp into a clock value,
 * adds the tables and PCR on a frame-count schedule, and builds a PES header that carries the head
 * as a private record. AppendPes then spreads the header and the data over packets. Each call
 * overwrites output_, so the returned bytes hold only until the next Mux. The clock origin is
 * shared by every muxer in the process.
 */
#include "DEV_Net_SDK/TsMuxer.h"

#include <array>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/SdkLog.h"

namespace devnet {
namespace {

constexpr uint64_t kMask33 = (uint64_t{1} << 33) - 1;
constexpr uint32_t kPtsOffset = 33600;  // 373 ms
constexpr uint32_t kDtsOffset = 30000;  // 333 ms
constexpr uint32_t kTablePackets = 3;   // PCR, PAT, PMT

// Process-wide clock origin: the value of the first computation.
std::atomic<bool> g_originSet{false};
std::atomic<int64_t> g_origin{0};

// Built once on first use: entry i is the MSB-first CRC of byte i under the polynomial shown.
const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A PTS or DTS in the five-byte form with its four-bit prefix.
void PutTimestamp(uint8_t* p, uint8_t prefix, uint64_t v) {
  // The 33-bit value is split into 3, 15 and 15 bits, each group followed by a marker bit of 1.
  p[0] = static_cast<uint8_t>((prefix << 4) | (((v >> 30) & 0x07) << 1) | 1);
  p[1] = static_cast<uint8_t>(v >> 22);
  p[2] = static_cast<uint8_t>((((v >> 15) & 0x7F) << 1) | 1);
  p[3] = static_cast<uint8_t>(v >> 7);
  p[4] = static_cast<uint8_t>(((v & 0x7F) << 1) | 1);
}

// The head with its multi-byte fields big-endian and the frame length replaced.
void BuildPrivateRecord(const uint8_t* head, uint32_t length, uint8_t* out) {
  std::memcpy(out, head, TsMuxer::kPrivateSize);
  // The 32-bit fields at 12 to 28 are turned from little- to big-endian, except the one at
  // kHeadFrameLen, which gets the length passed in. The 64-bit time stamp is written at 32, high
  // word first.
  for (int at : {12, 16, 20, 24, 28}) PutBe32(out + at, at == kHeadFrameLen ? length : ReadLe32(head + at));
  const uint64_t ts = ReadLe64(head + kHeadTimeStamp);
  PutBe32(out + 32, static_cast<uint32_t>(ts >> 32));
  PutBe32(out + 36, static_cast<uint32_t>(ts));
}

// The PES header of a frame; its length.
uint32_t BuildPesHeader(uint8_t streamId, uint64_t pts, uint64_t dts, const uint8_t* priv, uint8_t* h) {
  h[0] = 0x00;
  h[1] = 0x00;
  h[2] = 0x01;
  h[3] = streamId;
  h[4] = 0x00;  // unbounded
  h[5] = 0x00;
  h[6] = 0x84;
  // Without a private record the header is 9 bytes when pts is 0, else 19 with PTS and DTS. With a
  // record, the header-data length also counts 2 extension bytes and the record, e.g. 19 + 2 +
  // kPrivateSize bytes in all.
  if (priv == nullptr) {
    if (pts == 0) {
      h[7] = 0x00;
      h[8] = 0x00;
      return 9;
    }
    h[7] = 0xC0;
    h[8] = 10;
    PutTimestamp(h + 9, 0x3, pts);
    PutTimestamp(h + 14, 0x1, dts);
    return 19;
  }
  uint32_t n = 9;
  if (pts == 0) {
    h[7] = 0x01;
    h[8] = static_cast<uint8_t>(TsMuxer::kPrivateSize + 2);
  } else {
    h[7] = 0xC1;
    h[8] = static_cast<uint8_t>(TsMuxer::kPrivateSize + 12);
    PutTimestamp(h + 9, 0x3, pts);
    PutTimestamp(h + 14, 0x1, dts);
    n = 19;
  }
  h[n++] = 0x01;  // PES extension flag 2
  h[n++] = static_cast<uint8_t>(0x80 | TsMuxer::kPrivateSize);
  std::memcpy(h + n, priv, TsMuxer::kPrivateSize);
  return n + TsMuxer::kPrivateSize;
}

// An adaptation field of s bytes (length byte s - 1, then flags 0 and stuffing); its end.
uint8_t* PutStuffing(uint8_t* p, uint32_t s) {
  // s must be at least 1. One byte is just the length 0; two or more add a flags byte and 0xFF
  // stuffing, e.g. s = 4 gives 03 00 FF FF.
  p[0] = static_cast<uint8_t>(s - 1);
  if (s >= 2) {
    p[1] = 0x00;
    std::memset(p + 2, 0xFF, s - 2);
  }
  return p + s;
}

}  // namespace

uint32_t Crc32Mpeg2(const uint8_t* data, uint32_t length) {
  const auto& t = CrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < length; ++i) crc = (crc << 8) ^ t[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

int64_t TsClockValue(uint64_t timeStampUs) {
  // Microseconds become milliseconds, which are halved and scaled by 90: 1,000,000 us gives 1000
  // ms and v = 45000, half the 90 kHz count. 1001 ms gives the same value.
  const int64_t t = static_cast<int64_t>(timeStampUs / 1000);
  const int64_t v = 90 * (t / 2);
  // The first call in the process stores its value as the origin and returns 0. Later calls return
  // their offset from it, which is negative for earlier time stamps.
  if (!g_originSet.load(std::memory_order_acquire)) {
    bool expected = false;
    if (g_originSet.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
      g_origin.store(v, std::memory_order_release);
      return 0;
    }
  }
  return v - g_origin.load(std::memory_order_acquire);
}

std::unique_ptr<TsMuxer> TsMuxer::Create() { return std::unique_ptr<TsMuxer>(new (std::nothrow) TsMuxer()); }

TsMuxer::TsMuxer() : streams_{{kVideoPid, 0xE0}, {kAudioPid, 0xC0}, {0, 0xBD}} {}

uint8_t* TsMuxer::AppendPacket() {
  uint8_t* p = output_.data() + outLength_;
  outLength_ += kPacketSize;
  std::memset(p, 0xFF, kPacketSize);
  p[0] = 0x47;
  return p;
}

void TsMuxer::AppendPat() {
  uint8_t* p = AppendPacket();
  p[1] = 0x40;
  p[2] = 0x00;
  p[3] = static_cast<uint8_t>(0x10 | (patCounter_++ & 0x0F));
  p[4] = 0x00;
  uint8_t* s = p + 5;
  const uint8_t section[12] = {0x00, 0xB0, 0x0D, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x00, 0x01,
                               static_cast<uint8_t>(0xE0 | (kPmtPid >> 8)), static_cast<uint8_t>(kPmtPid & 0xFF)};
  std::memcpy(s, section, sizeof section);
  PutBe32(s + 12, Crc32Mpeg2(s, 12));
}

void TsMuxer::AppendPmt() {
  static const uint8_t kStreamTypes[3] = {0x1B, 0x0F, 0x88};
  uint8_t* p = AppendPacket();
  p[1] = static_cast<uint8_t>(0x40 | (kPmtPid >> 8));
  p[2] = static_cast<uint8_t>(kPmtPid & 0xFF);
  p[3] = static_cast<uint8_t>(0x10 | (pmtCounter_++ & 0x0F));
  p[4] = 0x00;
  uint8_t* s = p + 5;
  int entries = 0;
  // Only streams with a non-zero PID are listed: two entries of 5 bytes give a section length of
  // 23.
  for (const Stream& st : streams_) entries += st.pid != 0;
  const int length = 13 + 5 * entries;
  uint32_t n = 0;
  s[n++] = 0x02;
  s[n++] = static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F));
  s[n++] = static_cast<uint8_t>(length & 0xFF);
  s[n++] = 0x00;
  s[n++] = 0x01;
  s[n++] = 0xC1;
  s[n++] = 0x00;
  s[n++] = 0x00;
  s[n++] = static_cast<uint8_t>(0xE0 | (kPcrPid >> 8));
  s[n++] = static_cast<uint8_t>(kPcrPid & 0xFF);
  s[n++] = 0xF0;
  s[n++] = 0x00;
  for (int i = 0; i < 3; ++i) {
    if (streams_[i].pid == 0) continue;
    s[n++] = kStreamTypes[i];
    s[n++] = static_cast<uint8_t>(0xE0 | (streams_[i].pid >> 8));
    s[n++] = static_cast<uint8_t>(streams_[i].pid & 0xFF);
    s[n++] = 0xF0;
    s[n++] = 0x00;
  }
  PutBe32(s + n, Crc32Mpeg2(s, n));
}

void TsMuxer::AppendPcr(uint32_t clock) {
  uint8_t* p = AppendPacket();
  p[1] = static_cast<uint8_t>(0x40 | (kPcrPid >> 8));
  p[2] = static_cast<uint8_t>(kPcrPid & 0xFF);
  // A packet without payload does not advance the counter: it repeats the last video packet's.
  p[3] = static_cast<uint8_t>(0x20 | ((streams_[0].counter - 1) & 0x0F));
  // The adaptation field fills the packet and sets only the PCR flag. The 32-bit clock is the top
  // of the 33-bit base; its low bit and extension are 0.
  p[4] = 183;
  p[5] = 0x10;
  PutBe32(p + 6, clock);
  p[10] = 0x7E;
  p[11] = 0x00;
}

void TsMuxer::AppendPes(Stream& s, const uint8_t* header, uint32_t headerLength, const uint8_t* data,
                        uint32_t length) {
  const uint64_t total = uint64_t{headerLength} + length;
  // Each packet carries 184 payload bytes: a 40-byte header plus 1000 data bytes makes 1040 bytes
  // and 6 packets.
  const uint32_t packets = static_cast<uint32_t>((total + 183) / 184);
  // Too little room drops the frame with only a trace line; Mux still returns 1 with the tables
  // and PCR it has already appended.
  if (outLength_ + uint64_t{packets} * kPacketSize > output_.size()) {
    SdkLog(kLogTrace, "error parameter, %p %p %d %d!\n", static_cast<void*>(output_.data()),
           static_cast<const void*>(data), static_cast<int>(output_.size() - outLength_),
           static_cast<int>(packets * kPacketSize));
    return;
  }
  uint32_t headerLeft = headerLength;
  uint32_t dataLeft = length;
  for (uint32_t i = 0; i < packets; ++i) {
    uint8_t* p = AppendPacket();
    p[1] = static_cast<uint8_t>((i == 0 ? 0x40 : 0x00) | ((s.pid >> 8) & 0x1F));
    p[2] = static_cast<uint8_t>(s.pid & 0xFF);
    const uint32_t left = headerLeft + dataLeft;
    uint8_t* q = p + 4;
    // The last packet gets an adaptation field that pads it, so the payload ends exactly at the
    // packet end; 40 bytes left give a 144-byte field.
    if (left < 184) {
      p[3] = static_cast<uint8_t>(0x30 | s.counter);
      q = PutStuffing(q, 184 - left);
    } else {
      p[3] = static_cast<uint8_t>(0x10 | s.counter);
    }
    s.counter = static_cast<uint8_t>((s.counter + 1) & 0x0F);
    uint32_t room = static_cast<uint32_t>(p + kPacketSize - q);
    const uint32_t h = std::min(room, headerLeft);
    std::memcpy(q, header + (headerLength - headerLeft), h);
    headerLeft -= h;
    q += h;
    room -= h;
    const uint32_t d = std::min(room, dataLeft);
    if (d > 0) std::memcpy(q, data + (length - dataLeft), d);
    dataLeft -= d;
  }
}

int TsMuxer::Mux(int stream, const uint8_t* head, const uint8_t* data, uint32_t length, const uint8_t** out,
                 uint32_t* outLen) {
  if (out != nullptr) *out = nullptr;
  if (outLen != nullptr) *outLen = 0;
  // Stream 2 has no PID: only video and audio are muxed.
  if ((stream != 0 && stream != 1) || out == nullptr || outLen == nullptr || length > kMaxFrame ||
      (data == nullptr && length > 0))
    return 0;
  timeMs_ = head != nullptr ? static_cast<int64_t>(ReadLe64(head + kHeadTimeStamp) / 1000) : timeMs_;
  uint8_t priv[kPrivateSize];
  if (head != nullptr) BuildPrivateRecord(head, length, priv);
  outLength_ = 0;
  // Reserves (length + 333) / 184 packets for the PES, e.g. 7 for 1000 bytes, plus three for PCR,
  // PAT and PMT.
  const uint64_t pesSize = (uint64_t{length} + 333) / 184 * kPacketSize;
  const uint64_t need = pesSize + kTablePackets * kPacketSize;
  // The buffer only grows; a failed allocation returns 0 before any packet is written.
  if (output_.size() < need) {
    std::vector<uint8_t> bigger;
    try {
      bigger.resize(need);
    } catch (const std::bad_alloc&) {
      return 0;  // the old buffer stays, the muxer stays usable
    }
    output_.swap(bigger);
  }
  Stream& s = streams_[stream];
  const int64_t v = head != nullptr ? TsClockValue(ReadLe64(head + kHeadTimeStamp)) : 0;
  // A PCR goes before every fifth frame of the stream whose PID is kPcrPid, starting with its
  // first frame.
  if (s.pid == kPcrPid && frameCounts_[stream] % 5 == 0) AppendPcr(static_cast<uint32_t>(v));
  ++frameCounts_[stream];
  // PAT and PMT follow every tenth video frame. Audio frames carry them every tenth frame only
  // while no video frame has been muxed.
  const bool tables = stream == 0 ? frameCounts_[0] % 10 == 0 : frameCounts_[1] % 10 == 0 && frameCounts_[0] == 0;
  if (tables) {
    AppendPat();
    AppendPmt();
  }
  // PTS and DTS are 2v plus a fixed offset, wrapped to 33 bits: v = 45000 gives PTS 123600 and DTS
  // 120000.
  s.pts = (static_cast<uint64_t>(2 * v) + kPtsOffset) & kMask33;
  s.dts = (static_cast<uint64_t>(2 * v) + kDtsOffset) & kMask33;
  uint8_t header[9 + 12 + 2 + kPrivateSize];
  const uint32_t headerLength = BuildPesHeader(s.streamId, s.pts, s.dts, head != nullptr ? priv : nullptr, header);
  AppendPes(s, header, headerLength, data, length);
  *out = output_.data();
  *outLen = outLength_;
  return 1;
}

}  // namespace devnet
