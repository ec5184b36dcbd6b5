/*
 * Checks the Talvo wire helpers against byte layouts fixed by hand. The 46-byte command header and
 * the payload records are checked at their offsets, and the scramble index and JPEG marker test
 * are checked on table cases. The payload parsers are fed lengths just inside and just past what
 * their packets hold, including a 32-bit wrap. The search-reply parser, the card file-name and
 * fixed-field helpers, and the clock value sent to set the time are also covered.
 */
#include "app/TalvoProtocol.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/TalvoClient.h"

namespace skyhop {
namespace {

// The last byte is cast before its shift by 24 because a promoted int shifted that far overflows
// when the byte is 0x80 or more; the lower three bytes fit in an int.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

TEST(TalvoProtocol, HeaderEncodingPutsEveryFieldAtItsOffset) {
  struct Case {
    uint32_t type, flag, len;
  };
  // The last case spreads each field over several bytes, so a byte order error shows: len
  // 0x12345678 must appear as 78 56 34 12 at offset 22.
  for (Case c : {Case{1, 0, 0}, Case{2, 1, 0}, Case{9, 0, 124}, Case{18, 0, 196}, Case{0x101, 7, 0x12345678}}) {
    cmd_t h = talvo_make_header(c.type, c.flag, c.len);
    std::vector<uint8_t> b = talvo_encode(h, nullptr, 0);
    // With no payload the buffer is the header alone, whatever its len field says: a 10-byte tag,
    // five 32-bit fields at 10 to 29, then 16 zero bytes.
    ASSERT_EQ(b.size(), 46u);
    EXPECT_EQ(std::memcmp(b.data(), "talvo_cmd\0", 10), 0);
    EXPECT_EQ(le32(b, 10), c.type);
    EXPECT_EQ(le32(b, 14), c.flag);
    EXPECT_EQ(le32(b, 18), 0u);
    EXPECT_EQ(le32(b, 22), c.len);
    EXPECT_EQ(le32(b, 26), 0u);
    for (size_t i = 30; i < 46; ++i) EXPECT_EQ(b[i], 0) << i;
    cmd_t back;
    ASSERT_TRUE(talvo_decode_header(b.data(), b.size(), &back));
    // The decoded header must pass as a 46-byte reply of the type that was encoded, which closes
    // the round trip.
    EXPECT_TRUE(talvo_reply_accepted(back, 46, c.type));
  }
  cmd_t h;
  uint8_t shortBytes[45] = {};
  // One byte short of a header is refused.
  EXPECT_FALSE(talvo_decode_header(shortBytes, sizeof shortBytes, &h));
}

TEST(TalvoProtocol, PayloadRecordsHaveTheWireLayout) {
  _TALVO_RECORD_REPLAY_T r{};
  r.start = 100;
  r.end = 160;
  ASSERT_TRUE(talvo_copy_field(r.file, sizeof r.file, "/rec/a.avi"));
  // A 124-byte replay record after the header makes 170 bytes; start sits at payload offset 0, end
  // at 4 and the file path at 24.
  auto b = talvo_encode(talvo_make_header(9, 0, sizeof r), &r, sizeof r);
  ASSERT_EQ(b.size(), 170u);
  EXPECT_EQ(le32(b, 46), 100u);
  EXPECT_EQ(le32(b, 50), 160u);
  // The string read stops at the NUL that talvo_copy_field wrote after the path.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[46 + 24])), "/rec/a.avi");

  _TALVO_DOWNLOAD_INFO_T d{};
  ASSERT_TRUE(talvo_copy_field(d.file_name, sizeof d.file_name, "/rec/b.avi"));
  b = talvo_encode(talvo_make_header(18, 0, sizeof d), &d, sizeof d);
  // A 196-byte download record makes 242 bytes, with the file name at payload offset 16.
  ASSERT_EQ(b.size(), 242u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[46 + 16])), "/rec/b.avi");

  _TALVO_REC_PLAN_T p = talvo_day_plan(1, 3);
  // The unary plus promotes the narrow fields so gtest prints numbers rather than characters; day
  // 3 sets bit 3 (8), the plan covers 0 to 86399 seconds, and day 0 gives 1.
  EXPECT_EQ(+p.active, 1u);
  EXPECT_EQ(+p.day_flag, 8u);
  EXPECT_EQ(+p.start_time, 0u);
  EXPECT_EQ(+p.end_time, 86399u);
  EXPECT_EQ(+p.rec_time, 300u);
  EXPECT_EQ(+talvo_day_plan(0, 0).day_flag, 1u);
}

TEST(TalvoProtocol, ScrambleIndexTable) {
  struct Case {
    uint32_t size;
    uint64_t ts;
    int64_t index;
  };
  // A size of 0 has no index and gives -1. The last case's expectation is written with 3, the low
  // 32 bits of its timestamp.
  for (Case c : {Case{10, 1, 8}, Case{1, 0, 0}, Case{1, 123456, 0}, Case{0, 5, -1},
                 // 32-bit wrap: s = 0xFFFFFFFF, t = 0: (0 + s + s) ^ s = 0xFFFFFFFE ^ s = 1
                 Case{0xFFFFFFFFu, 0, 1}, Case{7, 0x100000003ull, ((0 + 7 + (3 ^ 7)) ^ 7) % 7}}) {
    EXPECT_EQ(talvo_scramble_index(c.size, c.ts), c.index) << c.size << " " << c.ts;
  }
  uint8_t frame[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Size 10 with timestamp 1 picks index 8 as in the table, so only byte 8 is inverted and its
  // neighbour 7 is left as it was.
  talvo_unscramble(frame, 10, 1);
  EXPECT_EQ(frame[8], static_cast<uint8_t>(~8));
  EXPECT_EQ(frame[7], 7);
}

TEST(TalvoProtocol, JpegMarkerCheck) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
  };
  // Shown cases pass with one FF D8 and one FF D9 in either order, and fail with none, with only
  // the start marker, or with two of each.
  for (const Case& c : std::vector<Case>{
           {{}, false},
           {{0xFF}, false},
           {{0xFF, 0xD8, 0xFF, 0xD9}, true},
           {{0xFF, 0xD8, 0x00, 0xFF, 0xD9}, true},
           {{0xFF, 0xD8, 0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD9}, false},  // embedded thumbnail
           {{0xFF, 0xD8, 0x00}, false},
           {{0xFF, 0xD9, 0xFF, 0xD8}, true},
       }) {
    EXPECT_EQ(jpeg_markers_ok(c.bytes.data(), c.bytes.size()), c.ok) << c.bytes.size();
  }
}

TEST(TalvoProtocol, PayloadParsersRefuseLengthsTheirPacketCannotHold) {
  // The video head is 32 bytes with the frame size at offset 4; 10 fills the 42-byte packet
  // exactly, 11 overruns it, 0xFFFFFFFF must not wrap past the check, and 31 bytes cannot hold the
  // head.
  std::vector<uint8_t> video(32 + 10, 0);
  video[4] = 10;  // size
  _TALVO_FRAME_HEAD_T fh;
  const uint8_t* frame = nullptr;
  EXPECT_TRUE(talvo_parse_video(video.data(), video.size(), &fh, &frame));
  EXPECT_EQ(frame, video.data() + 32);
  video[4] = 11;
  EXPECT_FALSE(talvo_parse_video(video.data(), video.size(), &fh, &frame));
  video[4] = 0xFF, video[5] = 0xFF, video[6] = 0xFF, video[7] = 0xFF;
  EXPECT_FALSE(talvo_parse_video(video.data(), video.size(), &fh, &frame));
  EXPECT_FALSE(talvo_parse_video(video.data(), 31, &fh, &frame));

  std::vector<uint8_t> photo(1000, 0);
  const uint8_t* jpeg;
  uint32_t len;
  // The JPEG length is 16 bits at offset 0 after a 128-byte information block. 872 is exactly 1000
  // minus 128; the exact flag accepts only that, while without it 871 fits and 873 does not.
  photo[0] = 872 & 0xFF, photo[1] = 872 >> 8;
  EXPECT_TRUE(talvo_parse_photo(photo.data(), photo.size(), true, &jpeg, &len));
  EXPECT_EQ(len, 872u);
  photo[0] = 871 & 0xFF;
  EXPECT_FALSE(talvo_parse_photo(photo.data(), photo.size(), true, &jpeg, &len));
  EXPECT_TRUE(talvo_parse_photo(photo.data(), photo.size(), false, &jpeg, &len));
  photo[0] = 873 & 0xFF;
  EXPECT_FALSE(talvo_parse_photo(photo.data(), photo.size(), false, &jpeg, &len));
  EXPECT_FALSE(talvo_parse_photo(photo.data(), 127, false, &jpeg, &len));
  // The card path is text at offset 12 inside the 116 bytes left of the information block.
  std::memcpy(&photo[12], "/mnt/p.jpg", 11);
  EXPECT_EQ(talvo_photo_card_path(photo.data(), photo.size()), "/mnt/p.jpg");
  std::memset(&photo[12], 'a', 116);  // no NUL inside the information: bounded
  EXPECT_EQ(talvo_photo_card_path(photo.data(), photo.size()).size(), 116u);

  // Download data follows the 196-byte info with its length at offset 4; 50 equals the 50 bytes
  // that follow and is accepted, while 49 is refused.
  std::vector<uint8_t> dl(196 + 50, 0);
  _TALVO_DOWNLOAD_INFO_T info;
  const uint8_t* chunk;
  dl[4] = 50;
  EXPECT_TRUE(talvo_parse_download(dl.data(), dl.size(), &info, &chunk));
  dl[4] = 49;
  EXPECT_FALSE(talvo_parse_download(dl.data(), dl.size(), &info, &chunk));
  // A packet of 100 bytes whose length + 196 wraps to 100 in 32 bits: refused.
  const uint32_t wrap = static_cast<uint32_t>(0x100000000ull - 196 + 100);
  std::vector<uint8_t> small(100, 0);
  std::memcpy(&small[4], &wrap, 4);
  EXPECT_EQ(static_cast<uint32_t>(wrap + 196), 100u);
  EXPECT_FALSE(talvo_parse_download(small.data(), small.size(), &info, &chunk));
  // 195 bytes cannot hold the info block.
  EXPECT_FALSE(talvo_parse_download(dl.data(), 195, &info, &chunk));

  _TALVO_CMD_HEARTBIT_T hb;
  // A heartbeat shorter than its record still parses: byte 0 gives sdcard and sdc_size, past the
  // given bytes, comes out 0.
  uint8_t shortHeart[4] = {1, 0, 0, 0};
  talvo_parse_heartbeat(shortHeart, sizeof shortHeart, &hb);
  EXPECT_EQ(+hb.sdcard, 1u);
  EXPECT_EQ(+hb.sdc_size, 0u);

  _TALVO_REC_PLAN_T plan;
  uint8_t planBytes[20] = {};
  // The record plan needs its full 20 bytes.
  EXPECT_TRUE(talvo_parse_rec_plan(planBytes, 20, &plan));
  EXPECT_FALSE(talvo_parse_rec_plan(planBytes, 19, &plan));
}

TEST(TalvoProtocol, SearchReplyRecords) {
  // Builds replies of 116-byte records: start at 0 as 10, 20, 30, a 5 at byte 4, and the path at
  // 16; only records that fit whole are written.
  auto reply = [](std::vector<std::string> paths, size_t bytes) {
    std::vector<uint8_t> b(bytes, 0);
    for (size_t i = 0; i < paths.size() && (i + 1) * 116 <= bytes; ++i) {
      b[i * 116] = static_cast<uint8_t>(10 * (i + 1));
      b[i * 116 + 4] = 5;
      std::memcpy(&b[i * 116 + 16], paths[i].data(), paths[i].size());
    }
    return b;
  };
  // 300 bytes hold two whole records (232), so the third is cut and the second's start is 20.
  auto r = reply({"/a/1.avi", "/a/2.avi", "/a/3.avi"}, 300);
  auto recs = talvo_parse_search(r.data(), r.size());
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(+recs[1].start, 20u);
  r = reply({"/a/1.avi"}, 100);
  EXPECT_TRUE(talvo_parse_search(r.data(), r.size()).empty());
  // An empty path ends the list, so the third record, though whole, is not returned.
  r = reply({"/a/1.avi", "", "/a/3.avi"}, 348);
  EXPECT_EQ(talvo_parse_search(r.data(), r.size()).size(), 1u);
  // A path that fills its 100 bytes without a NUL stays within them.
  r = std::vector<uint8_t>(116, 'x');
  recs = talvo_parse_search(r.data(), r.size());
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(talvo_field_text(recs[0].path, sizeof recs[0].path).size(), 100u);
}

TEST(TalvoProtocol, CardNamesAndFixedFields) {
  // The name is what follows the last slash; a trailing slash leaves it empty.
  EXPECT_EQ(talvo_card_file_name("/mnt/sd/rec/x.avi"), "x.avi");
  EXPECT_EQ(talvo_card_file_name("x.avi"), "x.avi");
  EXPECT_EQ(talvo_card_file_name("/mnt/sd/"), "");
  // Empty names, dot names and control characters such as newline and DEL are refused, while "..x"
  // and spaces pass.
  for (const char* bad : {"", ".", "..", "a\nb", "a\x7f"}) EXPECT_FALSE(talvo_safe_file_name(bad)) << bad;
  for (const char* good : {"x.avi", "..x", "a b.mp4"}) EXPECT_TRUE(talvo_safe_file_name(good)) << good;

  char field[100];
  // 99 characters plus the NUL fill the 100-byte field; 100 characters are refused and leave the
  // field empty, and null is refused.
  EXPECT_TRUE(talvo_copy_field(field, sizeof field, std::string(99, 'a').c_str()));
  EXPECT_EQ(std::strlen(field), 99u);
  EXPECT_FALSE(talvo_copy_field(field, sizeof field, std::string(100, 'a').c_str()));
  EXPECT_EQ(field[0], 0);
  EXPECT_FALSE(talvo_copy_field(field, sizeof field, nullptr));
}

TEST(TalvoProtocol, SetClockValueIsUtcPlusOffsetMinusEightHours) {
  // 12:00:00 local in a UTC+2 zone is 10:00:00 UTC.
  const int64_t utc = 1700000000 - 1700000000 % 86400 + 10 * 3600;
  EXPECT_EQ(talvo_set_time_value(utc, 7200), utc + 7200 - 28800);
}

}  // namespace
}  // namespace skyhop
