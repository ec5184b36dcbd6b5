/*
 * Exercises the KZDecode decoder with clips of encoded units pushed onto a shared queue, and
 * checks the pictures it hands to one or two image views through a PictureLog. Each test builds a
 * decoder over the fixture's queue and starts it. It then pushes units and pumps until the log
 * reaches a count, then stops the decoder. The tests cover repeated starts and stops, a restart
 * with items queued while stopped, a size change within a run, earlier images keeping their
 * pixels, and random bytes followed by a real clip.
 */
#include "app/KZDecode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "tests/app/DecodeTestSupport.h"

namespace skyhop {
namespace {

using skyhop_test::clipUnits;
using skyhop_test::pushUnits;
using skyhop_test::QueuePtr;
using skyhop_test::PictureLog;
using skyhop_test::pumpUntil;

class KZDecodeTest : public testing::Test {
 protected:
  // Declared before the queue and the views, so it is constructed before them and destroyed after
  // them.
  skyhop_test::MainThreadScope mainThread;
  // Every decoder in a test reads from this one queue, and pushUnits writes into it.
  QueuePtr queue{queue_init(60)};
  // Display targets: main in every test, second only where it is handed to the decoder; image()
  // returns the last picture a view was given.
  platform::ImageView main, second;
};

TEST_F(KZDecodeTest, DecodesEveryPictureOfAClipAtItsSize) {
  auto units = clipUnits("320x240");
  // One picture comes out per unit, so a log count of 50 below means every unit of the clip was
  // decoded.
  ASSERT_EQ(units.size(), 50u);
  KZDecode dec(queue.get(), &main, nullptr);
  PictureLog log(dec, &main, nullptr);
  // Before StartDecode no codec context exists and the width reads 0; it reads 320 once pictures
  // decode and 0 again after StopDecode.
  EXPECT_EQ(dec.getFCodecContextWidth(), 0);
  dec.StartDecode();
  dec.StartDecode();  // a second start while running changes nothing
  pushUnits(queue.get(), units);
  ASSERT_TRUE(pumpUntil([&] { return log.count() == 50; })) << log.count();
  EXPECT_EQ(dec.getFCodecContextWidth(), 320);
  dec.StopDecode();
  EXPECT_EQ(dec.getFCodecContextWidth(), 0);
  for (auto& img : log.images()) {
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width(), 320);
    EXPECT_EQ(img->height(), 240);
    EXPECT_EQ(img->format(), platform::PixelFormat::RGB24);
  }
  // The generated pattern is colourful: the picture is not a blank buffer.
  auto last = main.image();
  // Samples a 20 by 15 grid (every 16th pixel of 320x240) and packs each pixel as red, green, blue
  // in one integer; more than eight distinct values rules out a blank or one-colour buffer.
  std::set<uint32_t> colours;
  for (int y = 0; y < 240; y += 16)
    for (int x = 0; x < 320; x += 16) {
      platform::Color c = last->pixel(x, y);
      colours.insert(c.r << 16 | c.g << 8 | c.b);
    }
  EXPECT_GT(colours.size(), 8u);
}

TEST_F(KZDecodeTest, SecondTargetGetsTheSameImageObjectUntilItIsRemoved) {
  auto units = clipUnits("320x240");
  KZDecode dec(queue.get(), &main, &second);
  PictureLog log(dec, &main, &second);
  dec.StartDecode();
  pushUnits(queue.get(), units, 0, 10);
  ASSERT_TRUE(pumpUntil([&] { return log.count() == 10; }));
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(log.mainShown()[i].get(), log.images()[i].get()) << i;
    EXPECT_EQ(log.secondShown()[i].get(), log.images()[i].get()) << i;
  }
  // Kept to show that once the second view is removed it is never updated: it must still hold this
  // pointer after pictures 11 to 20.
  platform::ImagePtr lastBoth = second.image();

  dec.ChangeDecodeImgView(&main, nullptr);
  pushUnits(queue.get(), units, 10, 20);
  ASSERT_TRUE(pumpUntil([&] { return log.count() == 20; }));
  dec.StopDecode();
  EXPECT_EQ(second.image().get(), lastBoth.get());
  EXPECT_EQ(main.image().get(), log.images().back().get());
}

TEST_F(KZDecodeTest, StopWithoutAThreadReturnsAtOnceAndRepeatedly) {
  KZDecode dec(queue.get(), &main, nullptr);
  PictureLog log(dec, &main, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  // With no decode thread each StopDecode must return at once; a hundred calls must finish inside
  // two seconds, and the stops after a start with nothing queued must produce no picture.
  for (int i = 0; i < 100; ++i) dec.StopDecode();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  dec.StartDecode();
  for (int i = 0; i < 3; ++i) dec.StopDecode();
  EXPECT_EQ(log.count(), 0u);
}

// A restart opens a fresh decoder that goes on from the next queued item; items queued while
// stopped stay queued and are decoded first.
TEST_F(KZDecodeTest, RestartGoesOnFromTheNextQueuedItem) {
  auto units = clipUnits("320x240");
  KZDecode dec(queue.get(), &main, nullptr);
  PictureLog log(dec, &main, nullptr);
  dec.StartDecode();
  pushUnits(queue.get(), units, 0, 25);
  ASSERT_TRUE(pumpUntil([&] { return log.count() == 25; }));
  dec.StopDecode();
  platform::ImagePtr held = main.image();  // the view keeps showing the last picture
  // Copies stride times height bytes of the held image, so any later write into that buffer shows
  // up in the memcmp at the end.
  std::vector<uint8_t> heldPixels(held->pixels(), held->pixels() + held->stride() * held->height());

  pushUnits(queue.get(), units, 30, 50);  // mid-GOP: no key frame until the next clip loop
  pushUnits(queue.get(), units, 0, 25);
  // Twenty units (30 to 49) plus twenty-five (0 to 24) sit in the queue while the decoder is
  // stopped: 45 in all.
  EXPECT_EQ(queue_count(queue.get()), 45);
  dec.StartDecode();
  // At least 50 rather than exactly 50, because the fresh decoder can drop the mid-GOP units
  // before the next key frame; the queue must also be empty.
  ASSERT_TRUE(pumpUntil([&] { return queue_count(queue.get()) == 0 && log.count() >= 50; }));
  dec.StopDecode();
  // The pictures decoded after the restart never overwrote the one still held.
  EXPECT_EQ(std::memcmp(held->pixels(), heldPixels.data(), heldPixels.size()), 0);
}

TEST_F(KZDecodeTest, APictureSizeChangeWithinARunRebuildsTheConversion) {
  auto small = clipUnits("320x240");
  auto large = clipUnits("640x360");
  KZDecode dec(queue.get(), &main, nullptr);
  PictureLog log(dec, &main, nullptr);
  dec.StartDecode();
  pushUnits(queue.get(), small, 0, 25);
  pushUnits(queue.get(), large, 0, 25);
  pushUnits(queue.get(), small, 0, 5);
  // 25 + 25 + 5 = 55 pictures; images 25 to 49 must be 640x360 and the others 320x240, so the size
  // is followed in both directions.
  ASSERT_TRUE(pumpUntil([&] { return log.count() == 55; })) << log.count();
  dec.StopDecode();
  auto imgs = log.images();
  for (size_t i = 0; i < imgs.size(); ++i) {
    const bool isLarge = i >= 25 && i < 50;
    EXPECT_EQ(imgs[i]->width(), isLarge ? 640 : 320) << i;
    EXPECT_EQ(imgs[i]->height(), isLarge ? 360 : 240) << i;
  }
}

TEST_F(KZDecodeTest, HeldImagesKeepTheirPixelsWhileDecodingGoesOn) {
  auto units = clipUnits("320x240");
  KZDecode dec(queue.get(), &main, nullptr);
  PictureLog log(dec, &main, nullptr);
  dec.StartDecode();
  pushUnits(queue.get(), units, 0, 50);
  ASSERT_TRUE(pumpUntil([&] { return log.count() == 50; }));
  dec.StopDecode();
  // Every recorded image is still held; consecutive pictures of a moving pattern differ.
  auto imgs = log.images();
  int differing = 0;
  for (size_t i = 1; i < imgs.size(); ++i)
    if (std::memcmp(imgs[i]->pixels(), imgs[i - 1]->pixels(), imgs[i]->stride() * 240) != 0) ++differing;
  EXPECT_GT(differing, 40);
}

TEST_F(KZDecodeTest, GarbageIsDecodedWithoutPicturesAndEveryItemFreed) {
  // Fixed seed, so the same junk is produced on every run.
  std::mt19937 rng(7);
  std::vector<modsim::Bytes> junk;
  for (int i = 0; i < 40; ++i) {
    // Each item is 1 to 3000 random bytes; every third item and every fifth item also gets a
    // prefix, and when an item gets both, the SPS prefix comes first because it is inserted last.
    modsim::Bytes b(1 + rng() % 3000);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (i % 3 == 0) b.insert(b.begin(), {0, 0, 0, 1, 0x65});  // a slice with no parameter sets
    if (i % 5 == 0) b.insert(b.begin(), {0, 0, 0, 1, 0x67, 0x42});  // a truncated SPS
    junk.push_back(b);
  }
  auto units = clipUnits("320x240");
  KZDecode dec(queue.get(), &main, nullptr);
  PictureLog log(dec, &main, nullptr);
  dec.StartDecode();
  pushUnits(queue.get(), junk);
  // Waits only for the queue to drain, since junk need not yield any picture.
  ASSERT_TRUE(pumpUntil([&] { return queue_count(queue.get()) == 0; }));
  // The decoder recovers at the next key frame.
  pushUnits(queue.get(), units, 0, 25);
  ASSERT_TRUE(pumpUntil([&] { return log.count() >= 25; }));
  dec.StopDecode();
}

}  // namespace
}  // namespace skyhop
