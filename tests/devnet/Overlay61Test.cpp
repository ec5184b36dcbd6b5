// Title glyphs from a generated glyph file, and the Dev61 overlay (type 1) in three exchanges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DEV_Net_SDK/ConfigFields.h"
#include "DEV_Net_SDK/DeviceConfig.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LoadGlyphs.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;
// The expectations below need kGlyphsPerRow to be 94 (A2 A1 maps to glyph 94). The file therefore
// holds 87 * 94 = 8178 glyphs, and the last index is 8177.
constexpr int kRows = 87;

// The 27 bytes of glyph g in the generated file: its index, then a pattern of it.
Bytes GlyphOf(long g) {
  // Bytes 0 and 1 carry g little-endian, so a glyph read from the wrong offset fails the
  // comparison. The remaining bytes are g * 31 + k, truncated to a byte.
  Bytes b(devnet::kGlyphBytes);
  b[0] = static_cast<uint8_t>(g);
  b[1] = static_cast<uint8_t>(g >> 8);
  for (int k = 2; k < devnet::kGlyphBytes; ++k) b[static_cast<size_t>(k)] = static_cast<uint8_t>(g * 31 + k);
  return b;
}

// The row comes from the lead byte and the column from the trail byte, both counted from 0xA1.
// Example: B0 A1 gives 15 * 94 + 0 = 1410, and F7 FE gives 86 * 94 + 93 = 8177, the file's last
// glyph.
long GlyphIndex(uint8_t lead, uint8_t trail) { return (lead - 0xA1L) * devnet::kGlyphsPerRow + (trail - 0xA1L); }

// A glyph file of the GB2312 layout in a temporary folder, set as the SDK's font path.
struct GlyphFont : testing::Test {
  void SetUp() override {
    devnet_test::UseFastSdkSettings();
    // The settings are process-wide, so TearDown restores the font path and reapplies the fast
    // settings for the tests that follow.
    devnet::sdkSettings().replyTimeoutMs = 2000;
    path = dir.str() + "/Font.bin";
    Write(path, kRows * devnet::kGlyphsPerRow);
    devnet::sdkSettings().fontPath.Set(path);
  }
  void TearDown() override {
    devnet::sdkSettings().fontPath.Set("Font.bin");
    devnet_test::UseFastSdkSettings();
  }
  // Writes glyphs 0..count-1, then extra bytes of the next glyph.
  static void Write(const std::string& file, long count, int extra = 0) {
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Glyph g starts at byte g * 27, matching the index GlyphIndex computes.
    for (long g = 0; g < count; ++g) std::fwrite(GlyphOf(g).data(), 1, devnet::kGlyphBytes, f);
    // Writing extra bytes of glyph count leaves a file that stops part-way through that glyph.
    std::fwrite(GlyphOf(count).data(), 1, static_cast<size_t>(extra), f);
    std::fclose(f);
  }
  skyhop_test::TempDir dir;
  std::string path;
};

Bytes Title(const std::string& s) {
  // Builds a zero-padded 32-byte title field: longer strings are cut at 32, and shorter ones are
  // followed by NULs.
  Bytes t(32, 0);
  std::memcpy(t.data(), s.data(), s.size() < 32 ? s.size() : 32);
  return t;
}

TEST_F(GlyphFont, LoadGlyphsReadsEachDoubleByteCharacter) {
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += {char(0xB0 + i), char(0xA1 + i)};
  struct Case {
    std::string text;
    int expectedBytes;
    std::vector<long> glyphs;  // -1: a glyph whose bytes are not read
    int result;
  };
  // Each row gives the title, the bytes counted, the glyph indices expected in order in out, and
  // the return value. A pair whose index is below zero or past the last glyph still counts 27
  // bytes, leaves zeros and makes the call return 0. Example: A1 41 gives 0 * 94 + (0x41 - 0xA1) =
  // -96. A lead byte with no trail byte inside the 32 bytes is skipped, and the call still returns
  // 1.
  const Case cases[] = {
      {"AB\xB0\xA1", 27, {GlyphIndex(0xB0, 0xA1)}, 1},
      {std::string(1, char(0xA1)) + char(0xA1) + "x" + char(0xF7) + char(0xFE), 54, {0, GlyphIndex(0xF7, 0xFE)}, 1},
      {"AB\xB0", 0, {}, 1},                             // a lone lead byte at the end
      {std::string(31, 'a') + char(0xB0), 0, {}, 1},     // a lead byte in the field's last byte
      {"\xA1\x41", 27, {-1}, 0},                         // a trail byte before the table start
      {"\xFE\xFE", 27, {-1}, 0},                         // a glyph past the end of the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(devnet_test::Hex(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size()));
    Bytes title = Title(c.text);
    title.push_back(0xA1);  // a byte after the 32-byte field is never a trail byte
    Bytes out(4050, 0);
    int count = -1;
    EXPECT_EQ(devnet::LoadGlyphs(title.data(), 32, out.data(), 4050, &count), c.result);
    EXPECT_EQ(count, c.expectedBytes);
    for (size_t i = 0; i < c.glyphs.size(); ++i) {
      const Bytes got(out.begin() + 27 * static_cast<long>(i), out.begin() + 27 * static_cast<long>(i + 1));
      EXPECT_EQ(got, c.glyphs[i] < 0 ? Bytes(27, 0) : GlyphOf(c.glyphs[i])) << i;
    }
  }
  Bytes out(4050, 0);
  int count = 0;
  // Sixteen pairs fill the field exactly, giving 16 * 27 = 432 bytes, and the sixteenth pair, BF
  // B0, lands in slot 15.
  EXPECT_EQ(devnet::LoadGlyphs(reinterpret_cast<const uint8_t*>(sixteen.data()), 32, out.data(), 4050, &count), 1);
  EXPECT_EQ(count, 432);
  EXPECT_EQ(Bytes(out.begin() + 15 * 27, out.begin() + 16 * 27), GlyphOf(GlyphIndex(0xBF, 0xB0)));

  // The count never passes the capacity; an empty title counts nothing.
  count = -1;
  // Capacity 40 holds one 27-byte glyph but not two, so the count stops at 27 and the call returns
  // 0.
  EXPECT_EQ(devnet::LoadGlyphs(reinterpret_cast<const uint8_t*>(sixteen.data()), 32, out.data(), 40, &count), 0);
  EXPECT_EQ(count, 27);
  count = -1;
  EXPECT_EQ(devnet::LoadGlyphs(Title("").data(), 32, out.data(), 4050, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(devnet::LoadGlyphs(nullptr, 32, out.data(), 4050, &count), 0);
}

TEST_F(GlyphFont, ShortAndMissingFiles) {
  // A file that ends 10 bytes into a glyph: those bytes are read, the rest stays as it was.
  Write(path, devnet::kGlyphsPerRow, 10);
  Bytes out(54, 0xCC);
  int count = 0;
  // A2 A1 is glyph 94, the first glyph past the 94 whole ones written. Only its first 10 bytes
  // exist, and the call returns 0.
  EXPECT_EQ(devnet::LoadGlyphs(Title("\xA2\xA1").data(), 32, out.data(), 54, &count), 0);
  EXPECT_EQ(count, 27);
  const Bytes glyph = GlyphOf(94);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), Bytes(glyph.begin(), glyph.begin() + 10));
  EXPECT_EQ(out[10], 0xCC);

  // No file: every pair still counts 27 bytes, none is read.
  devnet::sdkSettings().fontPath.Set(dir.str() + "/absent.bin");
  std::fill(out.begin(), out.end(), 0);
  // The z between the pairs is skipped, so two pairs count 54 bytes even with no file to read
  // from.
  EXPECT_EQ(devnet::LoadGlyphs(Title("\xB0\xA1z\xB0\xA2").data(), 32, out.data(), 54, &count), 0);
  EXPECT_EQ(count, 54);
  EXPECT_EQ(out, Bytes(54, 0));
}

// The 64-byte caller record of the overlay with a title.
Bytes OverlayRecord(const std::string& title) {
  // The offsets follow the wire checks below. Offsets 4, 8 and 12 feed the first exchange, byte 2
  // switches the title on, bytes 16, 20, 24 and 60 feed the title header, and bytes 28..59 hold
  // the title.
  Bytes r(64, 0);
  r[0] = 1;
  r[1] = 3;
  r[2] = 1;
  devnet::StoreI32(&r[4], 0x10203);   // narrowed to 16 bits
  devnet::StoreI32(&r[8], 640);
  devnet::StoreI32(&r[12], -2);
  r[16] = 9;
  devnet::StoreI32(&r[20], 100);
  devnet::StoreI32(&r[24], 200);
  std::memcpy(&r[28], title.data(), title.size() < 32 ? title.size() : 32);
  devnet::StoreI32(&r[60], 0x11223344);
  return r;
}

TEST_F(GlyphFont, OverlaySetSendsThreePartsWithGlyphs) {
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += {char(0xC0), char(0xA1 + i)};
  struct Case {
    std::string title;
    bool font;
    size_t payload;
    uint16_t count;
  };
  // The payload is 46 header and title bytes plus 27 per pair: 46 + 27 = 73, 46 + 0 = 46 and 46 +
  // 432 = 478. Without a font file, a pair is still counted and sent as 27 zero bytes.
  const Case cases[] = {{"AB\xB0\xA1", true, 73, 27}, {"", true, 46, 0}, {sixteen, true, 478, 432},
                        {"AB\xB0\xA1", false, 73, 27}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    devnet::sdkSettings().fontPath.Set(c.font ? path : dir.str() + "/absent.bin");
    // A fresh simulated module per row, so Received sees only this call's packets.
    devnet_test::ModuleDevice m(modsim::ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    Bytes record = OverlayRecord(c.title);
    ASSERT_EQ(devnet::SetDevConfig(m.device, 1, 0, record.data(), 64), 1);
    const auto first = m.Received(5, 7);
    ASSERT_EQ(first.size(), 1u);
    // In the first exchange, 0x10203 goes out as 0302, its low 16 bits little-endian. 640 goes out
    // as 8002, and -2 as four bytes.
    EXPECT_EQ(devnet_test::Hex(first[0].payload.data(), first[0].payload.size()), "01" "03000000" "0302" "8002" "feffffff");
    ASSERT_EQ(m.Received(5, 23).size(), 1u);
    EXPECT_EQ(m.Received(5, 23)[0].payload, Bytes{1});
    const auto title = m.Received(5, 11);
    ASSERT_EQ(title.size(), 1u);
    const Bytes& p = title[0].payload;
    ASSERT_EQ(p.size(), c.payload);
    // The title header holds byte 16, then 100 and 200 as 16-bit values, two fixed bytes, the
    // int32 from offset 60, and finally the glyph byte count in host order.
    EXPECT_EQ(devnet_test::Hex(p.data(), 13), std::string("09" "6400" "c800" "0c" "12" "44332211") +
                                                  devnet_test::Hex(reinterpret_cast<const uint8_t*>(&c.count), 2));
    EXPECT_EQ(std::memcmp(&p[13], &record[28], 32), 0);
    EXPECT_EQ(p[45], 0);
    if (c.count == 27) {
      EXPECT_EQ(Bytes(p.begin() + 46, p.end()), c.font ? GlyphOf(15 * 94) : Bytes(27, 0));
    }
  }
}

TEST_F(GlyphFont, OverlaySetMakesEveryExchange) {
  devnet_test::ModuleDevice m(modsim::ModuleFamily::Dev61);
  ASSERT_TRUE(m.ok());
  // The first exchange is answered with a failure so the test can show the other two are still
  // sent.
  m.Answer(5, 7, {}, 1, 20);
  Bytes record = OverlayRecord("");
  record[2] = 2;  // only 1 switches the title on
  // The failed first exchange makes the call return 0 with an error set. The toggle, sent as 0,
  // and the title exchange still go out.
  EXPECT_EQ(devnet::SetDevConfig(m.device, 1, 0, record.data(), 64), 0);
  const int error = devnet::GetLastError();
  EXPECT_NE(error, 0);
  EXPECT_EQ(m.Received(5, 23).size(), 1u);
  EXPECT_EQ(m.Received(5, 23)[0].payload, Bytes{0});
  EXPECT_EQ(m.Received(5, 11).size(), 1u);
  // 63 bytes is one short of the record. The call fails with kErrIllegalParameter before sending
  // anything, so the 5/7 count stays at 1.
  EXPECT_EQ(devnet::SetDevConfig(m.device, 1, 0, record.data(), 63), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(m.Received(5, 7).size(), 1u);
}

TEST_F(GlyphFont, OverlayGetToleratesSomeFailedParts) {
  // The replies are shaped like the set's wire packets. The title reply is 46 bytes, with a glyph
  // count of 27 and a NUL-ended title.
  const Bytes first = devnet_test::FromHex("01" "03000000" "0302" "8002" "feffffff");
  Bytes title = devnet_test::FromHex("09" "6400" "c800" "0c12" "44332211" "1b00");
  const std::string text = "\xB0\xA1 title";
  title.insert(title.end(), text.begin(), text.end());
  title.resize(46, 0);
  enum Reply { kGood, kFail, kShort };
  struct Case {
    Reply first, toggle, title;
    int result;
    int error;  // 0: not checked
  };
  // A reply one byte short fails the whole get with error 2005. A failed reply only leaves its
  // part zero, and the get still returns 1 unless all three parts fail.
  const Case cases[] = {
      {kGood, kGood, kGood, 1, 0},          {kGood, kFail, kGood, 1, 0},
      {kShort, kGood, kGood, 0, 2005},      {kGood, kShort, kGood, 0, 2005},
      {kGood, kGood, kShort, 0, 2005},      {kGood, kGood, kFail, 1, 0},
      {kFail, kFail, kFail, 0, 0},          {kFail, kFail, kGood, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << c.toggle << c.title);
    devnet_test::ModuleDevice m(modsim::ModuleFamily::Dev61);
    ASSERT_TRUE(m.ok());
    // kFail scripts an error answer, and kShort drops the good reply's last byte.
    auto script = [&](uint8_t sub, Reply r, const Bytes& good) {
      if (r == kFail) {
        m.Answer(5, sub, {}, 1, 20);
      } else {
        m.Answer(5, sub, r == kShort ? Bytes(good.begin(), good.end() - 1) : good);
      }
    };
    script(5, c.first, first);
    script(21, c.toggle, Bytes{7});
    script(9, c.title, title);
    // The 0xEE fill shows that nothing is written past the 64-byte record, at out[64].
    Bytes out(70, 0xEE);
    int returned = 0;
    EXPECT_EQ(devnet::GetDevConfig(m.device, 1, 0, out.data(), 70, &returned), c.result);
    if (c.error != 0) {
      EXPECT_EQ(devnet::GetLastError(), c.error);
    }
    EXPECT_EQ(returned, 64);
    // All three exchanges are attempted whatever fails first.
    EXPECT_EQ(m.Received(5, 5).size() + m.Received(5, 21).size() + m.Received(5, 9).size(), 3u);
    EXPECT_EQ(out[64], 0xEE);
    if (c.first == kGood) {
      EXPECT_EQ(out[1], 3);
      // The 16-bit 0302 from the reply comes back as 0x0203 in the int32 slot.
      EXPECT_EQ(devnet::LoadI32(&out[4]), 0x0203);
      EXPECT_EQ(devnet::LoadI32(&out[8]), 640);
      EXPECT_EQ(devnet::LoadI32(&out[12]), -2);
    } else {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), Bytes(2, 0));
    }
    // The good toggle reply byte is 7, yet the field reads 1; a failed toggle leaves 0.
    EXPECT_EQ(out[2], c.toggle == kGood ? 1 : 0);
    if (c.title == kGood) {
      EXPECT_EQ(out[16], 9);
      EXPECT_EQ(devnet::LoadI32(&out[20]), 100);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[28])), text);
      EXPECT_EQ(devnet::LoadI32(&out[60]), 0x11223344);
    } else {
      EXPECT_EQ(out[16], 0);
    }
  }
  devnet_test::ModuleDevice m(modsim::ModuleFamily::Dev61);
  ASSERT_TRUE(m.ok());
  Bytes out(63, 0);
  int returned = 0;
  // With too small a buffer, the call returns illegal parameter and still sets returned to 64, and
  // no first exchange is sent.
  EXPECT_EQ(devnet::GetDevConfig(m.device, 1, 0, out.data(), 63, &returned), 0);
  EXPECT_EQ(devnet::GetLastError(), devnet::kErrIllegalParameter);
  EXPECT_EQ(returned, 64);
  EXPECT_TRUE(m.Received(5, 5).empty());
}

}  // namespace
