/*
 * Reads just enough of an H.264 stream to find picture boundaries and each picture's order count.
 * Units arrive with their start code. The header helpers locate the NAL header byte, and the
 * payload after it is copied into a stack window with emulation-prevention bytes removed. A
 * CBitstream over that copy then feeds the Exp-Golomb readers. avc_parse_sps stores the sequence
 * fields that avc_parse_slice_header needs to size its reads, so a sequence parameter set must be
 * parsed before its slices. avc_is_new_picture chains both with avc_picture_order_count, carrying
 * the prev* variables in one AvcParseState from unit to unit.
 */
#include "app/AvcParser.h"

#include <algorithm>
#include <cstring>

namespace skyhop {

namespace {

// Leading zero bits of a byte.
constexpr uint8_t kLeadingZeros[256] = {
    8, 7, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Ranges of the standard; larger values would overflow the derivations below.
constexpr uint32_t kMaxLog2Minus4 = 12;
constexpr uint32_t kMaxRefFramesInPocCycle = 255;
constexpr uint32_t kMaxDimension = 65535;  // the track header holds 16-bit sizes

// The unit's payload after its header byte, unescaped into buf (at most window bytes of it).
// Returns false when the unit has no header byte.
bool UnescapedPayload(const uint8_t* unit, size_t size, size_t window, uint8_t* buf, size_t* len) {
  // h is nonzero only when size > h, so size - h - 1 cannot wrap; capping at window keeps the
  // output inside buf, because unescaping never lengthens the data.
  size_t h = avc_header_offset(unit, size);
  if (h == 0) return false;
  size_t n = std::min(size - h - 1, window);
  avc_unescape(buf, len, unit + h + 1, n);
  return true;
}

// Consumes one scaling list only to move the bit position past it; the values are discarded. Once
// a computed next is 0 no more deltas are read, and & 0xFF gives the modulo-256 wrap, e.g. last 8
// plus delta -10 gives 254.
void SkipScalingList(CBitstream& bs, int entries) {
  int32_t last = 8, next = 8;
  for (int j = 0; j < entries; ++j) {
    if (next != 0) next = (last + avc_read_se(bs)) & 0xFF;
    if (next != 0) last = next;
  }
}

// Narrows by keeping the low 32 bits, so the order-count variables wrap instead of leaving int32's
// range.
int32_t Wrap32(int64_t v) { return static_cast<int32_t>(v); }

}  // namespace

// Unsigned Exp-Golomb code: counts leading zero bits, whole zero bytes first and then
// kLeadingZeros on the first nonzero byte, reads the 1 plus as many suffix bits as zeros, and
// subtracts 1. Example: bits 00101 give 2 zeros, GetBits(3) = 5, result 4. A code with 32 or more
// leading zeros throws, here or in GetBits.
uint32_t avc_read_ue(CBitstream& bs) {
  uint32_t zeros = 0;
  uint32_t v;
  for (;;) {
    uint32_t remain = bs.bits_remain();
    if (remain < 8) {
      // Fewer than 8 bits left are moved to the top of a byte so the table still counts them;
      // all-zero leftovers give a count of 8, and the GetBits below then throws past end.
      v = remain == 0 ? 0 : (bs.PeekBits(remain) << (8 - remain)) & 0xFF;
      break;
    }
    v = bs.PeekBits(8);
    if (v != 0) break;
    // Only a zero byte is consumed whole; the byte holding the first 1 is left for the table
    // count.
    bs.GetBits(8);
    zeros += 8;
    if (zeros > 32) throw BITSTREAM_TOO_MANY_BITS;
  }
  uint32_t lz = kLeadingZeros[v];
  bs.GetBits(lz);
  zeros += lz;
  return bs.GetBits(zeros + 1) - 1;
}

// Odd k gives (k+1)/2, even k gives -k/2, e.g. 3 gives 2 and 4 gives -2; int64 keeps k + 1 from
// overflowing at 0xFFFFFFFF.
int32_t avc_read_se(CBitstream& bs) {
  uint32_t k = avc_read_ue(bs);
  if (k & 1) return static_cast<int32_t>((int64_t(k) + 1) / 2);
  return static_cast<int32_t>(-(int64_t(k) / 2));
}

size_t avc_header_offset(const uint8_t* unit, size_t size) {
  if (unit == nullptr || size < 4) return 0;
  // A third byte of 1 means a 00 00 01 start code; any other unit is taken to start with a
  // four-byte one. Example: size 4 with 00 00 01 gives 3, size 4 with a four-byte code gives 0.
  size_t h = unit[2] == 1 ? 3 : 4;
  return size > h ? h : 0;
}

uint8_t avc_nal_type(const uint8_t* unit, size_t size) {
  size_t h = avc_header_offset(unit, size);
  return h ? unit[h] & 0x1F : 0;
}

uint8_t avc_nal_ref_idc(const uint8_t* unit, size_t size) {
  size_t h = avc_header_offset(unit, size);
  return h ? (unit[h] >> 5) & 3 : 0;
}

bool avc_is_slice(uint8_t type) { return type >= 1 && type <= 5; }

bool avc_is_sync_slice(const AvcParseState& s) {
  if (s.nal_unit_type != 5) return false;
  return s.slice_type == 2 || s.slice_type == 4 || s.slice_type == 7 || s.slice_type == 9;
}

void avc_unescape(uint8_t* dst, size_t* outLen, const uint8_t* src, size_t srcLen) {
  size_t r = 0, w = 0;
  while (r < srcLen) {
    // Drops the 03 of 00 00 03; the r + 4 bound copies such a sequence in the last three bytes
    // unchanged. Example: 00 00 03 01 becomes 00 00 01, outLen 3.
    if (r + 4 <= srcLen && src[r] == 0 && src[r + 1] == 0 && src[r + 2] == 3) {
      dst[w++] = 0;
      dst[w++] = 0;
      r += 3;
    } else {
      dst[w++] = src[r++];
    }
  }
  *outLen = w;
}

int avc_parse_sps(const uint8_t* unit, size_t size, AvcParseState* state) {
  uint8_t buf[kAvcSpsWindow];
  size_t len = 0;
  // s is written back only at the end, so every -1 below leaves the caller's state unchanged.
  if (state == nullptr || !UnescapedPayload(unit, size, kAvcSpsWindow, buf, &len)) return -1;
  AvcParseState s = *state;
  try {
    // A field beyond the window's cut throws BITSTREAM_PAST_END, caught below as -1.
    CBitstream bs(buf, uint32_t(len * 8));
    s.profile_idc = uint8_t(bs.GetBits(8));
    bs.GetBits(8);  // constraint flags
    s.level_idc = uint8_t(bs.GetBits(8));
    avc_read_ue(bs);  // seq_parameter_set_id
    // Only these profiles carry the chroma, bit depth and scaling fields; for others those members
    // keep what the state held.
    if (s.profile_idc == 100 || s.profile_idc == 110 || s.profile_idc == 122 || s.profile_idc == 144) {
      s.chroma_format_idc = int32_t(avc_read_ue(bs));
      if (s.chroma_format_idc == 3) s.separate_colour_plane_flag = int32_t(bs.GetBits(1));
      s.bit_depth_luma_minus8 = int32_t(avc_read_ue(bs));
      s.bit_depth_chroma_minus8 = int32_t(avc_read_ue(bs));
      s.qpprime_y_zero_transform_bypass_flag = uint8_t(bs.GetBits(1));
      s.seq_scaling_matrix_present_flag = uint8_t(bs.GetBits(1));
      if (s.seq_scaling_matrix_present_flag) {
        int lists = s.chroma_format_idc == 3 ? 12 : 8;
        for (int i = 0; i < lists; ++i) {
          // Lists 0..5 have 16 entries and the rest 64; an absent list costs only its 1-bit flag.
          if (bs.GetBits(1)) SkipScalingList(bs, i < 6 ? 16 : 64);
        }
      }
    }
    uint32_t log2FrameNum = avc_read_ue(bs);
    // The limit keeps frame_num reads at most 16 bits and the shifts in avc_picture_order_count
    // small.
    if (log2FrameNum > kMaxLog2Minus4) return -1;
    s.log2_max_frame_num_minus4 = int32_t(log2FrameNum);
    s.pic_order_cnt_type = int32_t(avc_read_ue(bs));
    if (s.pic_order_cnt_type == 0) {
      uint32_t log2Lsb = avc_read_ue(bs);
      if (log2Lsb > kMaxLog2Minus4) return -1;
      s.log2_max_pic_order_cnt_lsb_minus4 = int32_t(log2Lsb);
    } else if (s.pic_order_cnt_type == 1) {
      s.delta_pic_order_always_zero_flag = uint8_t(bs.GetBits(1));
      s.offset_for_non_ref_pic = avc_read_se(bs);
      s.offset_for_top_to_bottom_field = avc_read_se(bs);
      uint32_t cycle = avc_read_ue(bs);
      // Bounding the count keeps the loop inside offset_for_ref_frame's 256 entries.
      if (cycle > kMaxRefFramesInPocCycle) return -1;
      s.num_ref_frames_in_pic_order_cnt_cycle = int32_t(cycle);
      for (uint32_t i = 0; i < cycle; ++i) s.offset_for_ref_frame[i] = static_cast<int16_t>(avc_read_se(bs));
    }
    avc_read_ue(bs);  // max_num_ref_frames
    bs.GetBits(1);    // gaps_in_frame_num_value_allowed_flag
    uint32_t widthMbs = avc_read_ue(bs);
    uint32_t heightUnits = avc_read_ue(bs);
    s.frame_mbs_only_flag = uint8_t(bs.GetBits(1));
    // Sizes are computed in 64 bits so a huge coded count cannot wrap before the 65535 check.
    // Example: widthMbs 119 gives 1920; heightUnits 33 with frame_mbs_only_flag 0 gives 2 * 34 *
    // 16 = 1088.
    uint64_t width = (uint64_t(widthMbs) + 1) * 16;
    uint64_t height = uint64_t(2 - s.frame_mbs_only_flag) * (uint64_t(heightUnits) + 1) * 16;
    if (width > kMaxDimension || height > kMaxDimension) return -1;
    s.width = int32_t(width);
    s.height = int32_t(height);
  } catch (BitstreamErr_t) {
    return -1;
  }
  *state = s;
  return 0;
}

int avc_parse_slice_header(const uint8_t* unit, size_t size, AvcParseState* state) {
  uint8_t buf[kAvcSliceWindow];
  size_t len = 0;
  if (state == nullptr || !UnescapedPayload(unit, size, kAvcSliceWindow, buf, &len)) return -1;
  // Field sizes below come from sequence fields already in the state; the flags and deltas are
  // reset so a slice that lacks them does not inherit the previous slice's values.
  AvcParseState s = *state;
  s.nal_unit_type = avc_nal_type(unit, size);
  s.nal_ref_idc = avc_nal_ref_idc(unit, size);
  s.field_pic_flag = 0;
  s.bottom_field_flag = 0;
  s.delta_pic_order_cnt[0] = 0;
  s.delta_pic_order_cnt[1] = 0;
  try {
    CBitstream bs(buf, uint32_t(len * 8));
    avc_read_ue(bs);  // first_mb_in_slice
    s.slice_type = int32_t(avc_read_ue(bs));
    avc_read_ue(bs);  // pic_parameter_set_id
    // Clamped because the member may hold any int32, a negative one casting to a huge value; the
    // read stays at most 16 bits.
    uint32_t log2FrameNum = std::min<uint32_t>(uint32_t(s.log2_max_frame_num_minus4), kMaxLog2Minus4);
    s.frame_num = int32_t(bs.GetBits(log2FrameNum + 4));
    if (!s.frame_mbs_only_flag) {
      s.field_pic_flag = uint8_t(bs.GetBits(1));
      if (s.field_pic_flag) s.bottom_field_flag = uint8_t(bs.GetBits(1));
    }
    if (s.nal_unit_type == 5) s.idr_pic_id = int32_t(avc_read_ue(bs));
    if (s.pic_order_cnt_type == 0) {
      uint32_t log2Lsb = std::min<uint32_t>(uint32_t(s.log2_max_pic_order_cnt_lsb_minus4), kMaxLog2Minus4);
      s.pic_order_cnt_lsb = int32_t(bs.GetBits(log2Lsb + 4));
      if (s.pic_order_present_flag && !s.field_pic_flag) s.delta_pic_order_cnt_bottom = avc_read_se(bs);
    } else if (s.pic_order_cnt_type == 1 && !s.delta_pic_order_always_zero_flag) {
      s.delta_pic_order_cnt[0] = avc_read_se(bs);
      if (s.pic_order_present_flag && !s.field_pic_flag) s.delta_pic_order_cnt[1] = avc_read_se(bs);
    }
  } catch (BitstreamErr_t) {
    return -1;
  }
  *state = s;
  return 0;
}

int avc_is_new_picture(const uint8_t* unit, size_t size, AvcParseState* state) {
  // Compares this unit with the previous one, whose values o holds; n is the working copy, stored
  // only when no parse fails.
  if (state == nullptr || avc_header_offset(unit, size) == 0) return -1;
  const AvcParseState& o = *state;
  AvcParseState n = o;
  n.nal_unit_type = avc_nal_type(unit, size);
  n.nal_ref_idc = avc_nal_ref_idc(unit, size);
  int result = 0;
  const uint8_t type = n.nal_unit_type;
  if (avc_is_slice(type)) {
    if (avc_parse_slice_header(unit, size, &n) != 0) return -1;
    // A slice after a non-slice unit returns 0: any boundary was reported at that earlier unit.
    // Between slices, each test below marks a new picture.
    if (avc_is_slice(o.nal_unit_type)) {
      if (n.frame_num != o.frame_num) {
        result = 1;
      } else if (n.field_pic_flag != o.field_pic_flag) {
        result = 1;
      } else if (n.nal_ref_idc != o.nal_ref_idc && (n.nal_ref_idc == 0 || o.nal_ref_idc == 0)) {
        result = 1;
      } else if (n.pic_order_cnt_type == o.pic_order_cnt_type &&
                 ((n.pic_order_cnt_type == 0 && (n.pic_order_cnt_lsb != o.pic_order_cnt_lsb ||
                                                 n.delta_pic_order_cnt_bottom != o.delta_pic_order_cnt_bottom)) ||
                  (n.pic_order_cnt_type == 1 && (n.delta_pic_order_cnt[0] != o.delta_pic_order_cnt[0] ||
                                                 n.delta_pic_order_cnt[1] != o.delta_pic_order_cnt[1])))) {
        result = 1;
      } else if (n.nal_unit_type == 5 && o.nal_unit_type == 5 && n.idr_pic_id != o.idr_pic_id) {
        result = 1;
      }
    }
  } else if (type == 7) {
    if (avc_parse_sps(unit, size, &n) != 0) return -1;
    // An SPS reports a boundary only after a slice or before any unit (type 0); its parse also
    // puts the new sequence fields into n.
    result = o.nal_unit_type <= 5 ? 1 : 0;
  } else if (type == 9 || type == 10 || type == 11) {
    result = 1;
  } else {
    // Other units report a boundary only right after a slice or at the start, so a run of them
    // reports one: slice, then two type-6 units give 1, then 0.
    result = o.nal_unit_type <= 5 ? 1 : 0;
  }
  if (result == 1) {
    // The finished picture's values become the prev* inputs of the next derivation; Lsb and Msb
    // carry over only from a reference picture.
    n.prevFrameNumOffset = o.FrameNumOffset;
    if (!(o.nal_ref_idc == 0 && o.pic_order_cnt_type == 2)) n.prevFrameNum = o.frame_num;
    if (o.nal_ref_idc != 0) {
      n.prevPicOrderCntLsb = o.pic_order_cnt_lsb;
      n.prevPicOrderCntMsb = o.PicOrderCntMsb;
    }
  }
  // Other units store n with the prev* values ready for the next slice.
  if (avc_is_slice(type)) avc_picture_order_count(&n);
  *state = n;
  return result;
}

// Derives PicOrderCnt from the slice fields and the prev* values set by avc_is_new_picture,
// storing FrameNumOffset and PicOrderCntMsb for the next boundary.
void avc_picture_order_count(AvcParseState* s) {
  const bool frame = s->frame_mbs_only_flag || !s->field_pic_flag;
  const bool bottomField = !frame && s->bottom_field_flag;
  const uint32_t log2FrameNum = std::min<uint32_t>(uint32_t(s->log2_max_frame_num_minus4), kMaxLog2Minus4);
  const int64_t maxFrameNum = int64_t(1) << (log2FrameNum + 4);
  const bool idr = s->nal_unit_type == 5;
  const bool nonRef = s->nal_ref_idc == 0;
  if (idr) {
    s->prevPicOrderCntMsb = 0;
    s->prevPicOrderCntLsb = 0;
    s->FrameNumOffset = 0;
  } else if (s->frame_num < s->prevFrameNum) {
    s->FrameNumOffset = Wrap32(int64_t(s->prevFrameNumOffset) + maxFrameNum);
  } else {
    s->FrameNumOffset = s->prevFrameNumOffset;
  }
  int64_t top = 0, bottom = 0;
  if (s->pic_order_cnt_type == 0) {
    const uint32_t log2Lsb = std::min<uint32_t>(uint32_t(s->log2_max_pic_order_cnt_lsb_minus4), kMaxLog2Minus4);
    const uint32_t maxLsb = 1u << (log2Lsb + 4);
    const uint32_t lsb = uint32_t(s->pic_order_cnt_lsb);
    const uint32_t prevLsb = uint32_t(s->prevPicOrderCntLsb);
    int64_t msb = s->prevPicOrderCntMsb;
    // The Msb steps when lsb jumps by half the range or more. Example: maxLsb 16, prevLsb 14, lsb
    // 2: 12 >= 8 so msb += 16; prevLsb 2, lsb 14: 12 > 8 so msb -= 16.
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
      msb += maxLsb;
    } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
      msb -= maxLsb;
    }
    s->PicOrderCntMsb = Wrap32(msb);
    top = int64_t(s->PicOrderCntMsb) + s->pic_order_cnt_lsb;
    // For a field, bottom equals top, Msb + lsb, the count either field uses.
    bottom = top + (frame ? s->delta_pic_order_cnt_bottom : 0);
  } else if (s->pic_order_cnt_type == 1) {
    // absFrameNum stays 0 for an empty cycle, so the division below runs only with cycle >= 1.
    const int64_t cycle = std::clamp<int64_t>(s->num_ref_frames_in_pic_order_cnt_cycle, 0, 256);
    int64_t absFrameNum = cycle != 0 ? int64_t(s->FrameNumOffset) + s->frame_num : 0;
    if (nonRef && absFrameNum > 0) absFrameNum -= 1;
    int64_t expected = 0;
    if (absFrameNum > 0) {
      // Example: cycle 2, offsets 2 and 4, reference absFrameNum 5: 4 / 2 = 2 cycles of 6 plus
      // offset 2, expected 14.
      const uint64_t cycleCount = uint64_t(absFrameNum - 1) / uint64_t(cycle);
      const uint64_t inCycle = uint64_t(absFrameNum - 1) % uint64_t(cycle);
      int64_t deltaPerCycle = 0;
      for (int64_t i = 0; i < cycle; ++i) deltaPerCycle += s->offset_for_ref_frame[i];
      expected = int64_t(cycleCount) * deltaPerCycle;
      for (uint64_t i = 0; i <= inCycle; ++i) expected += s->offset_for_ref_frame[i];
    }
    if (nonRef) expected += s->offset_for_non_ref_pic;
    top = Wrap32(expected + s->delta_pic_order_cnt[0]);
    bottom = top + s->offset_for_top_to_bottom_field + (frame ? s->delta_pic_order_cnt[1] : 0);
  } else if (s->pic_order_cnt_type == 2) {
    int64_t t = 0;
    // Example: FrameNumOffset 16, frame_num 3 give 38 for a reference picture and 37 otherwise; an
    // IDR gives 0.
    if (!idr) t = 2 * (int64_t(s->FrameNumOffset) + s->frame_num) - (nonRef ? 1 : 0);
    top = bottom = Wrap32(t);
  }
  top = Wrap32(top);
  bottom = Wrap32(bottom);
  // A frame takes the smaller of its two field counts; a field takes its own.
  if (frame) {
    s->PicOrderCnt = int32_t(std::min(top, bottom));
  } else {
    s->PicOrderCnt = int32_t(bottomField ? bottom : top);
  }
}

}  // namespace skyhop
