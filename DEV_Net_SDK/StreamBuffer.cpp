/*
 * Cuts whole frames out of a locked LoopBuffer that the receive thread fills. Each call
 * resynchronises on a start code 00 00 01 T and returns 1 with a frame head and payload. It
 * returns 0 when the ring holds too little or when it drops bytes judged false. Stream class 1
 * uses chains of numbered blocks whose last block carries a trailer from which a frame head is
 * built. Every other class uses a frame head followed by its payload. The continuity state and the
 * last frame's fields carry over between calls, for logging only.
 */
#include "DEV_Net_SDK/StreamBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/SdkLog.h"

namespace devnet {
namespace {

// Ids only tell the logs of different buffers apart; they start at 1.
std::atomic<int> g_nextId{1};

constexpr uint32_t kDev61MaxFrameLen = 262144;
constexpr uint8_t kDev61MaxFrameRate = 30;
// A timestamp advance of this much or more, or any step backwards (which wraps as unsigned), is
// logged as discontinuous.
constexpr uint64_t kPtsStep = 1000001;

// Releases the ring's lock on every exit of a parser.
class RingLock {
 public:
  // Unlock and Relock let a copy run without the lock; the destructor unlocks only while the lock
  // is held.
  explicit RingLock(LoopBuffer& r) : r_(r) { r_.Lock(); }
  ~RingLock() {
    if (held_) r_.Unlock();
  }
  void Unlock() {
    r_.Unlock();
    held_ = false;
  }
  void Relock() {
    r_.Lock();
    held_ = true;
  }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

 private:
  LoopBuffer& r_;
  bool held_ = true;
};

}  // namespace

// Null when either the ring or the object cannot be allocated; if the object fails, the ring is
// freed with its unique_ptr.
std::unique_ptr<StreamBuffer> StreamBuffer::Create(int streamClass, uint32_t ringSize, ParserOptions options) {
  auto ring = LoopBuffer::Create(ringSize);
  if (!ring) return nullptr;
  auto* sb = new (std::nothrow) StreamBuffer(std::move(ring), streamClass, options);
  return std::unique_ptr<StreamBuffer>(sb);
}

StreamBuffer::StreamBuffer(std::unique_ptr<LoopBuffer> ring, int streamClass, ParserOptions options)
    : ring_(std::move(ring)), streamClass_(streamClass), options_(options), id_(g_nextId.fetch_add(1)) {}

int StreamBuffer::NextFrame(uint8_t* head, uint8_t* frame, uint32_t frameCapacity, uint32_t* frameLen) {
  if (streamClass_ == 1) return NextFrameBlocks(head, frame, frameCapacity, frameLen);
  return NextFrameHead(head, frame, frameCapacity, frameLen);
}

// With the ring locked: drops bytes up to the first 00 00 01 T (T a searched type). True when
// a head now starts the ring.
bool StreamBuffer::FindHead() {
  LoopBuffer& r = *ring_;
  const uint32_t len = r.Length();
  // Fewer than 4 bytes cannot hold a start code.
  if (len < 4) return false;
  LoopBuffer::Span spans[2];
  const int n = r.ReadSpans(spans);
  // Scan the held bytes as one sequence across the two spans.
  auto at = [&](uint32_t i) -> uint8_t {
    // Maps one index over the wrap: index spans[0].size is the first byte of the second span.
    return i < spans[0].size ? spans[0].data[i] : spans[1].data[i - spans[0].size];
  };
  (void)n;
  for (uint32_t p = 0; p + 3 < len; ++p) {
    if (p < spans[0].size) {
      // Fast skip to the next zero byte inside the first span.
      const void* z = std::memchr(spans[0].data + p, 0, spans[0].size - p);
      if (z == nullptr) {
        // No zero in the rest of the first span: the loop's increment moves p to the second span's
        // start.
        p = spans[0].size - 1;
        continue;
      }
      p = static_cast<uint32_t>(static_cast<const uint8_t*>(z) - spans[0].data);
      if (p + 3 >= len) break;
    } else if (at(p) != 0) {
      continue;
    }
    if (at(p + 1) == 0 && at(p + 2) == 1 && IsSearchedHeadType(at(p + 3))) {
      if (p > 0) {
        SdkLog(3, "BLoopBufData[%d]: findFrameHead jump pos=%d\n", id_, static_cast<int>(p));
        // Drops the bytes before the head so that the head starts the ring.
        r.Consume(p, false);
      }
      return true;
    }
  }
  SdkLog(3, "BLoopBufData[%d]: not FindFrameHead\n", id_);
  // Keeps the last 3 bytes, since a start code can straddle them and bytes still to come; for
  // example, 100 held bytes without a head drop 97.
  r.Consume(len - 3, false);
  return false;
}

void StreamBuffer::FalseHead(uint32_t frameLen) {
  SdkLog(2, "BLoopBufData[%d]: FrameHead.frameLen[%d] too big\n", id_, static_cast<int>(frameLen));
  // Drops only the 4 start-code bytes, so the next search starts just after the false head.
  ring_->Consume(4, false);
}

// Only logs, never drops. The first frame with a non-zero timestamp only records its values. Frame
// numbers wrap at 8 bits, so 255 followed by 0 is continuous. When exempt, two 0s in a row also
// pass.
void StreamBuffer::Continuity(const uint8_t* head, bool zeroPairExempt) {
  if (!IsContinuityHeadType(head[kHeadType])) return;
  const uint8_t num = head[kHeadFrameNum];
  const uint64_t pts = ReadLe64(head + kHeadTimeStamp);
  if (lastTimeStamp_ != 0) {
    if (static_cast<uint8_t>(lastFrameNum_ + 1) != num && !(zeroPairExempt && lastFrameNum_ == 0 && num == 0))
      SdkLog(3, "BLoopBufData[%d]: frameNum(%d.%d) discontinuous\n", id_, lastFrameNum_, num);
    if (pts != 0 && pts - lastTimeStamp_ >= kPtsStep)
      SdkLog(3, "BLoopBufData[%d]: pts(%llu.%d-%llu.%d) discontinuous\n", id_,
              static_cast<unsigned long long>(lastTimeStamp_), lastFrameNum_, static_cast<unsigned long long>(pts),
              num);
  }
  lastTimeStamp_ = pts;
  lastFrameNum_ = num;
}

int StreamBuffer::NextFrameHead(uint8_t* head, uint8_t* frame, uint32_t frameCapacity, uint32_t* frameLen) {
  LoopBuffer& r = *ring_;
  RingLock lock(r);
  if (r.Length() < kFrameHeadSize) return 0;
  if (!FindHead()) return 0;
  const uint32_t held = r.Length();
  if (held < kFrameHeadSize) return 0;
  uint8_t h[kFrameHeadSize];
  uint32_t n = kFrameHeadSize;
  if (!r.Peek(h, &n, 0, false) || n != kFrameHeadSize) {
    SdkLog(2, "BLoopBufData[%d]: PreRead fail\n", id_);
    return 0;
  }
  const uint32_t len = ReadLe32(h + kHeadFrameLen);
  if (options_.frameLimitOn && len > options_.frameLimit) {
    FalseHead(len);
    return 0;
  }
  // A frame the ring can never hold all at once would stall the stream: a false head.
  const uint64_t need = static_cast<uint64_t>(kFrameHeadSize) + len + (options_.waitNextHead ? kFrameHeadSize : 0);
  if (need > r.Capacity()) {
    FalseHead(len);
    return 0;
  }
  const uint64_t whole = static_cast<uint64_t>(kFrameHeadSize) + len;
  if (held < whole) {
    SdkLog(5, "BLoopBufData[%d]: [flag=%x, fnum=%d, flen=%d], last frame data not enough\n", id_, lastType_,
            lastNum_, static_cast<int>(lastLen_));
    return 0;
  }
  // The bytes right after the frame must start a searched head; otherwise only this head is
  // dropped and the search resumes inside its payload.
  if (options_.waitNextHead) {
    if (held < need) {
      SdkLog(5, "BLoopBufData[%d]: wait next frameHead\n", id_);
      return 0;
    }
    const uint32_t off = static_cast<uint32_t>(whole);
    if (!(r.At(off) == 0 && r.At(off + 1) == 0 && r.At(off + 2) == 1 && IsSearchedHeadType(r.At(off + 3)))) {
      r.Consume(kFrameHeadSize, false);
      return 0;
    }
  }
  // The head handed on carries the frame number in both places.
  h[kHeadFrameNumCopy] = h[kHeadFrameNum];
  Continuity(h, streamClass_ == 13);
  SdkLog(5, "BLoopBufData[%d]: find frame[flag=%x, fnum=%d, flen=%d, pts=%llu]\n", id_, h[kHeadType],
          h[kHeadFrameNum], static_cast<int>(len), static_cast<unsigned long long>(ReadLe64(h + kHeadTimeStamp)));
  lastType_ = h[kHeadType];
  lastNum_ = h[kHeadFrameNum];
  lastLen_ = len;
  // The head goes first, so the read position now points at the payload.
  r.Consume(kFrameHeadSize, false);
  // A payload larger than the caller's buffer is skipped whole, so that the next call starts after
  // it.
  if (len > frameCapacity) {
    SdkLog(2, "BLoopBufData[%d]: FrameHead.frameLen[%d] too big\n", id_, static_cast<int>(len));
    r.Consume(len, false);
    return 0;
  }
  if (len > 0) {
    // The frame's bytes stay held (so nothing overwrites them) while they are copied without the
    // ring's lock; the receive thread fills the free room meanwhile.
    const uint32_t at = r.ReadPosition();
    lock.Unlock();
    r.CopyHeld(frame, at, 0, len);
    lock.Relock();
    // Released only after the copy, so the receive thread could not overwrite the bytes during it.
    r.Consume(len, false);
  }
  std::memcpy(head, h, kFrameHeadSize);
  *frameLen = len;
  return 1;
}

int StreamBuffer::NextFrameBlocks(uint8_t* head, uint8_t* frame, uint32_t frameCapacity, uint32_t* frameLen) {
  LoopBuffer& r = *ring_;
  RingLock lock(r);
  constexpr uint32_t kLastExtra = kBlockHeaderSize + kBlockTrailerSize;  // 40
  if (r.Length() < kLastExtra) return 0;
  if (!FindHead()) return 0;
  const uint32_t held = r.Length();
  // Needs more than 24 bytes before the first block header is read.
  if (held <= 24) return 0;
  uint8_t first[kBlockHeaderSize];
  uint32_t n = kBlockHeaderSize;
  if (!r.Peek(first, &n, 0, false) || n != kBlockHeaderSize) {
    SdkLog(2, "BLoopBufData[%d]: PreRead fail\n", id_);
    return 0;
  }
  const uint8_t fnum = first[5];
  // A chain must start at block number 0. A stray last block loses only its header; any other
  // stray block loses its header and length, cut to the bytes held.
  if (first[6] != 0) {
    SdkLog(3, "BLoopBufData[%d]: not find first block(fnum=%d, bnum=%d)\n", id_, fnum, first[6]);
    if (first[7] & 0x02) {
      SdkLog(3, "BLoopBufData[%d]: not find first block(fnum=%d, bnum=%d), only jump block\n", id_, fnum,
              first[6]);
      r.Consume(kBlockHeaderSize, false);
    } else {
      r.Consume(static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(kBlockHeaderSize) + ReadLe32(first + 8), held)),
                false);
    }
    return 0;
  }
  SdkLog(5, "BLoopBufData[%d]: find first block(flag=%x, fnum=%d, bnum=%d, blen=%d)\n", id_, first[3], fnum,
          first[6], static_cast<int>(ReadLe32(first + 8)));
  const uint64_t cap = r.Capacity();
  uint64_t cur = 0;
  uint8_t hdr[kBlockHeaderSize];
  std::memcpy(hdr, first, sizeof hdr);
  // Walks the blocks until the one with bit 0x02 of byte 7, which marks the last block; cur is the
  // current header's offset.
  while (!(hdr[7] & 0x02)) {
    const uint32_t blen = ReadLe32(hdr + 8);
    const uint64_t next = cur + kBlockHeaderSize + blen;
    // A chain that can never fit the ring would stall the stream: the first head was false.
    if (next + kLastExtra > cap) {
      FalseHead(blen);
      return 0;
    }
    // The next header is not fully held yet: wait for more bytes without dropping anything.
    if (cur + blen + 24 >= held) {
      SdkLog(5, "BLoopBufData[%d]: current block[flag=%x, fnum=%d, bnum=%d, blen=%d], data not enough\n", id_,
              hdr[3], hdr[5], hdr[6], static_cast<int>(blen));
      return 0;
    }
    uint8_t nb[kBlockHeaderSize];
    n = kBlockHeaderSize;
    r.Peek(nb, &n, static_cast<uint32_t>(next), false);
    // The next block must repeat the first 4 bytes and the frame number, and carry a block number
    // one higher (wrapping at 8 bits); otherwise everything up to that header is dropped.
    const bool valid = std::memcmp(nb, first, 4) == 0 && nb[5] == fnum && nb[6] == static_cast<uint8_t>(hdr[6] + 1);
    if (!valid) {
      SdkLog(3, "BLoopBufData[%d]: next block[%x.%x.%x.%x-%x, fnum=%d.%d, bnum=%d.%d] is invaild\n", id_, nb[0],
              nb[1], nb[2], nb[3], first[3], nb[5], fnum, nb[6], static_cast<uint8_t>(hdr[6] + 1));
      r.Consume(static_cast<uint32_t>(next), false);
      return 0;
    }
    SdkLog(5, "BLoopBufData[%d]: find next block[flag=%x, fnum=%d, bnum=%d, blen=%d]\n", id_, nb[3], nb[5],
            nb[6], static_cast<int>(ReadLe32(nb + 8)));
    cur = next;
    std::memcpy(hdr, nb, sizeof hdr);
  }
  const uint64_t q = cur;
  const uint32_t lastLen = ReadLe32(hdr + 8);
  // In the last block the trailer sits between its header and its data, so the frame ends
  // kLastExtra plus its length after q.
  const uint64_t end = q + kLastExtra + lastLen;
  if (end > cap) {
    FalseHead(lastLen);
    return 0;
  }
  if (end > held) {
    SdkLog(5, "BLoopBufData[%d]: [flag=%x, fnum=%d, bnum=%d, blen=%d], last block data not enough\n", id_, hdr[3],
            hdr[5], hdr[6], static_cast<int>(lastLen));
    return 0;
  }
  uint8_t t[kBlockTrailerSize];
  n = kBlockTrailerSize;
  r.Peek(t, &n, static_cast<uint32_t>(q + kBlockHeaderSize), false);

  // The frame head is built from the first block's start code and bytes 4 and 5, plus the trailer:
  // bytes 0-7 timestamp, 8-11, 12-15 and 16-19 into the head, 20-23 frame length, 24 rate, 25
  // audio format, 26 flags.
  uint8_t h[kFrameHeadSize] = {};
  std::memcpy(h, first, 4);
  h[5] = first[4];
  h[kHeadFrameNum] = fnum;
  h[kHeadFrameNumCopy] = fnum;
  std::memcpy(h + kHeadTimeStamp, t, 8);
  h[6] = t[8];
  h[7] = t[9];
  h[8] = t[10];
  h[kHeadAttribute] = t[11];
  // The two 16-bit trailer halves are joined with the first one high.
  WriteLe32(h + kHeadVideoSize, (static_cast<uint32_t>(ReadLe16(t + 12)) << 16) | ReadLe16(t + 14));
  std::memcpy(h + 12, t + 16, 4);
  const uint32_t trailerLen = ReadLe32(t + 20);
  h[kHeadFrameRate] = t[24];
  h[kHeadAudioFormat] = t[25];
  // Bit 0x10 of the flags sets the word at 20 to 16, bit 0x01 sets the word at 28 to 1.
  WriteLe32(h + 20, (t[26] & 0x10) ? 16u : 0u);
  WriteLe32(h + 28, t[26] & 0x01);
  const uint64_t pts = ReadLe64(t);

  if (t[11] != 0)
    SdkLog(3, "BLoopBufData[%d]: [flag=%x, fnum=%d, flen=%d, fpts=%llu] restart\n", id_, h[kHeadType], fnum,
            static_cast<int>(trailerLen), static_cast<unsigned long long>(pts));
  Continuity(h, false);
  // A frame above these limits is dropped up to the last block's trailer, and FindHead skips the
  // remaining bytes on the next call.
  if (trailerLen > kDev61MaxFrameLen || t[24] > kDev61MaxFrameRate) {
    SdkLog(2, "BLoopBufData[%d]: frame error[flag=%x, fnum=%d, flen=%d, rate=%d, pts=%llu]\n", id_, h[kHeadType],
            fnum, static_cast<int>(trailerLen), t[24], static_cast<unsigned long long>(pts));
    r.Consume(static_cast<uint32_t>(q + kBlockHeaderSize), false);
    return 0;
  }
  SdkLog(5, "BLoopBufData[%d]: find frame[flag=%x, fnum=%d, flen=%d, pts=%llu]\n", id_, h[kHeadType], fnum,
          static_cast<int>(trailerLen), static_cast<unsigned long long>(pts));

  // Concatenate the blocks' data, bounded by the caller's buffer.
  uint64_t off = 0;
  uint64_t copied = 0;
  bool fits = true;
  for (;;) {
    uint8_t bh[kBlockHeaderSize];
    n = kBlockHeaderSize;
    r.Peek(bh, &n, static_cast<uint32_t>(off), false);
    const uint32_t blen = ReadLe32(bh + 8);
    const bool last = off == q;
    const uint64_t data = off + (last ? kLastExtra : kBlockHeaderSize);
    // When the data would overflow the caller's buffer, copying stops, but the whole chain is
    // still consumed below.
    if (copied + blen > frameCapacity) {
      fits = false;
      break;
    }
    n = blen;
    if (blen > 0) r.Peek(frame + copied, &n, static_cast<uint32_t>(data), false);
    copied += blen;
    if (last) break;
    off = data + blen;
  }
  r.Consume(static_cast<uint32_t>(end), false);
  if (!fits) {
    SdkLog(2, "BLoopBufData[%d]: FrameHead.frameLen[%d] too big\n", id_, static_cast<int>(trailerLen));
    return 0;
  }
  // Hand on no more than was copied: a trailer claiming more would expose stale bytes.
  const uint32_t outLen = static_cast<uint32_t>(std::min<uint64_t>(trailerLen, copied));
  WriteLe32(h + kHeadFrameLen, outLen);
  lastType_ = h[kHeadType];
  lastNum_ = fnum;
  lastLen_ = outLen;
  std::memcpy(head, h, kFrameHeadSize);
  *frameLen = outLen;
  return 1;
}

}  // namespace devnet
