/*
 * Checks that VectorDrawing::fromText takes a drawing's size from the width, height and viewBox of
 * its root svg element, and refuses text it cannot size with a filled error. It then checks that
 * rasterize gives an RGBA image of exactly the asked pixel size, with out-of-range sizes clamped,
 * and fits the drawing into another shape as preserveAspectRatio says. Each check reads single
 * pixels of drawings built from one red rect.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/VectorDrawing.h"

using platform::Color;
using platform::VectorDrawing;

namespace {

// The rect's fill, compared whole, so a pixel must also be fully opaque to match.
constexpr Color kRed{255, 0, 0, 255};

// A drawing whose whole viewBox is red, with `rootAttrs` on its root.
std::string redDrawing(const std::string& rootAttrs, const std::string& prolog = "") {
  // The rect spans 0..40 by 0..20, so for every size the cases accept (40 x 20, or 80 x 40 from a
  // 40 x 20 viewBox) the middle pixel falls inside it.
  return prolog + "<svg xmlns=\"http://www.w3.org/2000/svg\" " + rootAttrs +
         ">\n<rect x=\"0\" y=\"0\" width=\"40\" height=\"20\" fill=\"#ff0000\"/>\n</svg>\n";
}

}  // namespace

TEST(VectorDrawing, SizeComesFromTheRootElement) {
  struct Case {
    const char* what;
    std::string text;
    // A w of 0 marks text fromText must refuse, and only then is an error expected.
    double w, h;  // 0: no drawing
  };
  // Width 80 with a 40 x 20 viewBox gives height 80 * 20 / 40 = 40; the svg named inside the
  // prolog's comment must not be taken as the root.
  const Case cases[] = {
      {"width and height", redDrawing("width=\"40\" height=\"20\" viewBox=\"0 0 40 20\""), 40, 20},
      {"in px, no viewBox", redDrawing("width=\"40px\" height='20px'"), 40, 20},
      {"viewBox only", redDrawing("viewBox=\"0,0,40,20\""), 40, 20},
      {"width and viewBox", redDrawing("width=\"80\" viewBox=\"0 0 40 20\""), 80, 40},
      {"after a prolog naming <svg in a comment",
       redDrawing("width=\"40\" height=\"20\"", "<?xml version=\"1.0\"?>\n<!-- <svg width=\"1\" -->\n<!DOCTYPE svg>\n"),
       40, 20},
      {"no size at all", redDrawing(""), 0, 0},
      {"a size in percent", redDrawing("width=\"100%\" height=\"100%\""), 0, 0},
      {"zero width", redDrawing("width=\"0\" height=\"20\""), 0, 0},
      {"negative viewBox", redDrawing("viewBox=\"0 0 -40 20\""), 0, 0},
      {"larger than the limit", redDrawing("width=\"100000\" height=\"20\""), 0, 0},
      {"unquoted attribute", redDrawing("width=40 height=20"), 0, 0},
      {"a tag that never ends", "<svg width=\"40\" height=\"20\"", 0, 0},
      {"not a drawing", "<html><body>hello</body></html>", 0, 0},
      {"empty", "", 0, 0},
      {"another element first", "<svgx width=\"4\" height=\"4\"/>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    auto d = VectorDrawing::fromText(c.text, &error);
    if (c.w == 0) {
      EXPECT_FALSE(d);
      EXPECT_FALSE(error.empty());
      continue;
    }
    ASSERT_TRUE(d) << error;
    EXPECT_DOUBLE_EQ(d->size().width, c.w);
    EXPECT_DOUBLE_EQ(d->size().height, c.h);
    // Drawn at its own size the middle pixel, e.g. (20, 10) for 40 x 20, lies inside the red rect.
    auto img = d->rasterize(static_cast<int>(c.w), static_cast<int>(c.h));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->pixel(static_cast<int>(c.w) / 2, static_cast<int>(c.h) / 2), kRed);
  }
}

TEST(VectorDrawing, RasterizesAtExactlyThePixelSizeAsked) {
  // A 40 x 20 drawing: red left half, transparent right half.
  auto d = VectorDrawing::fromText(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"20\" viewBox=\"0 0 40 20\">"
      "<rect x=\"0\" y=\"0\" width=\"20\" height=\"20\" fill=\"#ff0000\"/></svg>");
  ASSERT_TRUE(d);
  struct Case {
    int w, h;
  };
  // Below 8 pixels wide only the 1 x 1 case runs, where c.w / 4 and c.w * 3 / 4 are both 0, so one
  // pixel cannot be both red and clear.
  for (const Case& c : {Case{40, 20}, Case{80, 40}, Case{81, 41}, Case{13, 7}, Case{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto img = d->rasterize(c.w, c.h);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width(), c.w);
    EXPECT_EQ(img->height(), c.h);
    EXPECT_EQ(img->format(), platform::PixelFormat::RGBA32);
    if (c.w >= 8) {
      EXPECT_EQ(img->pixel(c.w / 4, c.h / 2), kRed);
      EXPECT_EQ(img->pixel(c.w * 3 / 4, c.h / 2).a, 0);
    }
  }
  // At twice the size an edge stays one pixel sharp: no blurred column between red and clear.
  auto twice = d->rasterize(80, 40);
  ASSERT_TRUE(twice);
  // The edge at x = 20 scales by 2 to pixel 40, so column 39 is all red and column 40 all clear.
  EXPECT_EQ(twice->pixel(39, 20), kRed);
  EXPECT_EQ(twice->pixel(40, 20).a, 0);
  // Sizes out of range are clamped, not refused.
  auto clamped = d->rasterize(0, -5);
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->width(), 1);
  EXPECT_EQ(clamped->height(), 1);
}

TEST(VectorDrawing, AnotherShapeIsFittedAsTheDrawingSays) {
  // Drawn into a square: centred without stretching by default, stretched when the drawing asks.
  auto centred = VectorDrawing::fromText(redDrawing("width=\"40\" height=\"20\" viewBox=\"0 0 40 20\""));
  auto stretched = VectorDrawing::fromText(
      redDrawing("width=\"40\" height=\"20\" viewBox=\"0 0 40 20\" preserveAspectRatio=\"none\""));
  ASSERT_TRUE(centred && stretched);
  // The 40 x 20 drawing in a 40 x 40 square keeps scale 1 when centred, covering rows 10 to 30, so
  // rows 2 and 37 stay clear; stretched, its height scales by 2 and fills every row.
  auto a = centred->rasterize(40, 40);
  auto b = stretched->rasterize(40, 40);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixel(20, 2).a, 0);   // above the centred drawing
  EXPECT_EQ(a->pixel(20, 20), kRed);  // its middle
  EXPECT_EQ(a->pixel(20, 37).a, 0);  // below it
  EXPECT_EQ(b->pixel(20, 2), kRed);
  EXPECT_EQ(b->pixel(20, 37), kRed);
}
