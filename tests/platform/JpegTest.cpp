/*
 * Tests the JPEG encoder and decoder. Flat four-colour images in RGB24 and RGBA32 must survive a
 * round trip at several sizes and qualities, and the encoder must write a baseline frame, not a
 * progressive one. The decoder must return no image and a non-empty message for truncated, random,
 * damaged or oversized input. quadrants builds the round-trip images, and sampleJpeg encodes a
 * textured picture that the error tests cut or damage.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Jpeg.h"

using platform::Color;
using platform::Image;
using platform::ImagePtr;
using platform::PixelFormat;

namespace {

// Four flat quadrants: red, green, blue, white.
ImagePtr quadrants(PixelFormat fmt, int w, int h) {
  // Bytes per pixel: 3 for RGB24, 4 for anything else.
  const int bpp = fmt == PixelFormat::RGB24 ? 3 : 4;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Color c = y < h / 2 ? (x < w / 2 ? Color::rgb(220, 20, 20) : Color::rgb(20, 200, 40))
                                : (x < w / 2 ? Color::rgb(30, 40, 210) : Color::white());
      // Rows are packed with no padding, so pixel (x, y) starts at (y*w + x)*bpp.
      uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * bpp;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      if (bpp == 4) p[3] = 128;  // alpha is dropped by JPEG
    }
  // The stride passed matches the packing above.
  return Image::adopt(fmt, w, h, std::move(px), w * bpp);
}

void expectNear(Color got, Color want, int tol) {
  EXPECT_NEAR(got.r, want.r, tol);
  EXPECT_NEAR(got.g, want.g, tol);
  EXPECT_NEAR(got.b, want.b, tol);
  // Decoded images have no alpha, so every pixel must read as opaque.
  EXPECT_EQ(got.a, 255);
}

// A textured picture, so that the entropy-coded data fills most of the file.
std::vector<uint8_t> sampleJpeg() {
  std::vector<uint8_t> px(64 * 48 * 3);
  // Neighbouring bytes differ, so the blocks don't collapse into flat runs that compress away.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7919) % 251);
  auto src = Image::adopt(PixelFormat::RGB24, 64, 48, std::move(px), 64 * 3);
  return platform::encodeJpeg(*src, 90);
}

}  // namespace

TEST(Jpeg, RoundTripKeepsSizeAndColours) {
  struct Case {
    PixelFormat fmt;
    int w, h, quality, tolerance;
  };
  // 33 x 17 is not a multiple of the block size, and the low quality 30 needs the wide tolerance
  // of 40.
  for (const Case& c : {Case{PixelFormat::RGB24, 64, 48, 90, 12}, Case{PixelFormat::RGBA32, 33, 17, 100, 12},
                        Case{PixelFormat::RGB24, 80, 60, 30, 40}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.quality);
    auto src = quadrants(c.fmt, c.w, c.h);
    std::string err;
    const auto bytes = platform::encodeJpeg(*src, c.quality, &err);
    ASSERT_FALSE(bytes.empty()) << err;
    // Every JPEG file starts with the two-byte SOI marker.
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
    auto out = platform::decodeJpeg(bytes, &err);
    ASSERT_TRUE(out) << err;
    EXPECT_EQ(out->width(), c.w);
    EXPECT_EQ(out->height(), c.h);
    // Output is RGB24 even when the source was RGBA32.
    EXPECT_EQ(out->format(), PixelFormat::RGB24);
    // Quadrant centres, away from the edges where chroma is blurred.
    expectNear(out->pixel(c.w / 4, c.h / 4), Color::rgb(220, 20, 20), c.tolerance);
    expectNear(out->pixel(3 * c.w / 4, c.h / 4), Color::rgb(20, 200, 40), c.tolerance);
    expectNear(out->pixel(c.w / 4, 3 * c.h / 4), Color::rgb(30, 40, 210), c.tolerance);
    expectNear(out->pixel(3 * c.w / 4, 3 * c.h / 4), Color::white(), c.tolerance);
  }
}

TEST(Jpeg, EncodedFileIsBaseline) {
  const auto bytes = sampleJpeg();
  bool sof0 = false, progressive = false;
  // Starts after the SOI marker. Entropy-coded 0xFF bytes are followed by a 0x00 stuffing byte, so
  // an 0xFF pair matching C0 or C2 is a frame marker.
  for (size_t i = 2; i + 1 < bytes.size(); ++i) {
    if (bytes[i] != 0xFF) continue;
    sof0 |= bytes[i + 1] == 0xC0;
    progressive |= bytes[i + 1] == 0xC2;
  }
  EXPECT_TRUE(sof0);
  EXPECT_FALSE(progressive);
}

TEST(Jpeg, TruncatedFileIsAnErrorAtEveryCut) {
  const auto bytes = sampleJpeg();
  // A file this size keeps all six cuts distinct and below the full length.
  ASSERT_GT(bytes.size(), 400u);
  // Cuts run from inside the header to size - 2, which drops only the final two-byte end marker,
  // so even a whole scan without EOI must fail.
  for (size_t keep : {size_t{3}, size_t{20}, size_t{200}, bytes.size() / 2, bytes.size() - 10, bytes.size() - 2}) {
    SCOPED_TRACE(keep);
    std::string err;
    EXPECT_FALSE(platform::decodeJpeg(bytes.data(), keep, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(Jpeg, GarbageAndDamagedDataAreErrors) {
  std::vector<uint8_t> noise(3000);
  uint32_t s = 7;
  // A fixed seed and a linear congruential step whose top byte is kept give the same noise on
  // every run.
  for (auto& b : noise) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> noiseWithSoi = noise;
  // A valid start marker gets the noise past the first check and into the segment parsing.
  noiseWithSoi[0] = 0xFF;
  noiseWithSoi[1] = 0xD8;

  // An end marker in the middle of the entropy-coded data: the scan is cut short.
  auto cutScan = sampleJpeg();
  const size_t mid = cutScan.size() / 2;
  cutScan[mid] = 0xFF;
  cutScan[mid + 1] = 0xD9;

  // A start-of-frame that declares 65000 x 65000 pixels.
  auto huge = sampleJpeg();
  // In a SOF0 segment the two-byte length and the precision byte come first, so i+5..i+6 is the
  // height and i+7..i+8 the width, both big-endian.
  for (size_t i = 2; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xFD;
      huge[i + 6] = huge[i + 8] = 0xE8;
      // Only the first frame header is changed.
      break;
    }

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  for (const Case& c : {Case{"empty", {}}, Case{"noise", noise}, Case{"noise after SOI", noiseWithSoi},
                        Case{"end marker inside the scan", cutScan}, Case{"absurd size", huge}}) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(platform::decodeJpeg(c.bytes, &err));
    EXPECT_FALSE(err.empty());
  }
  // A null pointer with a non-zero length is refused even without an error string.
  EXPECT_FALSE(platform::decodeJpeg(nullptr, 10));
}

TEST(Jpeg, EncoderRefusesBadGeometry) {
  // 12 bytes is exactly 2 x 2 pixels of RGB at stride 6.
  std::vector<uint8_t> px(12, 0);
  std::string err;
  EXPECT_TRUE(platform::encodeJpegRgb24(px.data(), 2, 2, 5, 90, &err).empty());  // stride below 2*3
  EXPECT_FALSE(err.empty());
  // A null pixel pointer or a zero width gives an empty result.
  EXPECT_TRUE(platform::encodeJpegRgb24(nullptr, 2, 2, 6, 90).empty());
  EXPECT_TRUE(platform::encodeJpegRgb24(px.data(), 0, 2, 6, 90).empty());
  EXPECT_FALSE(platform::encodeJpegRgb24(px.data(), 2, 2, 6, 0).empty());  // quality clamped to 1
}
