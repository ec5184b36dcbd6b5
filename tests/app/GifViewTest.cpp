/*
 * Tests GifView's animation by building small GIFs in memory with giflib's encoder and loading
 * them either from those bytes or from a file written to a temporary folder. A manual clock set up
 * by the fixture drives the view's frame timer. Each check samples the top-left pixel of the layer
 * contents to see which frame is on screen. The fixture marks the main thread and switches to the
 * manual clock before each test; after each test it restores the real clock and drains the main
 * queue.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "app/GifView.h"
#include "platform/MainQueue.h"
#include "platform/TestDriver.h"
#include "tests/support/TempDir.h"

using skyhop::GifView;

namespace {

// giflib's output callback: UserData is the vector handed to EGifOpen, and returning len reports
// that every byte was taken.
int appendBytes(GifFileType* gif, const GifByteType* data, int len) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + len);
  return len;
}

// A 2x2 GIF whose frames are whole canvases of palette colours 0, 1, 2, ...
std::vector<uint8_t> makeGif(int frames) {
  static const GifColorType palette[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  std::vector<uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, appendBytes, &err);
  EXPECT_NE(gif, nullptr);
  // Selecting GIF89 lets the graphics control extensions written for each frame below appear in
  // the stream.
  EGifSetGifVersion(gif, true);
  ColorMapObject* map = GifMakeMapObject(4, palette);
  EXPECT_EQ(EGifPutScreenDesc(gif, 2, 2, 2, 0, map), GIF_OK);
  GifFreeMapObject(map);
  for (int f = 0; f < frames; ++f) {
    GraphicsControlBlock gcb{DISPOSE_DO_NOT, false, 10, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(EGifGCBToExtension(&gcb, ext)), ext);
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, 2, 2, false, nullptr), GIF_OK);
    // Both rows of frame f use palette index f % 4, so with three frames the colours are red,
    // green, blue.
    GifPixelType row[2] = {static_cast<GifPixelType>(f % 4), static_cast<GifPixelType>(f % 4)};
    EGifPutLine(gif, row, 2);
    EGifPutLine(gif, row, 2);
  }
  EXPECT_EQ(EGifCloseFile(gif, &err), GIF_OK);
  return out;
}

// Which palette colour the view shows (-1: nothing).
int shownColour(const GifView& v) {
  const auto& img = v.layerContents();
  if (!img) return -1;
  const platform::Color c = img->pixel(0, 0);
  // Anything other than the first three palette colours counts as 3, so white and any unexpected
  // colour read the same.
  if (c == platform::Color::rgb(255, 0, 0)) return 0;
  if (c == platform::Color::rgb(0, 255, 0)) return 1;
  if (c == platform::Color::rgb(0, 0, 255)) return 2;
  return 3;
}

class GifViewTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::MainQueue::setMainThread();
    platform::TestDriver::useManualClock();
  }
  void TearDown() override {
    platform::TestDriver::useRealClock();
    platform::MainQueue::drain();
  }
};

}  // namespace

TEST_F(GifViewTest, ThreeFramesFromBytesLoopFromFrameOne) {
  testing::internal::CaptureStdout();
  auto v = GifView::initWithFrame({0, 0, 20, 20}, makeGif(3));
  auto parent = std::make_shared<platform::View>();
  parent->addSubview(v);
  EXPECT_EQ(v->frameCount(), 3u);
  std::vector<int> seen{shownColour(*v)};
  for (int i = 0; i < 5; ++i) {
    platform::TestDriver::advance(50);
    seen.push_back(shownColour(*v));
  }
  // The view already shows frame 1 when created, and each 50 ms step moves it on by one, wrapping
  // from the last frame to frame 0: 1, 2, 0, 1, 2, 0.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1, 2, 0}));
  // Removed: the timer stops and no further frame is drawn.
  v->removeFromSuperview();
  EXPECT_FALSE(v->timerRunning());
  platform::TestDriver::advance(500);
  // Frame 0 was showing at removal and stays, since the stopped timer draws nothing in the next
  // 500 ms.
  EXPECT_EQ(shownColour(*v), 0);
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("removeFromSuperview\n"), std::string::npos);
  v.reset();
}

TEST_F(GifViewTest, FromAFileStepsEveryHundredAndTwentyMilliseconds) {
  skyhop_test::TempDir tmp;
  const auto path = tmp.path() / "anim.gif";
  const auto bytes = makeGif(4);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto v = GifView::initWithFrame({0, 0, 20, 20}, path.string());
  // Still frame 1 after 100 ms but frame 2 by 140 ms, so a file-loaded step lasts longer than 100
  // ms and at most 140 ms.
  EXPECT_EQ(v->frameIndex(), 1u);
  platform::TestDriver::advance(100);
  EXPECT_EQ(v->frameIndex(), 1u);
  platform::TestDriver::advance(40);
  EXPECT_EQ(v->frameIndex(), 2u);
  v->removeFromSuperview();
}

TEST_F(GifViewTest, SingleFrameAndBadSourcesStayCalm) {
  auto one = GifView::initWithFrame({0, 0, 20, 20}, makeGif(1));
  EXPECT_EQ(one->frameIndex(), 0u);
  EXPECT_EQ(shownColour(*one), 0);
  one->removeFromSuperview();

  auto good = makeGif(3);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{"empty", {}},
                        {"not a picture", {'h', 'e', 'l', 'l', 'o'}},
                        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = GifView::initWithFrame({0, 0, 20, 20}, c.bytes);
    EXPECT_EQ(v->frameCount(), 0u);
    platform::TestDriver::advance(120);
    // With no frames, layerContents stays empty, so shownColour reports -1 even after a full step
    // of time.
    EXPECT_EQ(shownColour(*v), -1);
    v->removeFromSuperview();
  }
  auto missing = GifView::initWithFrame({0, 0, 20, 20}, std::string("/nonexistent/x.gif"));
  EXPECT_EQ(missing->frameCount(), 0u);
  EXPECT_EQ(shownColour(*missing), -1);
  missing->removeFromSuperview();
}
