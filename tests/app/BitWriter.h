#pragma once
#include <cstdint>
#include <vector>

namespace skyhop_test {

// Builds H.264 syntax for parser tests: plain bits, Exp-Golomb codes, and a finished NAL unit
// with start code, trailing bits and emulation prevention.
class BitWriter {
 public:
  BitWriter& bits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) bit((value >> i) & 1);
    return *this;
  }
  BitWriter& bit(uint32_t b) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
    ++used_;
    return *this;
  }
  BitWriter& ue(uint32_t v) {
    uint64_t x = uint64_t(v) + 1;
    int n = 0;
    while ((x >> n) > 1) ++n;
    bits(0, n);
    for (int i = n; i >= 0; --i) bit(uint32_t((x >> i) & 1));
    return *this;
  }
  BitWriter& se(int32_t v) { return ue(v > 0 ? uint32_t(2 * int64_t(v) - 1) : uint32_t(-2 * int64_t(v))); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint32_t bitCount() const { return used_; }

  // 00 00 00 01, the header byte, the escaped payload with rbsp trailing bits.
  std::vector<uint8_t> nal(uint8_t header, bool trailing = true) const {
    BitWriter w = *this;
    if (trailing) {
      w.bit(1);
      while (w.used_ % 8) w.bit(0);
    }
    std::vector<uint8_t> out = {0, 0, 0, 1, header};
    int zeros = 0;
    for (uint8_t b : w.bytes_) {
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t used_ = 0;
};

}  // namespace skyhop_test
