/*
 * Exercises CQueue, a bounded ring of byte frames that keeps several numbers with each frame,
 * through its video and audio push and pop calls. The cases check these behaviours: a queue built
 * with capacity n holds n-1 frames; a push onto a full queue is refused and empties it; capacities
 * below one become 30; pops come out oldest first across the ring's wrap; a pop copies no more
 * than the caller's buffer holds; bad arguments are refused; and order holds with one producer
 * thread and one consumer thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "camlink/CQueue.h"

using camlink::CQueue;

namespace {

// Builds a byte vector from a brace list so each case can write its payload inline.
std::vector<uint8_t> bytes(std::initializer_list<uint8_t> l) { return std::vector<uint8_t>(l); }

}  // namespace

TEST(CQueueTest, HoldsOneLessThanCapacityAndAFullPushEmptiesIt) {
  // With capacity 3 the queue is full after two pushes, because one slot always stays free.
  CQueue q(3);
  const auto a = bytes({1, 2, 3});
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_TRUE(q.PushVideo(a.data(), 3, 1, 10, 20));
  EXPECT_TRUE(q.PushVideo(a.data(), 3, 2, 10, 20));
  EXPECT_TRUE(q.IsFull());
  EXPECT_FALSE(q.PushVideo(a.data(), 3, 3, 10, 20));  // refused, and the queue is emptied
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_EQ(q.size(), 0);
  uint8_t buf[8];
  uint32_t len = 0;
  // An empty queue gives false. Null is passed for the optional numbers the caller does not want.
  EXPECT_FALSE(q.PopVideo(buf, sizeof buf, &len, nullptr, nullptr, nullptr));
  EXPECT_TRUE(q.PushVideo(a.data(), 3, 4, 10, 20));  // usable again after the clear
  uint32_t idx = 0;
  // The index 4 shows that the frame pushed after the clear is the one returned.
  ASSERT_TRUE(q.PopVideo(buf, sizeof buf, &len, &idx, nullptr, nullptr));
  EXPECT_EQ(idx, 4u);
}

TEST(CQueueTest, CapacityBelowOneBecomesThirty) {
  for (int cap : {0, -5}) {
    CQueue q(cap);
    EXPECT_EQ(q.capacity(), 30);
    const uint8_t b = 7;
    // Counting pushes until the first refusal gives 30 - 1 = 29, the same one-slot-short rule at
    // the default size.
    int stored = 0;
    while (q.PushAudio(&b, 1, 0, 0, 0, 0)) ++stored;
    EXPECT_EQ(stored, 29);
  }
}

TEST(CQueueTest, PopsOldestFirstWithItsNumbers) {
  CQueue q(4);
  const auto a = bytes({0xA, 0xA});
  const auto b = bytes({0xB});
  for (int round = 0; round < 3; ++round) {  // across the ring's wrap
    ASSERT_TRUE(q.PushAudio(a.data(), 2, 11, 1, 21, 31));
    ASSERT_TRUE(q.PushAudio(b.data(), 1, 12, 2, 22, 32));
    // Four bytes is larger than either payload, so nothing here is cut short.
    uint8_t buf[4] = {};
    uint32_t len = 0, av = 0, idx = 0, e1 = 0, e2 = 0;
    ASSERT_TRUE(q.PopAudio(buf, sizeof buf, &len, &av, &idx, &e1, &e2));
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(buf[0], 0xA);
    EXPECT_EQ(av, 11u);
    EXPECT_EQ(idx, 1u);
    EXPECT_EQ(e1, 21u);
    EXPECT_EQ(e2, 31u);
    ASSERT_TRUE(q.PopAudio(buf, sizeof buf, &len, &av, &idx, &e1, &e2));
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(buf[0], 0xB);
    EXPECT_EQ(idx, 2u);
    // Two pushes and two pops per round leave the ring empty, so with capacity 4 the third round's
    // positions pass the end of the ring and wrap.
    EXPECT_TRUE(q.IsEmpty());
  }
}

TEST(CQueueTest, PopIntoSmallBufferCopiesOnlyWhatFits) {
  CQueue q(3);
  std::vector<uint8_t> big(4000, 0x5A);
  // The whole 4000-byte frame is accepted. The limit applies only when it is popped.
  ASSERT_TRUE(q.PushAudio(big.data(), 4000, 0, 0, 0, 0));
  // The 16 spare bytes past 1280 let the check see whether the pop wrote beyond the capacity it
  // was given.
  std::vector<uint8_t> buf(1280 + 16, 0);
  uint32_t len = 0;
  ASSERT_TRUE(q.PopAudio(buf.data(), 1280, &len, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(len, 1280u);
  EXPECT_EQ(buf[1279], 0x5A);
  EXPECT_EQ(buf[1280], 0);  // nothing beyond the given capacity
  // The only frame was already popped, so this false holds whether the null buffer or the empty
  // queue is the cause.
  EXPECT_FALSE(q.PopAudio(nullptr, 10, &len, nullptr, nullptr, nullptr, nullptr));
}

TEST(CQueueTest, RefusesBadArgumentsAndKeepsTrailingZero) {
  CQueue q(3);
  EXPECT_FALSE(q.PushVideo(nullptr, 5, 0, 0, 0));
  EXPECT_FALSE(q.PushVideo(reinterpret_cast<const uint8_t*>("x"), -1, 0, 0, 0));
  // A null pointer with length zero is accepted and stored as a one-byte zero frame, as the checks
  // on the rear show.
  EXPECT_TRUE(q.PushVideo(nullptr, 0, 9, 0, 0));
  // Looks at the newest item without removing it; an empty queue gives no value.
  const auto rear = q.QGetRear();
  ASSERT_TRUE(rear.has_value());
  EXPECT_EQ(rear->frameIndex, 9);
  ASSERT_EQ(rear->data.size(), 1u);
  EXPECT_EQ(rear->data[0], 0);
  q.Clear();
  EXPECT_FALSE(q.QGetRear().has_value());
  EXPECT_TRUE(q.IsEmpty());
}

TEST(CQueueTest, ConcurrentProducerAndConsumerKeepOrder) {
  // Capacity 15 means at most 14 frames wait at once.
  CQueue q(15);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (uint32_t i = 1; i <= 2000; ++i) {
      const uint8_t b = static_cast<uint8_t>(i);
      while (q.IsFull()) std::this_thread::yield();
      // Each frame's byte is the low 8 bits of its index, so i = 300 carries 44, which lets the
      // consumer match payload to index.
      q.PushAudio(&b, 1, 0, i, 0, 0);
    }
    done = true;
  });
  uint32_t last = 0;
  int taken = 0;
  uint8_t buf[2];
  for (;;) {
    const bool finished = done.load();  // read before the pop: an empty queue then means the end
    uint32_t idx = 0, len = 0;
    if (q.PopAudio(buf, sizeof buf, &len, nullptr, &idx, nullptr, nullptr)) {
      // Indices must strictly rise, so any reordered or repeated frame fails here.
      EXPECT_GT(idx, last);
      EXPECT_EQ(buf[0], static_cast<uint8_t>(idx));
      last = idx;
      ++taken;
    } else if (finished) {
      break;
    }
  }
  producer.join();
  EXPECT_EQ(taken, 2000);  // the producer never met a full queue
}
