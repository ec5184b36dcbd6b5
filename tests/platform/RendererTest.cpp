/*
 * Tests the renderer by drawing view trees headlessly through TestDriver and probing screenshot
 * pixels at computed points. The probes cover backgrounds, nested frames, hidden and
 * half-transparent views, scaled pictures, scrolling with clipping, and text. Scale tests draw one
 * scene at several scales and compare pixels exactly, check what must still be drawn around
 * full-screen views, and feed same-sized frames to one renderer in turn. Other tests check how the
 * logical screen is fitted into a bigger output with bars, and how window positions map back to
 * points; the windowed ones need SDL video and are skipped without it.
 */
#include <gtest/gtest.h>

#include <SDL_image.h>

#include <functional>
#include <vector>

#include "platform/Button.h"
#include "platform/DrawContext.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Renderer.h"
#include "platform/ScrollView.h"
#include "platform/TestDriver.h"
#include "platform/Window.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

::testing::AssertionResult near(Color got, Color want, int tol = 3) {
  // Absolute difference of two channel values. Alpha is never compared, only r, g and b.
  auto d = [](int a, int b) { return a > b ? a - b : b - a; };
  // Each channel must be within tol on its own; for example, a blended grey of 126 against a
  // wanted 128 passes with tol 2 or more.
  if (d(got.r, want.r) <= tol && d(got.g, want.g) <= tol && d(got.b, want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << " want "
                                       << int(want.r) << "," << int(want.g) << "," << int(want.b);
}

// A 2x2 RGB image: red, green / blue, white.
ImagePtr quad() {
  // Each row holds 2 pixels of 3 bytes, so the pitch passed below is exactly 6 with no padding.
  const uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  return Image::copyOf(PixelFormat::RGB24, 2, 2, px, 6);
}

}  // namespace

TEST(Renderer, HeadlessScreenshotShowsTheTreeAtKnownPoints) {
  // The headless screenshot is checked at 480 x 320 below, so it is drawn one pixel per point
  // here.
  auto win = std::make_shared<Window>(Rect{0, 0, 480, 320});
  win->setBackgroundColor(Color::white());
  auto panel = std::make_shared<View>(Rect{100, 50, 200, 100});
  panel->setBackgroundColor(Color::rgb(255, 0, 0));
  auto inner = std::make_shared<View>(Rect{10, 10, 20, 20});  // in the panel's coordinates
  inner->setBackgroundColor(Color::rgb(0, 0, 255));
  panel->addSubview(inner);
  // This black view covers the whole window; the white probe at (5, 5) only passes if hidden views
  // draw nothing.
  auto hidden = std::make_shared<View>(Rect{0, 0, 480, 320});
  hidden->setBackgroundColor(Color::black());
  hidden->setHidden(true);
  auto half = std::make_shared<View>(Rect{0, 200, 50, 50});
  half->setBackgroundColor(Color::rgb(0, 0, 0));
  // Black at alpha 0.5 over the white window gives about 128 grey, which is probed at (25, 225).
  half->setAlpha(0.5);
  // The 2 x 2 picture stretched to 100 x 100 gives quadrants of 50 points: red at the top left
  // from (300, 200), green at the top right, blue at the bottom left and white at the bottom
  // right. The three probes below each sit 10 points inside one quadrant, with a tolerance of 40.
  auto img = std::make_shared<ImageView>(Rect{300, 200, 100, 100});  // 2x2 scaled up
  img->setImage(quad());
  win->addSubview(panel);
  win->addSubview(hidden);
  win->addSubview(half);
  win->addSubview(img);

  TestDriver driver(win.get());
  ImagePtr shot = driver.screenshot();
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width(), 480);
  ASSERT_EQ(shot->height(), 320);
  EXPECT_TRUE(near(shot->pixel(5, 5), Color::white()));
  EXPECT_TRUE(near(shot->pixel(150, 100), Color::rgb(255, 0, 0)));
  EXPECT_TRUE(near(shot->pixel(115, 65), Color::rgb(0, 0, 255)));  // 100+10+5, 50+10+5
  EXPECT_TRUE(near(shot->pixel(25, 225), Color::rgb(128, 128, 128), 2));
  EXPECT_TRUE(near(shot->pixel(310, 210), Color::rgb(255, 0, 0), 40));
  EXPECT_TRUE(near(shot->pixel(390, 290), Color::white(), 40));
  EXPECT_TRUE(near(shot->pixel(390, 210), Color::rgb(0, 255, 0), 40));

  // The PNG holds the same picture.
  skyhop_test::TempDir dir;
  const std::string path = dir.str() + "/shot.png";
  // The same frame is written as a PNG and read back with SDL_image, independently of the
  // platform's own reader.
  ASSERT_TRUE(driver.screenshotPng(path));
  SDL_Surface* s = IMG_Load(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 480);
  // Converting to RGBA32 puts each pixel's bytes in r, g, b, a order. The row offset then uses the
  // surface pitch, and the column offset uses 4 bytes a pixel; (150, 100) lies inside the red
  // panel.
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
  const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + 100 * rgba->pitch + 150 * 4;
  EXPECT_TRUE(near({p[0], p[1], p[2], 255}, Color::rgb(255, 0, 0)));
  SDL_FreeSurface(rgba);
  SDL_FreeSurface(s);
}

TEST(Renderer, ScrolledAndClippedContentAndText) {
  auto win = std::make_shared<Window>(Rect{0, 0, 200, 100});
  win->setBackgroundColor(Color::white());
  // A 100-point-wide view showing 300 points of content. a fills content x 0 to 100 and b fills
  // 100 to 200.
  auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 100, 100});
  scroll->setContentSize({300, 100});
  auto a = std::make_shared<View>(Rect{0, 0, 100, 100});
  a->setBackgroundColor(Color::rgb(255, 0, 0));
  auto b = std::make_shared<View>(Rect{100, 0, 100, 100});
  b->setBackgroundColor(Color::rgb(0, 255, 0));
  scroll->addSubview(a);
  scroll->addSubview(b);
  win->addSubview(scroll);
  // Unscrolled, b would sit at window x 100 to 200, beyond the scroll view's width. White at (150,
  // 3) above the text therefore shows the scroll view clips b away.
  auto label = std::make_shared<Label>(Rect{100, 0, 100, 100});
  label->setText("WWWW");
  label->setFont(Font::boldSystemFont(40));
  label->setTextAlignment(TextAlignment::Center);
  win->addSubview(label);

  TestDriver driver(win.get());
  ImagePtr shot = driver.screenshot();
  ASSERT_TRUE(shot);
  EXPECT_TRUE(near(shot->pixel(50, 50), Color::rgb(255, 0, 0)));
  EXPECT_TRUE(near(shot->pixel(150, 3), Color::white()));  // the second page is clipped off
  // Counts pixels in the label's area whose red is below 100; the white background does not count,
  // so these pixels come from the bold text.
  int dark = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 100; x < 200; ++x)
      if (shot->pixel(x, y).r < 100) ++dark;
  EXPECT_GT(dark, 200);  // the text drew black pixels
  // An offset of 100 brings b to window x 0 to 100, so (50, 50) turns green.
  scroll->setContentOffset({100, 0});
  shot = driver.screenshot();
  EXPECT_TRUE(near(shot->pixel(50, 50), Color::rgb(0, 255, 0)));
  // The largest offset is content width 300 minus view width 100, which is 200.
  scroll->setContentOffset({500, 0});  // clamped to the last page
  EXPECT_EQ(scroll->contentOffset(), (Point{200, 0}));
}

TEST(Renderer, RejectsImpossibleSizes) {
  // A zero width, a scale of 0 and a width of 1e9 must each give no renderer.
  EXPECT_EQ(Renderer::createHeadless({0, 100}), nullptr);
  EXPECT_EQ(Renderer::createHeadless({100, 100}, 0), nullptr);
  EXPECT_EQ(Renderer::createHeadless({1e9, 100}), nullptr);
}

TEST(Renderer, WindowedDrawingFitsTheScreenIntoTheWindowAndMapsInputBack) {
  // Skips the test where SDL cannot start video, for example with no display.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
  {
    // The window's scope closes before SDL_QuitSubSystem, so it is destroyed while video is still
    // running.
    SdlWindowPtr w(SDL_CreateWindow("t", 0, 0, 1000, 640, SDL_WINDOW_HIDDEN));
    ASSERT_TRUE(w);
    // A 1000 x 640 output for a 480 x 320 screen: the smaller ratio is 640 / 320 = 2 (not 1000 /
    // 480, about 2.08), so the drawn area is 960 x 640.
    auto r = Renderer::createForWindow(w.get(), {480, 320});
    ASSERT_TRUE(r);
    auto root = std::make_shared<View>(Rect{0, 0, 480, 320});
    root->setBackgroundColor(Color::rgb(0, 255, 0));
    r->render(*root);
    // Scale 2, centred: 20 pixels of black on either side.
    EXPECT_EQ(r->viewport().x, 20);
    EXPECT_EQ(r->viewport().w, 960);
    // Window x 20 is the viewport's left edge and maps to point 0. (500, 320) maps to ((500 − 20)
    // / 2, 320 / 2) = (240, 160).
    EXPECT_EQ(r->pointFromWindow(20, 0), (Point{0, 0}));
    EXPECT_EQ(r->pointFromWindow(500, 320), (Point{240, 160}));
    // The snapshot is 960 pixels wide, matching the viewport, not the 1000-pixel window; its
    // centre (480, 320) must be green.
    ImagePtr shot = r->snapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 960);
    EXPECT_TRUE(near(shot->pixel(480, 320), Color::rgb(0, 255, 0)));
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

namespace {

// Draws one primitive (in its own points) so that scenes can be drawn at any scale.
class Sketch : public View {
 public:
  // Keeps the callback and runs it on every draw, so each test case supplies its own drawing in
  // the view's points.
  Sketch(Rect frame, std::function<void(DrawContext&)> fn) : View(frame), fn_(std::move(fn)) {}
  void draw(DrawContext& ctx) override { fn_(ctx); }

 private:
  std::function<void(DrawContext&)> fn_;
};

// Draws at the given scale and expects the width in pixels to be points times scale; for example,
// a 50-point window at scale 3 gives 150.
ImagePtr drawAt(const std::shared_ptr<Window>& win, double scale) {
  TestDriver driver(win.get());
  ImagePtr shot = driver.screenshot(scale);
  EXPECT_TRUE(shot && shot->width() == static_cast<int>(win->frame().width * scale)) << "drawn at " << scale;
  return shot;
}

// An opaque picture (no alpha channel) of one colour, as video frames are.
ImagePtr opaque(int w, int h, Color c) {
  // Three bytes a pixel with no alpha, written in r, g, b order.
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (size_t p = 0; p < px.size(); p += 3) {
    px[p] = c.r;
    px[p + 1] = c.g;
    px[p + 2] = c.b;
  }
  return Image::adopt(PixelFormat::RGB24, w, h, std::move(px), w * 3);
}

std::shared_ptr<Window> whiteWindow(double w, double h) {
  auto win = std::make_shared<Window>(Rect{0, 0, w, h});
  win->setBackgroundColor(Color::white());
  return win;
}

}  // namespace

// Lines are drawn at the scale in use: a one-point line is s pixels wide at scale s, every one of
// them in the line's own colour (drawn sharp, not a scaled-up pixel).
TEST(RendererScale, AOnePointLineIsScalePixelsWideAndSharp) {
  const Color ink = Color::rgb(0, 0, 255);
  struct Case {
    const char* what;
    std::function<void(DrawContext&)> draw;
    // Decides whether the scan below runs down the pixel column at x = 20 points or along the
    // pixel row at y = 20 points.
    bool horizontal;  // the line runs along x at y = 10 (else along y at x = 10)
  };
  const Case cases[] = {
      {"filled rectangle", [&](DrawContext& c) { c.fillRect({5, 10, 40, 1}, ink); }, true},
      {"rectangle outline", [&](DrawContext& c) { c.strokeRect({10, 5, 30, 30}, ink, 1); }, false},
      {"polyline", [&](DrawContext& c) { c.strokePolyline({{5, 10.5}, {45, 10.5}}, ink, 1); }, true},
  };
  for (const Case& k : cases) {
    for (int scale : {1, 2, 3}) {
      auto win = whiteWindow(50, 40);
      win->addSubview(std::make_shared<Sketch>(Rect{0, 0, 50, 40}, k.draw));
      ImagePtr shot = drawAt(win, scale);
      ASSERT_TRUE(shot);
      // Across the line at a point of its length (x or y = 20 points).
      int inked = 0, partial = 0;
      // Scans the first 20 points across the line. At scale 3 the line's band from points 10 to 11
      // is pixels 30, 31 and 32, so exactly 3 pixels must be in ink.
      for (int i = 0; i < 20 * scale; ++i) {
        const Color c = k.horizontal ? shot->pixel(20 * scale, i) : shot->pixel(i, 20 * scale);
        if (c == ink) ++inked;
        else if (c != Color::white()) ++partial;
      }
      EXPECT_EQ(inked, scale) << k.what << " at " << scale << "x";
      EXPECT_EQ(partial, 0) << k.what << " at " << scale << "x";
    }
  }
}

// Drawing at scale 2 gives the very pixels of the same screen with every length doubled drawn at
// scale 1: text at its size in pixels, shapes and images at theirs.
TEST(RendererScale, TwiceTheScaleDrawsLikeTwiceTheLengths) {
  // Builds one layout with every length and font size multiplied by k, so scene(1) and scene(2)
  // differ only in size.
  auto scene = [](double k) {
    auto win = whiteWindow(120 * k, 60 * k);
    auto label = std::make_shared<Label>(Rect{4 * k, 4 * k, 70 * k, 20 * k});
    label->setText("Flight 42");
    label->setFont(Font::systemFont(11 * k));
    auto bold = std::make_shared<Label>(Rect{4 * k, 30 * k, 70 * k, 20 * k});
    bold->setText("REC");
    bold->setFont(Font::boldSystemFont(13 * k));
    bold->setTextAlignment(TextAlignment::Right);
    auto image = std::make_shared<ImageView>(Rect{80 * k, 4 * k, 30 * k, 30 * k});
    image->setImage(quad());
    auto shapes = std::make_shared<Sketch>(Rect{0, 0, 120 * k, 60 * k}, [k](DrawContext& c) {
      c.fillEllipse({80 * k, 38 * k, 16 * k, 16 * k}, Color::rgb(200, 40, 40));
      c.strokePolyline({{100 * k, 40 * k}, {116 * k, 56 * k}}, Color::rgb(20, 120, 20), 1.5 * k);
      c.strokeRect({2 * k, 2 * k, 76 * k, 54 * k}, Color::rgb(90, 90, 90), 0.5 * k);
    });
    for (ViewPtr v : std::vector<ViewPtr>{label, bold, image, shapes}) win->addSubview(v);
    return win;
  };
  // Both images are 240 x 120 pixels, one from scale 2 and one from doubled lengths at scale 1,
  // and are compared pixel for pixel with exact equality.
  ImagePtr atTwo = drawAt(scene(1), 2);
  ImagePtr doubled = drawAt(scene(2), 1);
  ASSERT_TRUE(atTwo && doubled);
  ASSERT_EQ(atTwo->width(), doubled->width());
  ASSERT_EQ(atTwo->height(), doubled->height());
  int differing = 0, dark = 0;
  for (int y = 0; y < atTwo->height(); ++y)
    for (int x = 0; x < atTwo->width(); ++x) {
      if (atTwo->pixel(x, y) != doubled->pixel(x, y)) ++differing;
      if (atTwo->pixel(x, y).r < 80) ++dark;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(dark, 100);  // the text is there
}

// The drawing starts at the last view that covers the screen opaquely; whatever can still show
// through or around it is drawn.
TEST(RendererScale, WhatShowsThroughOrBesideAFullScreenViewIsStillDrawn) {
  const Color red = Color::rgb(255, 0, 0), green = Color::rgb(0, 255, 0), blue = Color::rgb(0, 0, 255);
  // A 2 x 1 RGBA picture. Stretched over 100 x 50, its right half is clear, so the probe at (90,
  // 25) must show the view's green background.
  const uint8_t halfClear[] = {255, 0, 0, 255, 255, 0, 0, 0};  // opaque red, then clear
  struct Case {
    const char* what;
    std::function<void(Window&)> build;
    Point probe;
    Color want;
  };
  // Builds a view covering the whole 100 x 50 window with a green background. Green at a probe
  // therefore proves the background was drawn under the picture.
  auto fullImage = [](ImagePtr img, ContentMode mode = ContentMode::ScaleToFill) {
    auto iv = std::make_shared<ImageView>(Rect{0, 0, 100, 50});
    iv->setBackgroundColor(Color::rgb(0, 255, 0));
    iv->setImage(std::move(img));
    iv->setContentMode(mode);
    return iv;
  };
  const Case cases[] = {
      {"opaque picture, a view over it",
       [&](Window& w) {
         // The full-screen opaque red picture goes first, and the blue view at 10 to 20 over it
         // must still be drawn at (15, 15).
         w.addSubview(fullImage(opaque(4, 4, red)));
         auto top = std::make_shared<View>(Rect{10, 10, 10, 10});
         top->setBackgroundColor(blue);
         w.addSubview(top);
       },
       {15, 15}, blue},
      {"opaque picture", [&](Window& w) { w.addSubview(fullImage(opaque(4, 4, red))); }, {50, 25}, red},
      {"picture with clear pixels",
       [&](Window& w) { w.addSubview(fullImage(Image::copyOf(PixelFormat::RGBA32, 2, 1, halfClear, 8))); },
       {90, 25}, green},
      {"picture fitted with bars",
       [&](Window& w) { w.addSubview(fullImage(opaque(4, 4, red), ContentMode::AspectFit)); }, {5, 25}, green},
      {"half transparent picture",
       [&](Window& w) {
         auto iv = fullImage(opaque(4, 4, blue));
         // Background and picture are each drawn at half. Green over white gives (128, 255, 128),
         // then blue at half over that gives r 64, g 127.5 rounded to 128, and b 191.5 shown as
         // 191.
         iv->setAlpha(0.5);
         w.addSubview(iv);
       },
       {50, 25}, Color::rgb(64, 128, 191)},  // half blue over half green over white
      {"opaque view inside a clipping box",
       [&](Window& w) {
         // The box clips to 40 points, so the inner red view ends at x 40 even though it is 100
         // wide; the window's white must still be drawn at (70, 25).
         auto box = std::make_shared<View>(Rect{0, 0, 40, 50});
         box->setClipsToBounds(true);
         auto inner = std::make_shared<View>(Rect{0, 0, 100, 50});
         inner->setBackgroundColor(red);
         box->addSubview(inner);
         w.addSubview(box);
       },
       {70, 25}, Color::white()},
      {"opaque view, then a clear one over it",
       [&](Window& w) {
         auto under = std::make_shared<View>(Rect{0, 0, 100, 50});
         under->setBackgroundColor(red);
         w.addSubview(under);
         // This view has no background colour set, and the red under it must still show.
         w.addSubview(std::make_shared<View>(Rect{0, 0, 100, 50}));
       },
       {50, 25}, red},
  };
  for (const Case& c : cases) {
    auto win = whiteWindow(100, 50);
    c.build(*win);
    ImagePtr shot = drawAt(win, 1);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(near(shot->pixel(static_cast<int>(c.probe.x), static_cast<int>(c.probe.y)), c.want, 3)) << c.what;
  }
}

// Pictures of one size replacing each other (video frames) each show their own pixels.
TEST(RendererScale, EachNewPictureOfASizeShowsItsOwnPixels) {
  auto win = whiteWindow(64, 36);
  auto video = std::make_shared<ImageView>(Rect{0, 0, 64, 36});
  win->addSubview(video);
  // A renderer kept across frames, unlike drawAt, which makes a new TestDriver each call.
  auto r = Renderer::createHeadless({64, 36}, 1);
  ASSERT_TRUE(r);
  const std::vector<Color> colours = {Color::rgb(255, 0, 0), Color::rgb(0, 255, 0), Color::rgb(0, 0, 255),
                                      Color::rgb(255, 0, 0), Color::rgb(10, 20, 30)};
  std::vector<ImagePtr> keep;  // earlier pictures still held elsewhere must not matter either
  for (size_t i = 0; i < colours.size(); ++i) {
    // Frames 0 to 3 are 64 wide and frame 4 is 32 wide; frame 3 repeats frame 0's red.
    const int w = i == 4 ? 32 : 64;  // the last one of another size
    ImagePtr frame = opaque(w, 36, colours[i]);
    // Odd-numbered frames stay referenced in keep, while even ones lose their last reference here
    // once replaced.
    if (i % 2) keep.push_back(frame);
    video->setImage(frame);
    r->render(*win);
    ImagePtr shot = r->snapshot();
    ASSERT_TRUE(shot);
    // Centre pixel, with a tolerance of only 1.
    EXPECT_TRUE(near(shot->pixel(32, 18), colours[i], 1)) << "picture " << i;
  }
}

TEST(RendererScale, TheScreenFitsTheOutputWithBarsAround) {
  struct Case {
    int outW, outH;
    double scale;
    SDL_Rect viewport;
  };
  // The scale is the smaller of outW / 568 and outH / 320. At 1600 x 1000 that is 1600 / 568; the
  // height becomes 320 × 1600 / 568, about 901.4, shown as 901, with bars of (1000 − 901) / 2 =
  // 49. At 1200 x 640 the scale is 2, the width 1136 and the side bars 32.
  const Case cases[] = {
      {568, 320, 1, {0, 0, 568, 320}},          // 1x
      {1136, 640, 2, {0, 0, 1136, 640}},        // 2x
      {1600, 1000, 1600.0 / 568, {0, 49, 1600, 901}},  // fullscreen: bars above and below
      {1200, 640, 2, {32, 0, 1136, 640}},       // bars left and right
  };
  for (const Case& c : cases) {
    // fitInto is static and needs no renderer or window.
    const Renderer::Fit f = Renderer::fitInto({568, 320}, c.outW, c.outH);
    EXPECT_DOUBLE_EQ(f.scale, c.scale) << c.outW << "x" << c.outH;
    EXPECT_EQ(f.viewport.x, c.viewport.x) << c.outW << "x" << c.outH;
    EXPECT_EQ(f.viewport.y, c.viewport.y) << c.outW << "x" << c.outH;
    EXPECT_EQ(f.viewport.w, c.viewport.w) << c.outW << "x" << c.outH;
    EXPECT_EQ(f.viewport.h, c.viewport.h) << c.outW << "x" << c.outH;
  }
}

// Window positions map to points by the window's size now, also right after it changed (the
// fullscreen switch) and before anything was drawn at that size.
TEST(RendererScale, WindowPositionsMapBackToPointsAtEverySize) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
  {
    SdlWindowPtr w(SDL_CreateWindow("t", 0, 0, 568, 320, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE));
    ASSERT_TRUE(w);
    auto r = Renderer::createForWindow(w.get(), {568, 320});
    ASSERT_TRUE(r);
    auto root = std::make_shared<View>(Rect{0, 0, 568, 320});
    // Drawn once at the first size only; later sizes are mapped without drawing again.
    r->render(*root);
    struct Case {
      int w, h;
      Point topLeft;  // where the point (0, 0) lies in the window
      double scale;
    };
    // At 1024 x 768 the scale is 1024 / 568, about 1.80. The screen is then about 577 high,
    // leaving roughly 95 above it.
    const Case cases[] = {{568, 320, {0, 0}, 1}, {1136, 640, {0, 0}, 2}, {1024, 768, {0, 95}, 1024.0 / 568}};
    for (const Case& c : cases) {
      SDL_SetWindowSize(w.get(), c.w, c.h);
      int ww = 0, wh = 0;
      SDL_GetWindowSize(w.get(), &ww, &wh);
      // Skips a size the window could not take.
      if (ww != c.w || wh != c.h) continue;  // a display smaller than the case
      for (Point p : {Point{0, 0}, Point{284, 160}, Point{100, 300}, Point{568, 320}}) {
        // The allowed error of one point covers rounding of the viewport in pixels.
        const Point got = r->pointFromWindow(c.topLeft.x + p.x * c.scale, c.topLeft.y + p.y * c.scale);
        EXPECT_NEAR(got.x, p.x, 1.0) << c.w << "x" << c.h;
        EXPECT_NEAR(got.y, p.y, 1.0) << c.w << "x" << c.h;
      }
    }
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
