#include <gtest/gtest.h>

#include <vector>

#include "camlink/HttpClient.h"
#include "camlink/SoundCtrl.h"
#include "tests/support/WaitFor.h"

using camlink::HttpClient;
using camlink::SoundCtrl;
using skyhop_test::waitFor;

namespace {

class SoundCtrlTest : public ::testing::Test {
 protected:
  HttpClient client{4};
  SoundCtrl player{&client};

  std::vector<uint8_t> played(platform::AudioQueueBuffer* b) {
    return std::vector<uint8_t>(b->audioData.begin(), b->audioData.begin() + b->audioDataByteSize);
  }
};

}  // namespace

TEST_F(SoundCtrlTest, EachRefillTakesOneBlockPaddedOrCutTo1280Bytes) {
  player.initAudio();  // stopped: nothing is taken from the buffers meanwhile
  ASSERT_TRUE(player.audioQueue);
  for (auto* b : player.audioQueueBuffers) {
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->audioData.size(), 1280u);
  }
  const std::vector<uint8_t> half(640, 0x33);
  const std::vector<uint8_t> longer(4000, 0x44);
  client.QueueAudio.PushAudio(half.data(), 640, 0, 1, 0, 0);
  client.QueueAudio.PushAudio(longer.data(), 4000, 0, 2, 0, 0);
  struct Case {
    uint8_t fill;
    size_t bytes;  // of the fill, then zeros up to 1280
  } cases[] = {{0x33, 640}, {0x44, 1280}, {0x00, 0}};  // the last: an empty queue plays silence
  for (int i = 0; i < 3; ++i) {
    auto* b = player.audioQueueBuffers[i];
    player.readPCMAndPlay(*player.audioQueue, b);
    const auto got = played(b);
    ASSERT_EQ(got.size(), 1280u);
    for (size_t k = 0; k < got.size(); ++k)
      ASSERT_EQ(got[k], k < cases[i].bytes ? cases[i].fill : 0) << "buffer " << i << " byte " << k;
  }
  EXPECT_TRUE(client.QueueAudio.IsEmpty());
}

TEST_F(SoundCtrlTest, PlaysContinuouslyAndRestartsWithAFreshQueue) {
  player.SoundPlay();
  ASSERT_TRUE(player.audioQueue);
  EXPECT_TRUE(player.isPlaying());
  // With no stream the four buffers keep coming back and are refilled with silence.
  ASSERT_TRUE(waitFor([&] { return player.audioQueue->bytesPlayed() > 5 * 1280; }, 10000));
  player.SoundStop();
  EXPECT_FALSE(player.isPlaying());
  player.SoundPlay();
  EXPECT_TRUE(player.isPlaying());
  player.SoundPlay();  // the previous queue is disposed of: one plays
  ASSERT_TRUE(waitFor([&] { return player.audioQueue->bytesPlayed() > 1280; }, 10000));
  player.SoundStop();
}

TEST(SoundCtrlNoStream, PlaysSilenceWithoutAClient) {
  SoundCtrl player(nullptr);
  player.SoundPlay();
  ASSERT_TRUE(player.audioQueue);
  EXPECT_TRUE(waitFor([&] { return player.audioQueue->bytesPlayed() > 1280; }, 10000));
  player.SoundStop();
}
