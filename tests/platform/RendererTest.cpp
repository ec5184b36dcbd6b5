#include <gtest/gtest.h>

#include <SDL_image.h>

#include "platform/Button.h"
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
  auto d = [](int a, int b) { return a > b ? a - b : b - a; };
  if (d(got.r, want.r) <= tol && d(got.g, want.g) <= tol && d(got.b, want.b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b) << " want "
                                       << int(want.r) << "," << int(want.g) << "," << int(want.b);
}

// A 2x2 RGB image: red, green / blue, white.
ImagePtr quad() {
  const uint8_t px[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  return Image::copyOf(PixelFormat::RGB24, 2, 2, px, 6);
}

}  // namespace

TEST(Renderer, HeadlessScreenshotShowsTheTreeAtKnownPoints) {
  auto win = std::make_shared<Window>(Rect{0, 0, 480, 320});
  win->setBackgroundColor(Color::white());
  auto panel = std::make_shared<View>(Rect{100, 50, 200, 100});
  panel->setBackgroundColor(Color::rgb(255, 0, 0));
  auto inner = std::make_shared<View>(Rect{10, 10, 20, 20});  // in the panel's coordinates
  inner->setBackgroundColor(Color::rgb(0, 0, 255));
  panel->addSubview(inner);
  auto hidden = std::make_shared<View>(Rect{0, 0, 480, 320});
  hidden->setBackgroundColor(Color::black());
  hidden->setHidden(true);
  auto half = std::make_shared<View>(Rect{0, 200, 50, 50});
  half->setBackgroundColor(Color::rgb(0, 0, 0));
  half->setAlpha(0.5);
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
  ASSERT_TRUE(driver.screenshotPng(path));
  SDL_Surface* s = IMG_Load(path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->w, 480);
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
  const uint8_t* p = static_cast<const uint8_t*>(rgba->pixels) + 100 * rgba->pitch + 150 * 4;
  EXPECT_TRUE(near({p[0], p[1], p[2], 255}, Color::rgb(255, 0, 0)));
  SDL_FreeSurface(rgba);
  SDL_FreeSurface(s);
}

TEST(Renderer, ScrolledAndClippedContentAndText) {
  auto win = std::make_shared<Window>(Rect{0, 0, 200, 100});
  win->setBackgroundColor(Color::white());
  auto scroll = std::make_shared<ScrollView>(Rect{0, 0, 100, 100});
  scroll->setContentSize({300, 100});
  auto a = std::make_shared<View>(Rect{0, 0, 100, 100});
  a->setBackgroundColor(Color::rgb(255, 0, 0));
  auto b = std::make_shared<View>(Rect{100, 0, 100, 100});
  b->setBackgroundColor(Color::rgb(0, 255, 0));
  scroll->addSubview(a);
  scroll->addSubview(b);
  win->addSubview(scroll);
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
  int dark = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 100; x < 200; ++x)
      if (shot->pixel(x, y).r < 100) ++dark;
  EXPECT_GT(dark, 200);  // the text drew black pixels
  scroll->setContentOffset({100, 0});
  shot = driver.screenshot();
  EXPECT_TRUE(near(shot->pixel(50, 50), Color::rgb(0, 255, 0)));
  scroll->setContentOffset({500, 0});  // clamped to the last page
  EXPECT_EQ(scroll->contentOffset(), (Point{200, 0}));
}

TEST(Renderer, RejectsImpossibleSizes) {
  EXPECT_EQ(Renderer::createHeadless({0, 100}), nullptr);
  EXPECT_EQ(Renderer::createHeadless({100, 100}, 0), nullptr);
  EXPECT_EQ(Renderer::createHeadless({1e9, 100}), nullptr);
}

TEST(Renderer, WindowedDrawingFitsTheScreenIntoTheWindowAndMapsInputBack) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
  {
    SdlWindowPtr w(SDL_CreateWindow("t", 0, 0, 1000, 640, SDL_WINDOW_HIDDEN));
    ASSERT_TRUE(w);
    auto r = Renderer::createForWindow(w.get(), {480, 320});
    ASSERT_TRUE(r);
    auto root = std::make_shared<View>(Rect{0, 0, 480, 320});
    root->setBackgroundColor(Color::rgb(0, 255, 0));
    r->render(*root);
    // Scale 2, centred: 20 pixels of black on either side.
    EXPECT_EQ(r->viewport().x, 20);
    EXPECT_EQ(r->viewport().w, 960);
    EXPECT_EQ(r->pointFromWindow(20, 0), (Point{0, 0}));
    EXPECT_EQ(r->pointFromWindow(500, 320), (Point{240, 160}));
    ImagePtr shot = r->snapshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 960);
    EXPECT_TRUE(near(shot->pixel(480, 320), Color::rgb(0, 255, 0)));
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
