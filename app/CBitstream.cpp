#include "app/CBitstream.h"

#include <cstdio>

namespace skyhop {

void CBitstream::init(const uint8_t* buffer, uint32_t bitLength) {
  m_chDecBuffer = buffer;
  m_chDecBufferSize = buffer ? bitLength : 0;
  m_uNumOfBitsInBuffer = 0;
  m_chDecData = 0;
  m_bBookmarkOn = false;
}

uint32_t CBitstream::GetBits(uint32_t n) {
  if (n > 32) throw BITSTREAM_TOO_MANY_BITS;
  if (n == 0) return 0;
  if (n > bits_remain()) throw BITSTREAM_PAST_END;
  uint64_t value = 0;
  uint32_t need = n;
  // Bits of the current byte first.
  if (m_uNumOfBitsInBuffer > 0) {
    uint32_t take = need < m_uNumOfBitsInBuffer ? need : m_uNumOfBitsInBuffer;
    uint32_t shift = m_uNumOfBitsInBuffer - take;
    value = (m_chDecData >> shift) & ((1u << take) - 1);
    m_uNumOfBitsInBuffer -= take;
    need -= take;
  }
  // Then whole bytes.
  while (need >= 8) {
    value = (value << 8) | *m_chDecBuffer++;
    m_chDecBufferSize -= 8;
    need -= 8;
  }
  // Then the high bits of one more byte, which becomes the current byte.
  if (need > 0) {
    uint32_t avail = m_chDecBufferSize < 8 ? m_chDecBufferSize : 8;
    m_chDecData = *m_chDecBuffer++;
    m_chDecBufferSize -= avail;
    m_uNumOfBitsInBuffer = avail;
    value = (value << need) | ((m_chDecData >> (8 - need)) & ((1u << need) - 1));
    m_uNumOfBitsInBuffer -= need;
    // The bits of a partial last byte sit at its top: keep the current byte's unread bits aligned
    // with m_uNumOfBitsInBuffer by shifting out what a partial byte lacks.
    if (avail < 8) m_chDecData = uint8_t(m_chDecData >> (8 - avail));
  }
  if (m_verbose) std::printf("bits %d value %x\n", int(n), unsigned(value));
  return uint32_t(value);
}

uint32_t CBitstream::PeekBits(uint32_t n) {
  bookmark(1);
  uint32_t v;
  try {
    v = GetBits(n);
  } catch (...) {
    bookmark(0);
    throw;
  }
  bookmark(0);
  return v;
}

void CBitstream::bookmark(int on) {
  if (m_verbose) std::printf("bookmark\n");
  if (on) {
    m_bBookmarkOn = true;
    m_uNumOfBitsInBuffer_bookmark = m_uNumOfBitsInBuffer;
    m_chDecBuffer_bookmark = m_chDecBuffer;
    m_chDecBufferSize_bookmark = m_chDecBufferSize;
    m_chDecData_bookmark = m_chDecData;
  } else if (m_bBookmarkOn) {
    m_uNumOfBitsInBuffer = m_uNumOfBitsInBuffer_bookmark;
    m_chDecBuffer = m_chDecBuffer_bookmark;
    m_chDecBufferSize = m_chDecBufferSize_bookmark;
    m_chDecData = m_chDecData_bookmark;
    m_bBookmarkOn = false;
  }
}

}  // namespace skyhop
