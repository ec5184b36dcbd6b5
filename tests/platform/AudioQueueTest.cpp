/*
 * Tests platform::AudioQueue against SDL's dummy audio driver. Each test allocates buffers from
 * the queue, fills them with fillTone, enqueues them and starts the queue. Returns gathers what
 * the output callback hands back, under its mutex, and lets the test thread wait with a deadline
 * for a given count. The tests check return order, the thread each callback runs on and
 * bytesPlayed, then stop and restart, and finally which buffers and formats are refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/AudioQueue.h"

using platform::AudioQueue;
using platform::AudioQueueBuffer;
using platform::AudioStreamFormat;
using Clock = std::chrono::steady_clock;

namespace {

// What came back through the output callback, with a deadline-bound wait.
struct Returns {
  // Guards both vectors, since callbacks append from the queue's thread while the test thread
  // reads.
  std::mutex m;
  std::condition_variable cv;
  // Parallel with threads: threads[i] is the thread that returned buffers[i].
  std::vector<AudioQueueBuffer*> buffers;
  std::vector<std::thread::id> threads;

  void add(AudioQueueBuffer* b) {
    {
      std::lock_guard<std::mutex> lock(m);
      buffers.push_back(b);
      threads.push_back(std::this_thread::get_id());
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once.
    cv.notify_all();
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(m);
    // With the predicate, a timeout returns false while fewer than n buffers have come back, so an
    // ASSERT fails rather than hangs.
    return cv.wait_for(lock, limit, [&] { return buffers.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(m);
    return buffers.size();
  }
};

struct AudioQueueTest : testing::Test {
  // The overwrite flag 0 keeps a driver already set in the environment; otherwise the dummy driver
  // lets the tests run without audio hardware.
  void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 0); }
};

void fillTone(AudioQueueBuffer* b, int seed) {
  // The pattern wraps mod 256, e.g. i = 100, seed = 1 gives 301, stored as 45.
  for (size_t i = 0; i < b->audioData.size(); ++i) b->audioData[i] = static_cast<uint8_t>(i * 3 + seed);
  // Marks the buffer's whole capacity as data to play.
  b->audioDataByteSize = static_cast<uint32_t>(b->audioData.size());
}

}  // namespace

TEST_F(AudioQueueTest, PlaysEnqueuedPcmInOrderAndReturnsEachBuffer) {
  Returns returns;
  std::string err;
  auto q = AudioQueue::create({8000, 1}, [&](AudioQueue&, AudioQueueBuffer* b) { returns.add(b); }, &err);
  ASSERT_TRUE(q) << err;
  std::vector<AudioQueueBuffer*> bufs;
  // Mono frames at 8000 Hz take 2 bytes, so 16000 bytes a second: 1280 bytes is 80 ms, and four
  // buffers are 320 ms.
  for (int i = 0; i < 4; ++i) {
    bufs.push_back(q->allocateBuffer(1280));  // 80 ms each
    ASSERT_TRUE(bufs.back());
    fillTone(bufs.back(), i);
    ASSERT_TRUE(q->enqueueBuffer(bufs.back()));
  }
  // Gives a queue that had wrongly started time to play, so the zero counts below mean something.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(q->bytesPlayed(), 0u);  // nothing plays before start
  EXPECT_EQ(returns.count(), 0u);

  const auto t0 = Clock::now();
  ASSERT_TRUE(q->start());
  EXPECT_TRUE(q->isRunning());
  ASSERT_TRUE(returns.waitFor(4));
  const auto elapsed = Clock::now() - t0;
  // The same pointers in the order they were enqueued.
  EXPECT_EQ(returns.buffers, bufs);
  for (auto id : returns.threads) EXPECT_NE(id, std::this_thread::get_id());
  // Every byte of all four buffers: 4 × 1280 = 5120.
  EXPECT_EQ(q->bytesPlayed(), 4u * 1280u);
  // 320 ms of audio; a buffer goes back about when it starts playing.
  EXPECT_GE(elapsed, std::chrono::milliseconds(150));
}

TEST_F(AudioQueueTest, RefillLoopStopsAtOnceAndStartsAgain) {
  Returns returns;
  auto q = AudioQueue::create({8000, 1}, [&](AudioQueue& queue, AudioQueueBuffer* b) {
    returns.add(b);
    fillTone(b, 1);
    queue.enqueueBuffer(b);  // the player's refill: one buffer back for one played
  });
  ASSERT_TRUE(q);
  for (int i = 0; i < 4; ++i) {
    auto* b = q->allocateBuffer(160);  // 10 ms each
    fillTone(b, i);
    ASSERT_TRUE(q->enqueueBuffer(b));
  }
  q->start();
  // Twelve returns mean the four buffers have gone round the refill loop at least three times.
  ASSERT_TRUE(returns.waitFor(12));
  q->stop();
  EXPECT_FALSE(q->isRunning());
  const size_t atStop = returns.count();
  const uint64_t playedAtStop = q->bytesPlayed();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // One more return is allowed for a callback already running when stop was called.
  EXPECT_LE(returns.count(), atStop + 1);  // at most the callback already under way
  EXPECT_EQ(q->bytesPlayed(), playedAtStop);

  // Waiting buffers were dropped at the stop; enqueued again they play again.
  const size_t before = returns.count();
  {
    // Holds the mutex only to read buffers safely.
    std::lock_guard<std::mutex> lock(returns.m);
    // The four buffers cycle in order, so the last four returned are the four distinct buffers.
    for (auto* b : std::vector<AudioQueueBuffer*>(returns.buffers.end() - 4, returns.buffers.end()))
      q->enqueueBuffer(b);
  }
  q->start();
  // Each of the four re-enqueued buffers has to come back once more.
  ASSERT_TRUE(returns.waitFor(before + 4));
  EXPECT_GT(q->bytesPlayed(), playedAtStop);
  // Disposed while playing, with buffers waiting: no hang.
}

TEST_F(AudioQueueTest, RefusesForeignDuplicateAndOversizedBuffers) {
  Returns returns;
  auto q = AudioQueue::create({8000, 2}, [&](AudioQueue&, AudioQueueBuffer* b) { returns.add(b); });
  auto other = AudioQueue::create({8000, 2}, nullptr);
  ASSERT_TRUE(q && other);
  // A zero-byte allocation is refused with nullptr.
  EXPECT_EQ(q->allocateBuffer(0), nullptr);
  AudioQueueBuffer stray;
  stray.audioData.resize(16);
  stray.audioDataByteSize = 16;
  // The test expects a buffer this queue did not allocate to be refused, and so with the other
  // queue's buffer and null below.
  EXPECT_FALSE(q->enqueueBuffer(&stray));
  EXPECT_FALSE(q->enqueueBuffer(other->allocateBuffer(16)));
  EXPECT_FALSE(q->enqueueBuffer(nullptr));

  auto* big = q->allocateBuffer(64);
  // One byte more than the 64-byte capacity.
  big->audioDataByteSize = 65;
  EXPECT_FALSE(q->enqueueBuffer(big));

  // Stereo frames are 4 bytes: of 1283 bytes, 1280 play.
  auto* b = q->allocateBuffer(1283);
  fillTone(b, 0);
  ASSERT_TRUE(q->enqueueBuffer(b));
  EXPECT_FALSE(q->enqueueBuffer(b));  // already waiting
  q->start();
  ASSERT_TRUE(returns.waitFor(1));
  EXPECT_EQ(q->bytesPlayed(), 1280u);

  std::string err;
  // A zero sample rate fails creation and fills err; zero channels fail too.
  EXPECT_FALSE(AudioQueue::create({0, 1}, nullptr, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(AudioQueue::create({8000, 0}, nullptr));
}
