#pragma once
#include <cstddef>
#include <cstdint>

#include "app/CBitstream.h"

namespace skyhop {

// What the recorder learns from the H.264 stream: sequence parameter set fields, the last
// slice header, and the order-count derivation variables. Zero-filled means "nothing seen".
struct AvcParseState {
  uint8_t profile_idc;
  uint8_t level_idc;
  int32_t chroma_format_idc;
  int32_t separate_colour_plane_flag;
  int32_t bit_depth_luma_minus8;
  int32_t bit_depth_chroma_minus8;
  uint8_t qpprime_y_zero_transform_bypass_flag;
  uint8_t seq_scaling_matrix_present_flag;
  int32_t log2_max_frame_num_minus4;
  int32_t log2_max_pic_order_cnt_lsb_minus4;
  int32_t pic_order_cnt_type;
  uint8_t frame_mbs_only_flag;
  uint8_t pic_order_present_flag;  // picture parameter sets are not parsed: stays 0
  uint8_t delta_pic_order_always_zero_flag;
  int32_t offset_for_non_ref_pic;
  int32_t offset_for_top_to_bottom_field;
  int32_t num_ref_frames_in_pic_order_cnt_cycle;
  int16_t offset_for_ref_frame[256];
  uint8_t nal_ref_idc;
  uint8_t nal_unit_type;
  uint8_t field_pic_flag;
  uint8_t bottom_field_flag;
  int32_t frame_num;
  int32_t idr_pic_id;
  int32_t pic_order_cnt_lsb;
  int32_t delta_pic_order_cnt_bottom;
  int32_t delta_pic_order_cnt[2];
  int32_t width;
  int32_t height;
  int32_t slice_type;
  int32_t PicOrderCnt;
  int32_t PicOrderCntMsb;
  int32_t prevPicOrderCntMsb;
  int32_t prevPicOrderCntLsb;
  int32_t prevFrameNum;
  int32_t FrameNumOffset;
  int32_t prevFrameNumOffset;
};

// Windows the two parsers read after the NAL header byte; longer units are cut there.
constexpr size_t kAvcSpsWindow = 2048;
constexpr size_t kAvcSliceWindow = 512;

uint32_t avc_read_ue(CBitstream& bs);
int32_t avc_read_se(CBitstream& bs);

// Offset of the NAL header byte in a unit given with its start code: 3 after 00 00 01, else 4.
// 0 when the unit is too short to hold a header byte.
size_t avc_header_offset(const uint8_t* unit, size_t size);
// nal_unit_type and nal_ref_idc of a unit with its start code; 0 for a unit without a header byte.
uint8_t avc_nal_type(const uint8_t* unit, size_t size);
uint8_t avc_nal_ref_idc(const uint8_t* unit, size_t size);
bool avc_is_slice(uint8_t type);
bool avc_is_sync_slice(const AvcParseState& state);

// Copies src into dst without emulation-prevention bytes; dst holds at least srcLen bytes.
void avc_unescape(uint8_t* dst, size_t* outLen, const uint8_t* src, size_t srcLen);

// 0, or -1 on a malformed or truncated unit (state then unchanged).
int avc_parse_sps(const uint8_t* unit, size_t size, AvcParseState* state);
int avc_parse_slice_header(const uint8_t* unit, size_t size, AvcParseState* state);
// 1 when the unit starts a new picture, 0 when it belongs to the current one, -1 on a parse error
// (state then unchanged).
int avc_is_new_picture(const uint8_t* unit, size_t size, AvcParseState* state);
void avc_picture_order_count(AvcParseState* state);

}  // namespace skyhop
