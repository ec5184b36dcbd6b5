/*
 * Finds the first sequence parameter set (NAL type 7) in an Annex-B stream, strips its
 * emulation-prevention bytes and reads its fields in order, skipping all but those the picture
 * size needs. Any read past the payload's end marks the reader bad, and the size is then refused.
 */
#include "tools/modsim/SequenceHeader.h"

#include <cstddef>
#include <cstdint>

namespace modsim {

namespace {

// Exp-Golomb reads over the parameter set's payload, emulation-prevention bytes removed. A read
// past the end sets `bad` and yields 0.
class BitReader {
 public:
  explicit BitReader(Bytes rbsp) : b_(std::move(rbsp)) {}
  bool bad() const { return bad_; }
  uint32_t bit() {
    if (pos_ >= b_.size() * 8) {
      bad_ = true;
      return 0;
    }
    const uint32_t v = (b_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
    ++pos_;
    return v;
  }
  uint32_t bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 1 | bit();
    return v;
  }
  // Counts leading zeros, then reads that many bits: 00111 has two zeros, giving 3 + 3 = 6. More
  // than 31 zeros would overflow 32 bits, so they mark the reader bad.
  uint32_t ue() {
    int zeros = 0;
    while (!bad_ && bit() == 0)
      if (++zeros > 31) bad_ = true;
    if (bad_) return 0;
    return (1u << zeros) - 1 + bits(zeros);
  }
  int32_t se() {
    // Odd codes map to positive values and even codes to negative: 1 → 1, 2 → −1, 3 → 2, 4 → −2.
    const uint32_t k = ue();
    return k & 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  Bytes b_;
  size_t pos_ = 0;
  bool bad_ = false;
};

// The unit's payload after its header byte, without emulation-prevention bytes.
Bytes rbspOf(const Bytes& s, size_t from, size_t to) {
  Bytes out;
  int zeros = 0;
  for (size_t i = from; i < to; ++i) {
    // After two zeros, a 03 byte only guards against a false start code, so it is dropped and the
    // zero count restarts.
    if (zeros >= 2 && s[i] == 3) {
      zeros = 0;
      continue;
    }
    zeros = s[i] == 0 ? zeros + 1 : 0;
    out.push_back(s[i]);
  }
  return out;
}

void skipScalingList(BitReader& r, int size) {
  int last = 8, next = 8;
  for (int j = 0; j < size && !r.bad(); ++j) {
    // The deltas are read only to move past the list; once next reaches 0, no further delta is
    // coded.
    if (next != 0) next = (last + r.se() + 256) % 256;
    last = next == 0 ? last : next;
  }
}

bool parseSps(BitReader& r, int* width, int* height) {
  const uint32_t profile = r.bits(8);
  r.bits(16);  // constraint flags, level
  r.ue();      // seq_parameter_set_id
  uint32_t chroma = 1;
  // Only these profiles carry chroma format, bit depths and scaling matrices; all others imply
  // chroma format 1.
  if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
      profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
      profile == 135) {
    chroma = r.ue();
    if (chroma == 3) r.bit();  // separate_colour_plane_flag
    r.ue();                    // bit depths
    r.ue();
    r.bit();  // qpprime_y_zero_transform_bypass_flag
    if (r.bit()) {
      for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
        if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
    }
  }
  r.ue();  // log2_max_frame_num_minus4
  const uint32_t pocType = r.ue();
  if (pocType == 0) {
    r.ue();
  } else if (pocType == 1) {
    r.bit();
    r.se();
    r.se();
    const uint32_t cycle = r.ue();
    if (cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) r.se();
  }
  r.ue();   // max_num_ref_frames
  r.bit();  // gaps_in_frame_num_value_allowed_flag
  const uint32_t widthMbs = r.ue() + 1, heightUnits = r.ue() + 1;
  const uint32_t frameMbsOnly = r.bit();
  if (!frameMbsOnly) r.bit();  // mb_adaptive_frame_field_flag
  r.bit();                     // direct_8x8_inference_flag
  uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (r.bit()) {
    cropLeft = r.ue();
    cropRight = r.ue();
    cropTop = r.ue();
    cropBottom = r.ue();
  }
  if (r.bad() || widthMbs > 1024 || heightUnits > 1024) return false;
  const uint32_t cropX = chroma == 1 || chroma == 2 ? 2 : 1;
  // Cropping counts in chroma samples, doubled vertically when frames may be coded as field pairs.
  const uint32_t cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
  // For 1080p: 120 macroblocks wide, 68 units high, frame-only, chroma 1, crop bottom 4, so w =
  // 120·16 = 1920 and h = 68·16 − 2·4 = 1080.
  const int64_t w = static_cast<int64_t>(widthMbs) * 16 - static_cast<int64_t>(cropX) * (cropLeft + cropRight);
  const int64_t h = static_cast<int64_t>(heightUnits) * 16 * (2 - frameMbsOnly) -
                    static_cast<int64_t>(cropY) * (cropTop + cropBottom);
  if (w <= 0 || h <= 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

}  // namespace

bool firstPictureSize(const Bytes& s, int* width, int* height) {
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    if (s[i] != 0 || s[i + 1] != 0 || s[i + 2] != 1) continue;
    const size_t header = i + 3;
    if ((s[header] & 0x1f) != 7) continue;
    size_t end = header + 1;
    while (end + 2 < s.size() && !(s[end] == 0 && s[end + 1] == 0 && (s[end + 2] == 1 || s[end + 2] == 0))) ++end;
    if (end + 2 >= s.size()) end = s.size();
    BitReader r(rbspOf(s, header + 1, end));
    return parseSps(r, width, height);
  }
  return false;
}

}  // namespace modsim
