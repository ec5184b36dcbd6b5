/*
 * Checks readPng and writePng against each other. An image written in either pixel format must
 * read back with the same format, size and pixels. Truncated, forged, non-PNG or missing files,
 * and a directory path, must make readPng return nothing and set an error message. Every file is
 * written inside a TempDir.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Png.h"
#include "tests/support/TempDir.h"

using platform::Color;
using platform::Image;
using platform::PixelFormat;

namespace {

// Reads the whole file as raw bytes through istreambuf_iterator, which does not skip whitespace. A
// file that cannot be opened gives an empty vector.
std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes only the first n bytes, which lets the test make truncated copies. n must not exceed
// bytes.size().
void writeAll(const std::string& path, const std::vector<uint8_t>& bytes, size_t n) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(n));
}

}  // namespace

TEST(Png, RoundTripIsExactInBothFormats) {
  skyhop_test::TempDir dir;
  for (PixelFormat fmt : {PixelFormat::RGB24, PixelFormat::RGBA32}) {
    const int bpp = fmt == PixelFormat::RGB24 ? 3 : 4;
    const int w = 7, h = 5;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * bpp);
    // The bytes follow i*37+11 wrapped to 0..255, so neighbouring bytes differ and a swapped
    // channel or row shows as a mismatch; for example, the first three bytes are 11, 48 and 85.
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 + 11);
    auto src = Image::adopt(fmt, w, h, px, w * bpp);
    // The name carries bpp, so the two formats write img3.png and img4.png instead of overwriting
    // one file.
    const std::string path = dir.str() + "/img" + std::to_string(bpp) + ".png";
    std::string err;
    ASSERT_TRUE(platform::writePng(*src, path, &err)) << err;
    auto back = platform::readPng(path, &err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(back->format(), fmt);
    ASSERT_EQ(back->width(), w);
    ASSERT_EQ(back->height(), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(back->pixel(x, y), src->pixel(x, y)) << x << "," << y;
  }
}

TEST(Png, DamagedOrMissingFilesAreErrors) {
  skyhop_test::TempDir dir;
  auto src = Image::filled(40, 30, Color{10, 20, 30, 255});
  const std::string good = dir.str() + "/good.png";
  ASSERT_TRUE(platform::writePng(*src, good));
  const auto bytes = readAll(good);
  // The test cuts the file at 30 bytes and splices after byte 33, so the file must be longer than
  // both.
  ASSERT_GT(bytes.size(), 60u);

  const std::string cut = dir.str() + "/cut.png";
  writeAll(cut, bytes, bytes.size() / 2);
  const std::string header = dir.str() + "/header.png";
  // Thirty bytes keep the 8-byte signature and end partway through the IHDR chunk.
  writeAll(header, bytes, 30);
  // A chunk that claims 2 GB after the header (the decoder underneath would chew on it for minutes).
  std::vector<uint8_t> longChunk(bytes.begin(), bytes.begin() + 33);
  for (uint8_t b : std::initializer_list<uint8_t>{0x7F, 0xFF, 0xFF, 0x00, 't', 'E', 'X', 't'}) longChunk.push_back(b);
  longChunk.insert(longChunk.end(), bytes.begin() + 33, bytes.end());
  const std::string lying = dir.str() + "/lying.png";
  writeAll(lying, longChunk, longChunk.size());
  const std::string text = dir.str() + "/text.png";
  // One hundred 'x' bytes have no PNG signature at all.
  writeAll(text, std::vector<uint8_t>(100, 'x'), 100);

  // The last two paths are a file that was never written and the temporary directory itself; every
  // case must fail and also fill err.
  for (const std::string& p : {cut, header, lying, text, dir.str() + "/none.png", dir.str()}) {
    SCOPED_TRACE(p);
    std::string err;
    EXPECT_FALSE(platform::readPng(p, &err));
    EXPECT_FALSE(err.empty());
  }
  // writePng must fail when the parent folders do not exist.
  EXPECT_FALSE(platform::writePng(*src, dir.str() + "/no/such/folder/x.png"));
}
