/*
 * Tests GifSource on GIFs built in memory with giflib's encoder. makeGif writes GifFrame
 * descriptions over a fixed eight-colour palette, and GifSource::fromData or fromFile decodes
 * them. expectCanvas compares the composed frames pixel by pixel. The cases cover each disposal
 * mode, a transparent index, a frame that reaches past the canvas, and delays given in hundredths
 * converted to milliseconds. They also cover interlaced row order, broken inputs, and
 * imageWithContentsOfFile returning the first frame.
 */
#include <gtest/gtest.h>
#include <gif_lib.h>

#include <fstream>
#include <vector>

#include "platform/GifSource.h"
#include "platform/ImageFile.h"
#include "tests/support/TempDir.h"

using platform::Color;
using platform::GifSource;

namespace {

// Palette indices of the test GIFs.
enum : uint8_t { R, G, B, W, K, Y, C, T };  // T: the transparent index where a frame uses one
// Indexed by the enum above, so R is entry 0 and T is entry 7.
const GifColorType kPalette[8] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                                  {0, 0, 0},   {255, 255, 0}, {0, 255, 255}, {9, 9, 9}};
constexpr Color kRed = Color::rgb(255, 0, 0), kGreen = Color::rgb(0, 255, 0), kBlue = Color::rgb(0, 0, 255),
                kWhite = Color::white(), kClear = Color::clear();

// left and top place the frame on the canvas. disposal is a giflib DISPOSE_ or DISPOSAL_ constant,
// and delayCs is in hundredths of a second.
struct GifFrame {
  int left, top, width, height;
  std::vector<uint8_t> pixels;  // row-major palette indices
  int disposal;
  int delayCs;
  int transparent = NO_TRANSPARENT_COLOR;
  bool interlace = false;
};

// giflib's output callback: UserData is the vector handed to EGifOpen, and returning len reports
// every byte written.
int writeToVector(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// A GIF89a of the given frames over a canvas, written with giflib's encoder.
std::vector<uint8_t> makeGif(int cw, int ch, const std::vector<GifFrame>& frames) {
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, writeToVector, &err);
  EXPECT_NE(gif, nullptr);
  // Writes a GIF89a header, which graphics control extensions require.
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(8, kPalette);
  // Background index 0 is red, yet the test expects an area disposed to background to become
  // clear, not red.
  EXPECT_EQ(EGifPutScreenDesc(gif, cw, ch, 8, 0, map), GIF_OK);
  GifFreeMapObject(map);
  for (const GifFrame& f : frames) {
    // Fields in giflib's order: disposal mode, user-input flag, delay and transparent index.
    GraphicsControlBlock gcb{f.disposal, false, f.delayCs, f.transparent};
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext), GIF_OK);
    EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, nullptr), GIF_OK);
    std::vector<int> order;
    // GIF interlacing writes rows in four passes: every 8th from 0, every 8th from 4, every 4th
    // from 2, then the odd rows. For a height of 8 the order is 0, 4, 2, 6, 1, 3, 5, 7.
    if (f.interlace) {
      for (int y = 0; y < f.height; y += 8) order.push_back(y);
      for (int y = 4; y < f.height; y += 8) order.push_back(y);
      for (int y = 2; y < f.height; y += 4) order.push_back(y);
      for (int y = 1; y < f.height; y += 2) order.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) order.push_back(y);
    }
    for (int y : order) {
      // Slices row y out of the row-major pixels, from y·width up to (y+1)·width.
      std::vector<GifPixelType> row(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
      EXPECT_EQ(EGifPutLine(gif, row.data(), f.width), GIF_OK);
    }
  }
  // Closing writes the trailer and frees the encoder.
  EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
  return out;
}

// Four frames over a 4x4 canvas exercising every disposal:
//  0: whole canvas red, kept.
//  1: 2x2 at (1,1), green with one transparent pixel at its top right; disposed to background.
//  2: blue pixel at (0,0); disposed to the previous canvas.
//  3: 2x2 white at (3,3), reaching past the canvas.
std::vector<uint8_t> disposalGif() {
  // Frame 1's pixels fill its 2x2 rectangle row by row, so T lands at canvas (2,1). Its delays of
  // 10, 20, 0 and 5 hundredths become 100, 200, 0 and 50 ms.
  return makeGif(4, 4, {{0, 0, 4, 4, std::vector<uint8_t>(16, R), DISPOSE_DO_NOT, 10},
                        {1, 1, 2, 2, {G, T, G, G}, DISPOSE_BACKGROUND, 20, T},
                        {0, 0, 1, 1, {B}, DISPOSE_PREVIOUS, 0},
                        {3, 3, 2, 2, {W, W, W, W}, DISPOSAL_UNSPECIFIED, 5}});
}

// Expected canvas as rows of colours.
void expectCanvas(const platform::ImagePtr& img, const std::vector<std::vector<Color>>& rows) {
  // An ASSERT here returns only from this helper; the calling test goes on.
  ASSERT_TRUE(img);
  ASSERT_EQ(img->height(), static_cast<int>(rows.size()));
  for (int y = 0; y < img->height(); ++y)
    for (int x = 0; x < img->width(); ++x) {
      const Color got = img->pixel(x, y), want = rows[y][x];
      // Prints channels as ints, because uint8_t would stream as characters.
      EXPECT_TRUE(got == want) << "(" << x << "," << y << ") got " << int(got.r) << "," << int(got.g) << ","
                               << int(got.b) << "," << int(got.a);
    }
}

}  // namespace

TEST(GifSource, ComposesFramesWithEveryDisposal) {
  const auto bytes = disposalGif();
  std::string err;
  auto gif = GifSource::fromData(bytes.data(), bytes.size(), &err);
  ASSERT_TRUE(gif) << err;
  EXPECT_EQ(gif->width(), 4);
  EXPECT_EQ(gif->height(), 4);
  ASSERT_EQ(gif->frameCount(), 4u);
  EXPECT_EQ(gif->delayMs(0), 100);
  EXPECT_EQ(gif->delayMs(1), 200);
  EXPECT_EQ(gif->delayMs(2), 0);
  EXPECT_EQ(gif->delayMs(3), 50);
  const Color r = kRed, g = kGreen, b = kBlue, w = kWhite, o = kClear;
  // Each SCOPED_TRACE lasts to the end of the test, so a failure lists every trace before it.
  SCOPED_TRACE("frame 0");
  expectCanvas(gif->frame(0), {{r, r, r, r}, {r, r, r, r}, {r, r, r, r}, {r, r, r, r}});
  SCOPED_TRACE("frame 1: the transparent pixel shows the red below");
  expectCanvas(gif->frame(1), {{r, r, r, r}, {r, g, r, r}, {r, g, g, r}, {r, r, r, r}});
  SCOPED_TRACE("frame 2: frame 1's area cleared to transparent");
  // Frame 1's disposal to background clears its whole 2x2 area, including (2,1), where red had
  // shown through.
  expectCanvas(gif->frame(2), {{b, r, r, r}, {r, o, o, r}, {r, o, o, r}, {r, r, r, r}});
  SCOPED_TRACE("frame 3: frame 2 undone, the white frame clipped to the canvas");
  // Frame 2's DISPOSE_PREVIOUS restores the canvas as it was after frame 1 was disposed. (0,0)
  // turns red again and the cleared area stays. Only (3,3) of the white frame lies on the canvas.
  expectCanvas(gif->frame(3), {{r, r, r, r}, {r, o, o, r}, {r, o, o, r}, {r, r, r, w}});
  // An index past the last frame gives no image and a delay of 0.
  EXPECT_FALSE(gif->frame(4));
  EXPECT_EQ(gif->delayMs(4), 0);
}

TEST(GifSource, InterlacedRowsLandInPlace) {
  // Eight rows make the interlaced image use all four passes.
  const uint8_t rowColour[8] = {R, G, B, W, K, Y, C, R};
  std::vector<uint8_t> px;
  for (uint8_t c : rowColour) px.insert(px.end(), 2, c);
  // Every row's two pixels share one colour, and the last argument turns interlacing on.
  const auto bytes = makeGif(2, 8, {{0, 0, 2, 8, px, DISPOSAL_UNSPECIFIED, 0, NO_TRANSPARENT_COLOR, true}});
  std::string err;
  auto gif = GifSource::fromData(bytes.data(), bytes.size(), &err);
  ASSERT_TRUE(gif) << err;
  ASSERT_EQ(gif->frameCount(), 1u);
  for (int y = 0; y < 8; ++y) {
    const GifColorType& c = kPalette[rowColour[y]];
    EXPECT_EQ(gif->frame(0)->pixel(1, y), Color::rgb(c.Red, c.Green, c.Blue)) << "row " << y;
  }
}

TEST(GifSource, BadFilesAreErrors) {
  const auto good = disposalGif();
  // Keeps the first two thirds of the file.
  std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3));
  // Drops the final byte, the GIF trailer.
  std::vector<uint8_t> noTrailer(good.begin(), good.end() - 1);
  std::vector<uint8_t> notGif = {'P', 'K', 3, 4, 0, 0, 0, 0};
  // Only the six-byte signature and version.
  std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 6);
  // A canvas of 65535 x 65535 is refused before anything is allocated for it.
  std::vector<uint8_t> huge = good;
  // Bytes 6 to 9 hold the logical screen width and height, each as 16 bits little-endian.
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
  struct Case {
    const char* name;
    // The reference members bind to vectors that outlive the loop.
    const std::vector<uint8_t>& bytes;
  };
  for (const Case& c : {Case{"cut", cut}, Case{"no trailer", noTrailer}, Case{"not a GIF", notGif},
                        Case{"header only", headerOnly}, Case{"huge canvas", huge}}) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(GifSource::fromData(c.bytes.data(), c.bytes.size(), &err));
    EXPECT_FALSE(err.empty());
  }
  std::string err;
  EXPECT_FALSE(GifSource::fromFile("/nonexistent/skyhop.gif", &err));
  EXPECT_FALSE(err.empty());
}

TEST(GifSource, ReadsFromFileAndAsFirstFrameImage) {
  skyhop_test::TempDir dir;
  const auto bytes = disposalGif();
  const std::string path = dir.str() + "/anim.gif";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto gif = GifSource::fromFile(path);
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->frameCount(), 4u);
  // Opening the GIF as a plain image yields its first frame, whose (0,0) pixel is red.
  auto first = platform::imageWithContentsOfFile(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pixel(0, 0), kRed);
}
