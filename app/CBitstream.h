#pragma once
#include <cstdint>

namespace skyhop {

// Errors of the bit reader; thrown by CBitstream and caught inside the H.264 parsers only.
enum BitstreamErr_t : int {
  BITSTREAM_TOO_MANY_BITS = 0,  // more than 32 bits requested at once
  BITSTREAM_PAST_END = 1,       // read past the end of the buffer
};

// Most-significant-bit-first reader over a caller's buffer, with one bookmark. Every read is
// bounded by the length given to init; a read past it throws BITSTREAM_PAST_END.
class CBitstream {
 public:
  CBitstream() = default;
  CBitstream(const uint8_t* buffer, uint32_t bitLength) { init(buffer, bitLength); }

  // Resets the position to the first bit. A negative length counts as 0.
  void init(const uint8_t* buffer, uint32_t bitLength);
  void init(const uint8_t* buffer, int bitLength) { init(buffer, bitLength < 0 ? 0u : uint32_t(bitLength)); }

  // The next n bits (0..32), first bit most significant; 0 for n = 0.
  uint32_t GetBits(uint32_t n);
  uint32_t PeekBits(uint32_t n);
  uint32_t bits_remain() const { return m_uNumOfBitsInBuffer + m_chDecBufferSize; }
  // 1 saves the position, 0 returns to the saved one.
  void bookmark(int on);
  void set_verbose(bool verbose) { m_verbose = verbose; }

 private:
  uint32_t m_uNumOfBitsInBuffer = 0;  // bits left in the current byte
  const uint8_t* m_chDecBuffer = nullptr;
  uint8_t m_chDecData = 0;
  uint8_t m_chDecData_bookmark = 0;
  uint32_t m_chDecBufferSize = 0;  // bits not yet loaded into the current byte
  bool m_bBookmarkOn = false;
  uint32_t m_uNumOfBitsInBuffer_bookmark = 0;
  const uint8_t* m_chDecBuffer_bookmark = nullptr;
  uint32_t m_chDecBufferSize_bookmark = 0;
  bool m_verbose = false;
};

}  // namespace skyhop
