#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ImageNamed.h"
#include "platform/Jpeg.h"
#include "platform/Png.h"
#include "tests/support/TempDir.h"

using platform::Color;
using platform::Image;
using platform::imageNamed;

namespace {

// Pixels clearly darker than the placeholder's fill inside its frame: the written label.
int labelPixels(const Image& img) {
  int n = 0;
  for (int y = 3; y < img.height() - 3; ++y)
    for (int x = 3; x < img.width() - 3; ++x) {
      const Color c = img.pixel(x, y);
      if (c.r < 150 && c.g < 150 && c.b < 150) ++n;
    }
  return n;
}

// Points SKYHOP_RESOURCES at a folder of its own for one test.
class ResourcesFolder {
 public:
  ResourcesFolder() {
    const char* old = std::getenv("SKYHOP_RESOURCES");
    if (old) old_ = old, hadOld_ = true;
    std::filesystem::create_directories(dir_.path() / "images");
    setenv("SKYHOP_RESOURCES", dir_.str().c_str(), 1);
    platform::clearImageNamedCache();
  }
  ~ResourcesFolder() {
    if (hadOld_) setenv("SKYHOP_RESOURCES", old_.c_str(), 1);
    else unsetenv("SKYHOP_RESOURCES");
    platform::clearImageNamedCache();
  }
  std::string images() const { return (dir_.path() / "images").string(); }

 private:
  skyhop_test::TempDir dir_;
  std::string old_;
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
  EXPECT_NE(img->pixel(0, 0), img->pixel(img->width() / 2, 4));  // frame, then fill
  EXPECT_GT(labelPixels(*img), 20);
  EXPECT_EQ(imageNamed("no_such_artwork.png"), img);  // cached

  struct Case {
    const char* name;
    platform::Size hint;
    int w, h;
  };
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
  const auto jpeg = platform::encodeJpeg(*Image::filled(16, 16, Color::rgb(30, 60, 200)), 95);
  std::ofstream(res.images() + "/photo.jpg", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  std::ofstream(res.images() + "/broken.png") << "not a picture";

  for (const char* name : {"knob", "knob.png"}) {
    SCOPED_TRACE(name);
    auto img = imageNamed(name);
    ASSERT_TRUE(img);
    EXPECT_FALSE(img->isPlaceholder());
    EXPECT_EQ(img->width(), 12);
    EXPECT_EQ(img->pixel(5, 5), Color::rgb(200, 50, 25));
  }
  auto photo = imageNamed("photo");
  ASSERT_TRUE(photo);
  EXPECT_FALSE(photo->isPlaceholder());
  EXPECT_EQ(photo->width(), 16);
  EXPECT_NEAR(photo->pixel(8, 8).b, 200, 8);

  auto broken = imageNamed("broken.png");
  ASSERT_TRUE(broken);
  EXPECT_TRUE(broken->isPlaceholder());
}

TEST(ImageNamed, OurStickArtworkShipsWithTheResources) {
  platform::clearImageNamedCache();
  for (const char* name : {"direction_panel.png", "fxlr.png", "trimcon.png"}) {
    SCOPED_TRACE(name);
    auto img = imageNamed(name);
    ASSERT_TRUE(img);
    EXPECT_FALSE(img->isPlaceholder());
    EXPECT_EQ(img->format(), platform::PixelFormat::RGBA32);
    EXPECT_EQ(img->pixel(0, 0).a, 0);  // transparent outside the circle
  }
}
