/*
 * Exercises a bounded first-in first-out queue of untyped pointers through its C-style functions:
 * creation with a capacity, push, pop, count, the full and not-empty queries, draining of frame
 * items, and destruction. Every queue comes from makeQueue, which also checks the creation log
 * line, and is held in a unique_ptr whose deleter calls queue_destroy, so each test releases its
 * queue when it ends. Pushed values are addresses in the shared tag array, so what comes out can
 * be compared by pointer identity. The tests cover capacity edges, null and empty input, a failed
 * node allocation, frame item copies, and two producers racing one consumer.
 */
#include "app/FrameQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace skyhop {
namespace {

// Lets std::unique_ptr release a queue through queue_destroy instead of delete, matching
// queue_init as its maker.
struct QueueDeleter {
  void operator()(FrameQueue* q) const { queue_destroy(q); }
};
using QueuePtr = std::unique_ptr<FrameQueue, QueueDeleter>;

// Creates a queue of capacity max while stdout is captured, and fails the calling test unless
// exactly the creation line naming that capacity was printed; for max 60 the line must end in (max
// item:60).
QueuePtr makeQueue(int max) {
  testing::internal::CaptureStdout();
  QueuePtr q(queue_init(max));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[queue_init:], the queue has been created!(max item:" + std::to_string(max) + ")\n");
  return q;
}

// Distinct addresses to push, so tag[i] is the i-th item and pops can be checked by pointer; the
// tests use indices up to 60.
int tag[100];

TEST(FrameQueue, SixtyItemsFillTheQueueAndTheFullQueryAnswersOneEarly) {
  QueuePtr q = makeQueue(60);
  for (int i = 0; i < 60; ++i) {
    // queue_is_full answers 1 once 59 items are held, one push before the queue is really full,
    // yet the 60th push still succeeds; the test pins exactly that edge.
    EXPECT_EQ(queue_is_full(q.get()), i >= 59 ? 1 : 0) << "before push " << i + 1;
    EXPECT_EQ(queue_push(q.get(), &tag[i]), 1) << "push " << i + 1;
  }
  EXPECT_EQ(queue_is_full(q.get()), 1);
  EXPECT_EQ(queue_count(q.get()), 60);
  testing::internal::CaptureStdout();
  // The 61st push is refused with 0, prints a line naming the capacity, and leaves the count at
  // 60.
  EXPECT_EQ(queue_push(q.get(), &tag[60]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[queue_push: err], the queue items is too many(max:60)!\n");
  EXPECT_EQ(queue_count(q.get()), 60);
  // Items come out in push order, and a queue emptied this way pops nullptr.
  for (int i = 0; i < 60; ++i) EXPECT_EQ(queue_pop(q.get()), &tag[i]);
  EXPECT_EQ(queue_pop(q.get()), nullptr);
}

TEST(FrameQueue, FullnessEdgesForSmallCapacities) {
  struct Case {
    int max;
    int pushes;       // pushes that succeed
    int fullAtCount;  // smallest count where queue_is_full answers 1
  };
  // The loop pushes until the first refusal and checks it came after c.pushes successes; e.g. max
  // 2 answers not full at count 0, full at counts 1 and 2, and refuses at n == 2. Max 0 refuses
  // the first push, and max 1 reports full while still empty.
  for (Case c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 2, 1}, Case{3, 3, 2}}) {
    QueuePtr q = makeQueue(c.max);
    for (int n = 0;; ++n) {
      EXPECT_EQ(queue_is_full(q.get()), n >= c.fullAtCount ? 1 : 0) << "max " << c.max << " count " << n;
      // The refusal's output is captured only to keep it off the console; its text is not checked
      // here.
      testing::internal::CaptureStdout();
      int r = queue_push(q.get(), &tag[n]);
      testing::internal::GetCapturedStdout();
      if (!r) {
        EXPECT_EQ(n, c.pushes) << "max " << c.max;
        break;
      }
    }
  }
}

TEST(FrameQueue, EmptyQueueAndNullQueueAnswerZero) {
  QueuePtr q = makeQueue(4);
  EXPECT_EQ(queue_pop(q.get()), nullptr);
  EXPECT_EQ(queue_count(q.get()), 0);
  EXPECT_EQ(queue_not_empty(q.get()), 0);

  // Each call accepts a null queue: the queries answer 0 or nullptr, and draining or destroying it
  // simply returns.
  EXPECT_EQ(queue_push(nullptr, &tag[0]), 0);
  EXPECT_EQ(queue_pop(nullptr), nullptr);
  EXPECT_EQ(queue_not_empty(nullptr), 0);
  EXPECT_EQ(queue_is_full(nullptr), 0);
  EXPECT_EQ(queue_count(nullptr), 0);
  queue_drain_frames(nullptr);
  queue_destroy(nullptr);
}

TEST(FrameQueue, HeadAndTailStayConsistentOnAOneItemQueue) {
  QueuePtr q = makeQueue(1);
  EXPECT_EQ(queue_push(q.get(), &tag[1]), 1);
  EXPECT_EQ(queue_not_empty(q.get()), 1);
  EXPECT_EQ(queue_pop(q.get()), &tag[1]);
  // Popping the only item must reset both ends to nullptr, so the next push starts a fresh list in
  // which head and tail are the same node.
  EXPECT_EQ(q->head, nullptr);
  EXPECT_EQ(q->tail, nullptr);
  EXPECT_EQ(queue_push(q.get(), &tag[2]), 1);
  EXPECT_EQ(q->head, q->tail);
  EXPECT_EQ(queue_pop(q.get()), &tag[2]);
  EXPECT_EQ(queue_pop(q.get()), nullptr);
  EXPECT_EQ(queue_count(q.get()), 0);
}

TEST(FrameQueue, NodeAllocationFailureLeavesTheCountAsItWas) {
  QueuePtr q = makeQueue(10);
  EXPECT_EQ(queue_push(q.get(), &tag[0]), 1);
  // Only the next node allocation fails; the refused push prints its error and changes neither
  // count nor order, and the push after it works again, giving tag[0] then tag[2].
  queue_testing::failNextNodeAllocations(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(queue_push(q.get(), &tag[1]), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[queue_push: err], it fails to malloc!\n");
  EXPECT_EQ(queue_push(q.get(), &tag[2]), 1);
  EXPECT_EQ(queue_count(q.get()), 2);
  EXPECT_EQ(queue_pop(q.get()), &tag[0]);
  EXPECT_EQ(queue_pop(q.get()), &tag[2]);
  EXPECT_EQ(queue_pop(q.get()), nullptr);
}

TEST(FrameQueue, FrameItemCarriesAZeroPaddedCopy) {
  const uint8_t au[] = {0, 0, 0, 1, 0x65, 0x88};
  // The item holds its own copy of the bytes (so data is not au), followed by kFrameItemPadding
  // zero bytes, and stores the key flag as 1 or 0.
  FrameItem* item = frame_item_new(au, sizeof au, 1234, true);
  ASSERT_NE(item, nullptr);
  EXPECT_NE(item->data, au);
  EXPECT_EQ(item->size, sizeof au);
  EXPECT_EQ(item->pts, 1234u);
  EXPECT_EQ(item->key, 1u);
  EXPECT_EQ(std::memcmp(item->data, au, sizeof au), 0);
  for (size_t i = 0; i < kFrameItemPadding; ++i) EXPECT_EQ(item->data[sizeof au + i], 0) << i;
  QueuePtr q = makeQueue(2);
  EXPECT_EQ(queue_push(q.get(), item), 1);
  // A null source of size 0 is accepted too; the test frees neither item itself and only checks
  // that draining leaves the count at 0.
  FrameItem* empty = frame_item_new(nullptr, 0, 0, false);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->key, 0u);
  EXPECT_EQ(queue_push(q.get(), empty), 1);
  queue_drain_frames(q.get());
  EXPECT_EQ(queue_count(q.get()), 0);
}

// Two producers, one consumer: every item comes out exactly once, in each producer's order.
TEST(FrameQueue, ConcurrentProducersLoseAndDuplicateNothing) {
  QueuePtr q = makeQueue(60);
  // A capacity of 60 against 5000 pushes per producer keeps the queue full often, so refused
  // pushes and their retries are exercised.
  constexpr int kPerProducer = 5000;
  std::vector<std::pair<int, int>> items(2 * kPerProducer);
  std::atomic<int> producersDone{0};
  auto produce = [&](int p) {
    for (int i = 0; i < kPerProducer; ++i) {
      // Each item is a (producer, index) pair in a vector sized up front, so its address stays
      // valid while the consumer reads it.
      auto* it = &items[p * kPerProducer + i];
      *it = {p, i};
      while (!queue_push(q.get(), it)) std::this_thread::yield();
    }
    // Counted only after this producer's last push succeeded, so the consumer cannot stop while
    // items are still to come.
    producersDone.fetch_add(1);
  };
  testing::internal::CaptureStdout();  // refused pushes log
  std::thread a(produce, 0), b(produce, 1);
  int last[2] = {-1, -1};
  int received = 0;
  while (received < 2 * kPerProducer) {
    auto* it = static_cast<std::pair<int, int>*>(queue_pop(q.get()));
    if (!it) {
      // The consumer stops early only when both producers are done and the queue is empty;
      // otherwise an empty pop just yields and tries again.
      if (producersDone.load() == 2 && !queue_not_empty(q.get())) break;
      std::this_thread::yield();
      continue;
    }
    // Each index must be exactly one above the last seen from the same producer, which catches
    // both a lost and a duplicated item.
    EXPECT_EQ(it->second, last[it->first] + 1);
    last[it->first] = it->second;
    ++received;
  }
  a.join();
  b.join();
  // The captured refusal lines are discarded; only the counts are checked.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(received, 2 * kPerProducer);
  EXPECT_EQ(queue_count(q.get()), 0);
}

}  // namespace
}  // namespace skyhop
