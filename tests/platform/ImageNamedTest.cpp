/*
 * Tests imageNamed, which turns a resource name into a cached Image: it tries a drawing (svg) of
 * the same stem first, then a PNG or JPEG bitmap, and otherwise returns a labelled placeholder
 * whose name it adds to missingImageNames. Most tests use ResourcesFolder, which points
 * SKYHOP_RESOURCES at a fresh temporary folder with an images subfolder and clears the imageNamed
 * cache on entry and exit, so results cached by one test never answer another. The tests also
 * cover rasterAtPixelSize, which draws a drawing again at a pixel size, caches each size and
 * returns bitmaps, placeholders and bad sizes unchanged, including when called from many threads.
 * The last test checks through a TestDriver screenshot that an ImageView draws its drawing for the
 * screen pixels it covers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ImageNamed.h"
#include "platform/ImageView.h"
#include "platform/Jpeg.h"
#include "platform/Png.h"
#include "platform/TestDriver.h"
#include "platform/Window.h"
#include "tests/support/TempDir.h"

using platform::Color;
using platform::Image;
using platform::imageNamed;

namespace {

// Pixels clearly darker than the placeholder's fill inside its frame: the written label.
int labelPixels(const Image& img) {
  int n = 0;
  // Skips a three-pixel margin on every side so the frame is not counted; for a 64-pixel side the
  // scan covers 3 to 60 in each direction.
  for (int y = 3; y < img.height() - 3; ++y)
    for (int x = 3; x < img.width() - 3; ++x) {
      const Color c = img.pixel(x, y);
      // A pixel counts only when all three channels are below 150, so lighter fill pixels are left
      // out.
      if (c.r < 150 && c.g < 150 && c.b < 150) ++n;
    }
  return n;
}

// Points SKYHOP_RESOURCES at a folder of its own for one test.
class ResourcesFolder {
 public:
  ResourcesFolder() {
    // Keeps any existing value so the destructor can put it back rather than unset it.
    const char* old = std::getenv("SKYHOP_RESOURCES");
    if (old) old_ = old, hadOld_ = true;
    // The tests write their files into this images subfolder, so it must exist before anything is
    // written there.
    std::filesystem::create_directories(dir_.path() / "images");
    // The third argument 1 overwrites any value already set.
    setenv("SKYHOP_RESOURCES", dir_.str().c_str(), 1);
    // Clearing the cache after the switch makes later lookups read the new folder instead of
    // returning images cached from the old one.
    platform::clearImageNamedCache();
  }
  ~ResourcesFolder() {
    if (hadOld_) setenv("SKYHOP_RESOURCES", old_.c_str(), 1);
    else unsetenv("SKYHOP_RESOURCES");
    // Clears the cache again so placeholders and images from this folder don't answer a later
    // test.
    platform::clearImageNamedCache();
  }
  std::string images() const { return (dir_.path() / "images").string(); }

 private:
  skyhop_test::TempDir dir_;
  std::string old_;
  // Tells an unset variable apart from one that was set to an empty string.
  bool hadOld_ = false;
};

}  // namespace

TEST(ImageNamed, MissingNameGivesLabelledPlaceholder) {
  ResourcesFolder res;
  auto img = imageNamed("no_such_artwork.png");
  ASSERT_TRUE(img);
  EXPECT_TRUE(img->isPlaceholder());
  EXPECT_EQ(img->width(), platform::kPlaceholderSide);
  EXPECT_EQ(img->height(), platform::kPlaceholderSide);
  EXPECT_EQ(img->pixel(0, 0).a, 255);
  // Pixel (0,0) lies on the frame and (w/2, 4) lies inside it, so their colours must differ.
  EXPECT_NE(img->pixel(0, 0), img->pixel(img->width() / 2, 4));  // frame, then fill
  EXPECT_GT(labelPixels(*img), 20);
  // A second call with the same name gives back the same pointer, so pointer equality shows the
  // cache hit.
  EXPECT_EQ(imageNamed("no_such_artwork.png"), img);  // cached

  struct Case {
    const char* name;
    platform::Size hint;
    int w, h;
  };
  // A size hint sets the placeholder's size, a name needs no extension, and an empty hint falls
  // back to 64 x 64. The long name must still draw more than 10 label pixels.
  for (const Case& c : {Case{"main_background-568h.png", {568, 320}, 568, 320}, Case{"trimHFore", {24, 40}, 24, 40},
                        Case{"a_rather_long_image_name_that_needs_lines", {}, 64, 64}}) {
    SCOPED_TRACE(c.name);
    auto p = imageNamed(c.name, c.hint);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->isPlaceholder());
    EXPECT_EQ(p->width(), c.w);
    EXPECT_EQ(p->height(), c.h);
    EXPECT_GT(labelPixels(*p), 10);
  }
}

TEST(ImageNamed, LoadsPngAndJpegWithOrWithoutExtension) {
  ResourcesFolder res;
  auto knob = Image::filled(12, 10, Color{200, 50, 25, 255});
  ASSERT_TRUE(platform::writePng(*knob, res.images() + "/knob.png"));
  // Quality 95 keeps the flat colour close enough for the tolerance used below.
  const auto jpeg = platform::encodeJpeg(*Image::filled(16, 16, Color::rgb(30, 60, 200)), 95);
  std::ofstream(res.images() + "/photo.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  // The file exists but holds text, so it is found and then fails to decode.
  std::ofstream(res.images() + "/broken.png") << "not a picture";

  for (const char* name : {"knob", "knob.png"}) {
    SCOPED_TRACE(name);
    auto img = imageNamed(name);
    ASSERT_TRUE(img);
    EXPECT_FALSE(img->isPlaceholder());
    EXPECT_EQ(img->width(), 12);
    // PNG is lossless, so the colour must come back exactly.
    EXPECT_EQ(img->pixel(5, 5), Color::rgb(200, 50, 25));
  }
  // A bare stem also finds the .jpg file.
  auto photo = imageNamed("photo");
  ASSERT_TRUE(photo);
  EXPECT_FALSE(photo->isPlaceholder());
  EXPECT_EQ(photo->width(), 16);
  // JPEG is lossy, so only the blue channel is checked, and only within 8.
  EXPECT_NEAR(photo->pixel(8, 8).b, 200, 8);

  auto broken = imageNamed("broken.png");
  ASSERT_TRUE(broken);
  // A file that fails to decode still gives a placeholder, not a null pointer.
  EXPECT_TRUE(broken->isPlaceholder());
}

TEST(ImageNamed, OurStickArtworkShipsWithTheResources) {
  // No ResourcesFolder here: the lookup uses the SKYHOP_RESOURCES the process started with, and
  // clearing the cache stops earlier tests' entries from answering.
  platform::clearImageNamedCache();
  for (const char* name : {"direction_panel.png", "fxlr.png", "trimcon.png"}) {
    SCOPED_TRACE(name);
    auto img = imageNamed(name);
    ASSERT_TRUE(img);
    EXPECT_FALSE(img->isPlaceholder());
    // The alpha checked below needs a format that has an alpha channel.
    EXPECT_EQ(img->format(), platform::PixelFormat::RGBA32);
    EXPECT_EQ(img->pixel(0, 0).a, 0);  // transparent outside the circle
  }
}

namespace {

// A drawing of w x h units: white, with a red band one unit wide at x = 4.
void writeDrawing(const std::string& path, int w, int h, const std::string& extra = "") {
  // Width, height and viewBox are equal, so one unit is one pixel at natural size. `extra` is
  // appended inside the svg tag as further attributes.
  std::ofstream(path) << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << w << "\" height=\"" << h
                      << "\" viewBox=\"0 0 " << w << ' ' << h << "\"" << extra << ">"
                      << "<rect x=\"0\" y=\"0\" width=\"" << w << "\" height=\"" << h << "\" fill=\"#ffffff\"/>"
                      << "<rect x=\"4\" y=\"0\" width=\"1\" height=\"" << h << "\" fill=\"#ff0000\"/></svg>";
}

// Opaque pure red, compared exactly, so any blending at the band's edges fails the checks.
constexpr Color kBandRed{255, 0, 0, 255};

}  // namespace

TEST(ImageNamed, DrawingOfTheStemComesFirstAtTheSizeTheCallerLaysItOut) {
  ResourcesFolder res;
  writeDrawing(res.images() + "/topVideo.svg", 12, 10);
  // A bitmap of the same stem loses to the drawing.
  ASSERT_TRUE(platform::writePng(*Image::filled(3, 3, Color::rgb(0, 0, 255)), res.images() + "/topVideo.png"));

  struct Case {
    const char* name;
    platform::Size size;
    int w, h;
  };
  // With no size, the drawing's own 12 x 10 is used whether it is asked for as .png, bare or .svg.
  // A size renders at that size, and 100.4 x 90.6 rounds to the nearest pixel, giving 100 x 91.
  for (const Case& c : {Case{"topVideo.png", {}, 12, 10}, Case{"topVideo", {}, 12, 10},
                        Case{"topVideo.svg", {}, 12, 10}, Case{"topVideo.png", {48, 40}, 48, 40},
                        Case{"topVideo.png", {100.4, 90.6}, 100, 91}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.w));
    auto img = imageNamed(c.name, c.size);
    ASSERT_TRUE(img);
    EXPECT_FALSE(img->isPlaceholder());
    EXPECT_TRUE(img->drawing());
    EXPECT_EQ(img->width(), c.w);
    EXPECT_EQ(img->height(), c.h);
    // The corner would be blue if the 3 x 3 PNG had been used instead of the drawing.
    EXPECT_NE(img->pixel(0, 0), Color::rgb(0, 0, 255));
    EXPECT_EQ(imageNamed(c.name, c.size), img);  // cached per name and size
  }
  // Different sizes of one name are different cache entries.
  EXPECT_NE(imageNamed("topVideo.png", {48, 40}), imageNamed("topVideo.png", {100, 90}));
  // A name answered by a drawing is not recorded as missing.
  EXPECT_TRUE(platform::missingImageNames().empty());
}

TEST(ImageNamed, BrokenDrawingFallsBackToTheBitmapThenToThePlaceholder) {
  ResourcesFolder res;
  // A truncated drawing with a percentage width; the PNG of the same stem must be used instead.
  std::ofstream(res.images() + "/knob.svg") << "<svg width=\"100%\">";
  ASSERT_TRUE(platform::writePng(*Image::filled(5, 4, Color::rgb(9, 99, 199)), res.images() + "/knob.png"));
  std::ofstream(res.images() + "/lonely.svg") << "not a drawing";

  auto knob = imageNamed("knob.png", {30, 30});
  ASSERT_TRUE(knob);
  EXPECT_FALSE(knob->isPlaceholder());
  EXPECT_FALSE(knob->drawing());
  EXPECT_EQ(knob->width(), 5);  // a bitmap keeps its own size
  // lonely.svg exists but cannot be read and there is no bitmap, so a placeholder is made at the
  // hinted size.
  auto lonely = imageNamed("lonely.png", {30, 20});
  ASSERT_TRUE(lonely);
  EXPECT_TRUE(lonely->isPlaceholder());
  EXPECT_EQ(lonely->width(), 30);
  // The set records the name exactly as it was asked for.
  EXPECT_EQ(platform::missingImageNames(), std::set<std::string>{"lonely.png"});
}

TEST(ImageNamed, RasterAtPixelSizeDrawsTheDrawingAgainAndLeavesBitmapsAlone) {
  ResourcesFolder res;
  writeDrawing(res.images() + "/band.svg", 10, 10);
  ASSERT_TRUE(platform::writePng(*Image::filled(6, 6, Color::rgb(1, 2, 3)), res.images() + "/plain.png"));
  auto band = imageNamed("band.png", {10, 10});
  ASSERT_TRUE(band);

  // At twice the size the band at unit 4 covers pixels 8 and 9 exactly.
  auto twice = platform::rasterAtPixelSize(band, 20, 20);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->width(), 20);
  EXPECT_EQ(twice->height(), 20);
  // The one-unit band is exactly two pixels wide with hard edges: drawn again, not scaled up.
  for (int x : {8, 9}) EXPECT_EQ(twice->pixel(x, 10), kBandRed) << x;
  for (int x : {7, 10}) EXPECT_EQ(twice->pixel(x, 10), Color::white()) << x;
  EXPECT_EQ(platform::rasterAtPixelSize(band, 20, 20), twice);  // cached per size
  // The picture at 20 x 20 can itself be drawn again at another size.
  EXPECT_EQ(platform::rasterAtPixelSize(twice, 10, 10)->width(), 10);
  EXPECT_EQ(platform::rasterAtPixelSize(band, 10, 10), band);  // its own size
  // Odd sizes with unequal sides are drawn as asked.
  auto odd = platform::rasterAtPixelSize(band, 31, 17);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->width(), 31);
  EXPECT_EQ(odd->height(), 17);

  auto plain = imageNamed("plain.png");
  // Bitmaps come back as the same pointer whatever size is asked.
  EXPECT_EQ(platform::rasterAtPixelSize(plain, 60, 60), plain);
  auto missing = imageNamed("missing.png", {10, 10});
  // A placeholder also comes back unchanged.
  EXPECT_EQ(platform::rasterAtPixelSize(missing, 20, 20), missing);
  // A zero side returns the input rather than an empty picture.
  EXPECT_EQ(platform::rasterAtPixelSize(band, 0, 20), band);
  EXPECT_EQ(platform::rasterAtPixelSize(nullptr, 20, 20), nullptr);
}

TEST(ImageNamed, PicturesAtPixelSizesFromManyThreads) {
  ResourcesFolder res;
  writeDrawing(res.images() + "/band.svg", 10, 10);
  // No hint, so the band is at its own 10 x 10.
  auto band = imageNamed("band.png");
  ASSERT_TRUE(band);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Sides run over the seven values 10 to 16 and threads start at different offsets, so
        // several threads often ask for the same size at once; for example, thread 3 at i = 4 asks
        // for 10 + 7 % 7 = 10.
        const int side = 10 + (i + t) % 7;
        auto img = platform::rasterAtPixelSize(band, side, side);
        if (!img || img->width() != side || img->height() != side) ++wrong;
        // imageNamed must keep returning the one cached pointer while other threads draw.
        if (imageNamed("band.png") != band) ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every thread got the one cached picture of a size.
  EXPECT_EQ(platform::rasterAtPixelSize(band, 12, 12), platform::rasterAtPixelSize(band, 12, 12));
}

// On screen a drawing is drawn for the pixels it covers: its one-unit band stays sharp and
// exactly `scale` pixels wide, not a small picture scaled up.
TEST(ImageNamed, ADrawingOnScreenIsDrawnForThePixelsItCovers) {
  ResourcesFolder res;
  writeDrawing(res.images() + "/band.svg", 10, 10);
  // The window is wider than the view, and the scan below covers only the view's 10 units.
  auto win = std::make_shared<platform::Window>(platform::Rect{0, 0, 20, 10});
  auto view = std::make_shared<platform::ImageView>(platform::Rect{0, 0, 10, 10});
  // The drawing is laid out at 10 x 10 units, so one unit of the view is scale pixels on the
  // screenshot.
  view->setImage(imageNamed("band", {10, 10}));
  win->addSubview(view);
  platform::TestDriver driver(win.get());
  for (int scale : {1, 2, 3}) {
    platform::ImagePtr shot = driver.screenshot(scale);
    ASSERT_TRUE(shot);
    int red = 0, blended = 0;
    for (int x = 0; x < 10 * scale; ++x) {
      // Samples the middle row of the view at this scale.
      const Color c = shot->pixel(x, 5 * scale);
      if (c == kBandRed) ++red;
      else if (c != Color::white()) ++blended;
    }
    // A one-unit band is exactly scale red pixels wide.
    EXPECT_EQ(red, scale) << scale << "x";
    // A pixel that is neither red nor white would show the band scaled with filtering rather than
    // drawn again.
    EXPECT_EQ(blended, 0) << scale << "x";
  }
}
