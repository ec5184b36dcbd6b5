#pragma once
// Shared driver of the frame-parser fuzz targets: the input is cut into chunks (sizes taken from
// the input itself) and written into a small ring the way the receive thread does, draining the
// parser after each chunk. Any delivered frame must fit the caller's buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/FrameInfo.h"
#include "DEV_Net_SDK/StreamBuffer.h"

// Writes the input into the ring in chunks of 1 to maxChunk bytes (sizes from a fixed sequence),
// the way the receive thread does, and calls drain() after each. A full ring that drain() cannot
// shrink would stall the stream for good.
template <class Drain>
void FeedInChunks(devnet::LoopBuffer& ring, const uint8_t* data, size_t size, unsigned maxChunk, Drain drain) {
  size_t pos = 0;
  unsigned seed = 1;
  while (pos < size) {
    seed = seed * 1103515245u + 12345u;
    size_t chunk = 1 + (seed >> 16) % maxChunk;
    if (chunk > size - pos) chunk = size - pos;
    devnet::LoopBuffer::Span s[2];
    const int k = ring.WriteSpans(s);
    size_t done = 0;
    for (int i = 0; i < k && done < chunk; ++i) {
      const size_t m = s[i].size < chunk - done ? s[i].size : chunk - done;
      std::memcpy(s[i].data, data + pos + done, m);
      done += m;
    }
    ring.Commit(static_cast<uint32_t>(done));
    pos += done;
    drain();
    if (done == 0 && ring.Length() == ring.Capacity()) abort();
  }
}

inline void FuzzParser(int streamClass, const uint8_t* data, size_t size) {
  if (size < 2) return;
  devnet::ParserOptions o;
  o.frameLimitOn = data[0] & 1;
  o.frameLimit = 700;
  o.waitNextHead = data[0] & 2;
  const uint32_t ring = 256 + (data[1] & 0x0F) * 256;
  const uint32_t frameCap = 128 + (data[0] >> 2) * 16;
  auto sb = devnet::StreamBuffer::Create(streamClass, ring, o);
  if (!sb) abort();
  std::vector<uint8_t> frame(frameCap);
  FeedInChunks(sb->Ring(), data + 2, size - 2, 97, [&] {
    for (int guard = 0; guard < 100000; ++guard) {
      const uint32_t before = sb->Ring().Length();
      uint8_t head[devnet::kFrameHeadSize];
      uint32_t len = 0;
      const int got = sb->NextFrame(head, frame.data(), frameCap, &len);
      if (got == 1) {
        if (len > frameCap || head[0] != 0 || head[1] != 0 || head[2] != 1) abort();
        devnet::FrameInfo info;
        devnet::BuildFrameInfo(head, streamClass, &info);
        continue;
      }
      if (sb->Ring().Length() == before) break;
    }
  });
}
