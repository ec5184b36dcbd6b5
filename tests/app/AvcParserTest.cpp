/*
 * Tests the H.264 parsing helpers against units the tests build bit by bit: exp-Golomb reads,
 * emulation-prevention removal, sequence parameter sets, picture order counts and the decision
 * whether a unit starts a new picture. Writer helpers produce units with chosen field values, so
 * each case gives its input as numbers and traces the expected result. A last parameterised test
 * walks whole generated clips and checks each parsed field against a trace file of the same
 * stream.
 */
#include "app/AvcParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/app/BitWriter.h"
#include "tests/app/H264Clip.h"
#include "tests/app/H264Units.h"

namespace skyhop {
namespace {

using skyhop_test::BitWriter;
using skyhop_test::Bytes;
using skyhop_test::MakeSlice;
using skyhop_test::MakeSps;
using skyhop_test::SpsFields;

// One bit per character: '1' writes a one and any other character a zero.
BitWriter FromString(const std::string& bits) {
  BitWriter w;
  for (char c : bits) w.bit(c == '1');
  return w;
}

// Each case is n leading zeros, a one, then n value bits, read as 2^n - 1 plus those bits: "00100"
// is 3 + 0 = 3 and "00111" is 3 + 3 = 6.
TEST(AvcParserTest, ExpGolombCodes) {
  struct Case {
    const char* bits;
    uint32_t ue;
  } cases[] = {{"1", 0}, {"010", 1}, {"011", 2}, {"00100", 3}, {"00111", 6}, {"0001000", 7},
               {"00000000100000000", 255}};
  for (const auto& c : cases) {
    BitWriter w = FromString(c.bits);
    // The reader is given the exact bit count, so bits_remain() of zero shows each code used all
    // of its bits and no padding from the last byte.
    CBitstream bs(w.bytes().data(), w.bitCount());
    EXPECT_EQ(avc_read_ue(bs), c.ue) << c.bits;
    EXPECT_EQ(bs.bits_remain(), 0u) << c.bits;
  }
  const int32_t se[] = {0, 1, -1, 2, -2, 3};
  // The signed value of code k is (k+1)/2 for odd k and -k/2 for even k: k = 3 gives 2, k = 4
  // gives -2.
  for (uint32_t k = 0; k < 6; ++k) {
    BitWriter w;
    w.ue(k);
    CBitstream bs(w.bytes().data(), w.bitCount());
    EXPECT_EQ(avc_read_se(bs), se[k]) << k;
  }
  // The largest code: 31 leading zeros.
  BitWriter big;
  // 0xFFFFFFFE + 1 needs 32 bits, so the code is 31 zeros, a one and 31 value bits.
  big.ue(0xFFFFFFFEu);
  CBitstream bs(big.bytes().data(), big.bitCount());
  EXPECT_EQ(avc_read_ue(bs), 0xFFFFFFFEu);
}

TEST(AvcParserTest, ExpGolombErrors) {
  BitWriter w;
  // Thirty-two leading zeros is one more than the largest code has, so the read fails before it
  // reaches the one.
  w.bits(0, 32).bit(1).bits(0, 32);
  CBitstream bs(w.bytes().data(), w.bitCount());
  try {
    avc_read_ue(bs);
    FAIL();
  } catch (BitstreamErr_t e) {
    EXPECT_EQ(e, BITSTREAM_TOO_MANY_BITS);
  }
  // Three leading zeros promise three value bits after the one, and the stream ends right after
  // it.
  BitWriter cut = FromString("0001");  // the value's bits are missing
  CBitstream bs2(cut.bytes().data(), cut.bitCount());
  try {
    avc_read_ue(bs2);
    FAIL();
  } catch (BitstreamErr_t e) {
    EXPECT_EQ(e, BITSTREAM_PAST_END);
  }
  // No terminating one at all; the test accepts any BitstreamErr_t here.
  BitWriter zeros = FromString("00000");
  CBitstream bs3(zeros.bytes().data(), zeros.bitCount());
  EXPECT_THROW(avc_read_ue(bs3), BitstreamErr_t);
}

// A 3 that follows two zeros is dropped only when a byte of 0 to 3 follows it: {1,0,0,3,2} loses
// its 3, while {0,0,3} and {1,0,0,3} keep theirs at the end. After a dropped 3 the zero count
// starts afresh, so {0,0,3,0,0,3,0,1} loses both.
TEST(AvcParserTest, Unescape) {
  struct Case {
    Bytes in, out;
  } cases[] = {
      {{0, 0, 3, 1, 0, 0, 3}, {0, 0, 1, 0, 0, 3}},
      {{0, 0, 3, 0, 0, 3, 0, 1}, {0, 0, 0, 0, 0, 1}},
      {{0, 0, 3}, {0, 0, 3}},
      {{1, 0, 0, 3, 2}, {1, 0, 0, 2}},
      {{1, 1, 0, 0, 3, 2}, {1, 1, 0, 0, 2}},
      {{1, 0, 0, 3}, {1, 0, 0, 3}},
      {{1, 0, 0, 3, 2, 9}, {1, 0, 0, 2, 9}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    // The output buffer has one byte more than the input, and the result is cut to the length the
    // call writes to n.
    Bytes dst(c.in.size() + 1, 0xEE);
    size_t n = 99;
    avc_unescape(dst.data(), &n, c.in.data(), c.in.size());
    dst.resize(n);
    EXPECT_EQ(dst, c.out);
  }
}

// Width is (width field + 1) * 16 and height is (2 - frame_mbs_only) * (height field + 1) * 16: 80
// * 16 = 1280 and 45 * 16 = 720, while the field case gives 2 * 23 * 16 = 736. Width 4096 * 16 and
// height 2 * 2048 * 16 both reach 65536, one past 16 bits; a cycle of 256 and a log2 field of 13
// (17 bits) are also refused.
TEST(AvcParserTest, SequenceParameterSets) {
  struct Case {
    const char* what;
    SpsFields f;
    int result;
    int width, height;
  } cases[] = {
      {"720p", {66, 0, 2, 0, 79, 44, 1}, 0, 1280, 720},
      {"fields", {66, 0, 2, 0, 79, 22, 0}, 0, 1280, 736},
      {"high with scaling lists", {100, 2, 0, 3, 19, 14, 1, true}, 0, 320, 240},
      {"poc type 1", {77, 0, 1, 0, 10, 8, 1, false, 3}, 0, 176, 144},
      {"cycle of 255", {77, 0, 1, 0, 10, 8, 1, false, 255}, 0, 176, 144},
      {"cycle of 256", {77, 0, 1, 0, 10, 8, 1, false, 256}, -1, 0, 0},
      {"frame num bits beyond 16", {66, 13, 2, 0, 19, 14, 1}, -1, 0, 0},
      {"lsb bits beyond 16", {66, 0, 0, 13, 19, 14, 1}, -1, 0, 0},
      {"width beyond 16 bits", {66, 0, 2, 0, 4095, 14, 1}, -1, 0, 0},
      {"height beyond 16 bits", {66, 0, 2, 0, 19, 2047, 0}, -1, 0, 0},
  };
  for (const auto& c : cases) {
    AvcParseState s{};
    // Seven matches no parsed width, so it shows whether a failing parse wrote to the state.
    s.width = 7;
    Bytes sps = MakeSps(c.f);
    ASSERT_EQ(avc_parse_sps(sps.data(), sps.size(), &s), c.result) << c.what;
    if (c.result != 0) {
      EXPECT_EQ(s.width, 7) << c.what;  // state unchanged
      continue;
    }
    EXPECT_EQ(s.width, c.width) << c.what;
    EXPECT_EQ(s.height, c.height) << c.what;
    EXPECT_EQ(s.profile_idc, c.f.profile) << c.what;
    EXPECT_EQ(s.level_idc, 30) << c.what;
    EXPECT_EQ(s.pic_order_cnt_type, int(c.f.pocType)) << c.what;
    EXPECT_EQ(s.frame_mbs_only_flag, c.f.frameMbsOnly) << c.what;
    if (c.f.pocType == 0) {
      EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, int(c.f.log2Lsb)) << c.what;
    }
    if (c.f.pocType == 1) {
      EXPECT_EQ(s.num_ref_frames_in_pic_order_cnt_cycle, int(c.f.cycle));
      EXPECT_EQ(s.offset_for_non_ref_pic, -2);
      EXPECT_EQ(s.offset_for_ref_frame[2], 3);
    }
    if (c.f.profile == 66) {
      EXPECT_EQ(s.chroma_format_idc, 0) << "baseline reads no high-profile fields";
    }
    if (c.f.profile == 100) {
      EXPECT_EQ(s.chroma_format_idc, 1);
    }
  }
}

// Every prefix of the unit must either parse to the full result or fail with -1 and leave width at
// zero, so no cut is taken for a shorter valid set.
TEST(AvcParserTest, EveryTruncationOfASequenceParameterSetFailsOrAgrees) {
  SpsFields f{100, 2, 0, 3, 79, 44, 1, true};
  Bytes sps = MakeSps(f);
  AvcParseState full{};
  ASSERT_EQ(avc_parse_sps(sps.data(), sps.size(), &full), 0);
  for (size_t n = 0; n < sps.size(); ++n) {
    AvcParseState s{};
    int r = avc_parse_sps(sps.data(), n, &s);
    if (r == 0) {
      EXPECT_EQ(s.width, full.width) << n;
      EXPECT_EQ(s.height, full.height) << n;
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(s.width, 0) << n;
    }
  }
  AvcParseState s{};
  EXPECT_EQ(avc_parse_sps(sps.data(), 6, &s), -1);  // ends inside level_idc's neighbourhood
  EXPECT_EQ(avc_parse_sps(nullptr, 0, &s), -1);
  // Four bytes hold only the start code with no NAL header, so the type reads as 0; the fifth byte
  // gives 7.
  EXPECT_EQ(avc_nal_type(sps.data(), 4), 0);
  EXPECT_EQ(avc_nal_type(sps.data(), 5), 7);
}

// A 320 by 240 baseline set with a minus-4 field of 0 for frame_num and lsb, so both count modulo
// 16, which is where the "wraps at 16" cases turn.
AvcParseState StateWithSps(uint32_t pocType) {
  AvcParseState s{};
  SpsFields f{66, 0, pocType, 0, 19, 14, 1};
  Bytes sps = MakeSps(f);
  EXPECT_EQ(avc_parse_sps(sps.data(), sps.size(), &s), 0);
  return s;
}

// Type 2 gives 2 * frame_num, minus one for a non-reference picture, so frame_num 2 gives 4 or 3,
// and the wrap from 15 to 0 adds 16: (16 + 0) * 2 = 32. Type 0 adds 16 when lsb falls by half the
// range or more (12 to 0 gives 16) and subtracts 16 when it rises by that much (0 to 10 gives -6).
// The non-reference 4 after 8 falls by less, so it stays 4, and the following 14 is measured
// against 8.
TEST(AvcParserTest, PictureOrderCounts) {
  struct Pic {
    bool idr;
    int ref;
    uint32_t frameNum, lsb;
    int32_t poc;
  };
  struct Case {
    const char* what;
    uint32_t pocType;
    std::vector<Pic> pics;
  } cases[] = {
      {"type 2, reference pictures", 2, {{true, 3, 0, 0, 0}, {false, 2, 1, 0, 2}, {false, 2, 2, 0, 4}}},
      {"type 2, last non-reference", 2, {{true, 3, 0, 0, 0}, {false, 2, 1, 0, 2}, {false, 0, 2, 0, 3}}},
      {"type 2, frame_num wraps at 16", 2,
       {{true, 3, 0, 0, 0}, {false, 2, 14, 0, 28}, {false, 2, 15, 0, 30}, {false, 2, 0, 0, 32}}},
      {"type 0, lsb wraps at 16", 0,
       {{true, 3, 0, 0, 0}, {false, 2, 1, 4, 4}, {false, 2, 2, 8, 8}, {false, 2, 3, 12, 12}, {false, 2, 4, 0, 16}}},
      {"type 0, B picture below", 0, {{true, 3, 0, 0, 0}, {false, 2, 1, 8, 8}, {false, 0, 2, 4, 4}, {false, 2, 2, 14, 14}}},
      {"type 0, IDR resets", 0, {{true, 3, 0, 0, 0}, {false, 2, 1, 6, 6}, {true, 3, 0, 2, 2}}},
      {"type 0, lsb jump back", 0, {{true, 3, 0, 0, 0}, {false, 2, 1, 10, -6}}},
  };
  for (const auto& c : cases) {
    AvcParseState s = StateWithSps(c.pocType);
    uint32_t idrId = 0;
    for (size_t i = 0; i < c.pics.size(); ++i) {
      const Pic& p = c.pics[i];
      // Each IDR gets the next idr_pic_id, so consecutive IDRs are not taken as slices of one
      // picture.
      Bytes slice = MakeSlice(p.idr, p.ref, p.frameNum, p.lsb, p.idr ? idrId++ : 0);
      ASSERT_GE(avc_is_new_picture(slice.data(), slice.size(), &s), 0) << c.what << " " << i;
      EXPECT_EQ(s.PicOrderCnt, p.poc) << c.what << " picture " << i;
    }
  }
}

TEST(AvcParserTest, PictureOrderCountTypeOne) {
  AvcParseState s{};
  s.pic_order_cnt_type = 1;
  s.frame_mbs_only_flag = 1;
  s.num_ref_frames_in_pic_order_cnt_cycle = 2;
  s.offset_for_ref_frame[0] = 2;
  s.offset_for_ref_frame[1] = 4;
  s.offset_for_non_ref_pic = -1;
  s.offset_for_top_to_bottom_field = 1;
  s.nal_unit_type = 1;
  s.nal_ref_idc = 2;
  s.frame_num = 3;  // absFrameNum 3: one whole cycle (6) + offset 0 (2)
  // absFrameNum minus one splits into whole cycles and an index: for 3 that is 2, one cycle of 2 +
  // 4 and index 0.
  avc_picture_order_count(&s);
  EXPECT_EQ(s.PicOrderCnt, 8);  // min(top 8, bottom 9)
  s.nal_ref_idc = 0;  // absFrameNum 2: 2 + 4, then -1
  avc_picture_order_count(&s);
  EXPECT_EQ(s.PicOrderCnt, 5);
}

// A result of 1 means the unit starts a new picture and 0 that it continues the current one.
TEST(AvcParserTest, NewPictureDecisions) {
  struct Unit {
    Bytes bytes;
    int expected;
  };
  Bytes sei = {0, 0, 0, 1, 6, 5, 1, 0xAA, 0x80};
  Bytes aud = {0, 0, 0, 1, 9, 0xF0};
  Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
  struct Case {
    const char* what;
    std::vector<Unit> units;
  } cases[] = {
      {"frame_num changes", {{MakeSlice(false, 2, 0), 0}, {MakeSlice(false, 2, 1), 1}}},
      {"second slice of one picture", {{MakeSlice(false, 2, 1), 0}, {MakeSlice(false, 2, 1, 0, 0, 40), 0}}},
      {"SEI starts the picture", {{MakeSlice(false, 2, 0), 0}, {sei, 1}, {MakeSlice(false, 2, 1), 0}}},
      {"AUD always starts one", {{aud, 1}, {MakeSlice(false, 2, 0), 0}, {aud, 1}}},
      {"PPS after a slice", {{MakeSlice(false, 2, 0), 0}, {pps, 1}, {pps, 0}}},
      {"idr_pic_id differs", {{MakeSlice(true, 3, 0, 0, 0), 0}, {MakeSlice(true, 3, 0, 0, 1), 1}}},
      {"idr_pic_id equal", {{MakeSlice(true, 3, 0, 0, 0), 0}, {MakeSlice(true, 3, 0, 0, 0, 20), 0}}},
      {"reference to non-reference", {{MakeSlice(false, 2, 1), 0}, {MakeSlice(false, 0, 1), 1}}},
      {"lsb differs", {{MakeSlice(false, 2, 1, 2), 0}, {MakeSlice(false, 2, 1, 4), 1}}},
      {"reference idc 2 to 1", {{MakeSlice(false, 2, 1), 0}, {MakeSlice(false, 1, 1), 0}}},
  };
  for (const auto& c : cases) {
    // POC type 0, so pic_order_cnt_lsb takes part in the comparison.
    AvcParseState s = StateWithSps(0);
    for (size_t i = 0; i < c.units.size(); ++i) {
      const Bytes& u = c.units[i].bytes;
      EXPECT_EQ(avc_is_new_picture(u.data(), u.size(), &s), c.units[i].expected) << c.what << " unit " << i;
    }
  }
}

TEST(AvcParserTest, ParseErrorsLeaveTheStateAsItWas) {
  AvcParseState s = StateWithSps(0);
  Bytes first = MakeSlice(false, 2, 3, 6);
  ASSERT_EQ(avc_is_new_picture(first.data(), first.size(), &s), 0);
  AvcParseState before = s;
  Bytes cut = MakeSlice(false, 2, 4, 8);
  cut.resize(6);  // ends inside frame_num
  EXPECT_EQ(avc_is_new_picture(cut.data(), cut.size(), &s), -1);
  // The copy and the state are compared byte for byte, so any field a failed parse touched would
  // show.
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
  Bytes badSps = {0, 0, 0, 1, 0x67, 0x42};
  EXPECT_EQ(avc_is_new_picture(badSps.data(), badSps.size(), &s), -1);
  EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);
  // A start code with no NAL header byte is refused by both calls.
  Bytes empty = {0, 0, 1};
  EXPECT_EQ(avc_is_new_picture(empty.data(), empty.size(), &s), -1);
  EXPECT_EQ(avc_parse_slice_header(empty.data(), empty.size(), &s), -1);
}

TEST(AvcParserTest, SyncSlices) {
  AvcParseState s{};
  s.nal_unit_type = 5;
  for (int t = 0; t < 10; ++t) {
    s.slice_type = t;
    EXPECT_EQ(avc_is_sync_slice(s), t == 2 || t == 4 || t == 7 || t == 9) << t;
  }
  s.nal_unit_type = 1;
  s.slice_type = 7;
  // The same slice type in a non-IDR unit is not a sync point.
  EXPECT_FALSE(avc_is_sync_slice(s));
}

// The fields our parser reads, against ffmpeg's own trace of the same generated streams.
class AvcClipTest : public ::testing::TestWithParam<const char*> {};

TEST_P(AvcClipTest, FieldsMatchTheTrace) {
  const std::string name = GetParam();
  Bytes stream = skyhop_test::ReadFile(skyhop_test::ClipPath(name));
  ASSERT_FALSE(stream.empty()) << name;
  std::vector<skyhop_test::TracedUnit> trace = skyhop_test::ReadTrace(std::string(SKYHOP_RECORDER_CLIPS) + "/" + name + ".trace");
  std::vector<skyhop_test::TracedUnit> tracedSlices;
  const skyhop_test::TracedUnit* tracedSps = nullptr;
  for (const auto& t : trace) {
    // Only the first traced SPS is kept, and every parsed SPS is checked against it.
    if (t.nal_unit_type == 7 && tracedSps == nullptr) tracedSps = &t;
    if (t.nal_unit_type == 1 || t.nal_unit_type == 5) tracedSlices.push_back(t);
  }
  ASSERT_NE(tracedSps, nullptr);
  AvcParseState s{};
  size_t slice = 0, sps = 0;
  // Each unit goes through avc_is_new_picture, which fills the state the checks below read.
  for (const Bytes& u : skyhop_test::SplitNalUnits(stream)) {
    int r = avc_is_new_picture(u.data(), u.size(), &s);
    ASSERT_GE(r, 0);
    uint8_t type = avc_nal_type(u.data(), u.size());
    if (type == 7) {
      ++sps;
      const auto& f = tracedSps->fields;
      EXPECT_EQ(s.profile_idc, f.at("profile_idc"));
      EXPECT_EQ(s.level_idc, f.at("level_idc"));
      EXPECT_EQ(s.log2_max_frame_num_minus4, f.at("log2_max_frame_num_minus4"));
      EXPECT_EQ(s.pic_order_cnt_type, f.at("pic_order_cnt_type"));
      if (s.pic_order_cnt_type == 0) {
        EXPECT_EQ(s.log2_max_pic_order_cnt_lsb_minus4, f.at("log2_max_pic_order_cnt_lsb_minus4"));
      }
      EXPECT_EQ(s.frame_mbs_only_flag, f.at("frame_mbs_only_flag"));
      EXPECT_EQ(s.width, (f.at("pic_width_in_mbs_minus1") + 1) * 16);
      // Field-coded streams (frame_mbs_only 0) count map units in field pairs, hence the factor 2
      // - flag.
      EXPECT_EQ(s.height, (2 - f.at("frame_mbs_only_flag")) * (f.at("pic_height_in_map_units_minus1") + 1) * 16);
    }
    if (avc_is_slice(type)) {
      ASSERT_LT(slice, tracedSlices.size());
      const auto& t = tracedSlices[slice++];
      EXPECT_EQ(t.nal_unit_type, type);
      EXPECT_EQ(s.slice_type, t.fields.at("slice_type")) << slice;
      EXPECT_EQ(s.frame_num, t.fields.at("frame_num")) << slice;
      if (type == 5) {
        EXPECT_EQ(s.idr_pic_id, t.fields.at("idr_pic_id")) << slice;
      }
      if (s.pic_order_cnt_type == 0) {
        EXPECT_EQ(s.pic_order_cnt_lsb, t.fields.at("pic_order_cnt_lsb")) << slice;
      }
      // field_pic_flag is checked only for slices whose trace line includes it.
      if (t.fields.count("field_pic_flag")) {
        EXPECT_EQ(s.field_pic_flag, t.fields.at("field_pic_flag"));
      }
    }
  }
  // The parser must see exactly as many slices as the trace lists.
  EXPECT_EQ(slice, tracedSlices.size());
  EXPECT_GT(sps, 0u);
}

INSTANTIATE_TEST_SUITE_P(Clips, AvcClipTest, ::testing::Values("baseline", "bframes", "interlaced"));

}  // namespace
}  // namespace skyhop
