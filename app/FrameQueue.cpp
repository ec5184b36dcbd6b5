/*
 * A bounded, mutex-guarded FIFO of opaque pointers, plus FrameItem helpers that copy frame bytes.
 * queue_push links a node at the tail under the lock, and refuses when count has reached max or no
 * node can be allocated. queue_pop unlinks the head under the lock, deletes the node outside it
 * and returns the item to the caller. Push, pop and destroy never free items; queue_drain_frames
 * frees them as FrameItems. A test hook makes the next n node allocations fail.
 */
#include "app/FrameQueue.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace skyhop {

namespace {
// The number of node allocations still to be failed on purpose.
std::atomic<int> g_failNodeAllocs{0};

FrameQueueNode* newNode(void* item) {
  int n = g_failNodeAllocs.load(std::memory_order_relaxed);
  // The compare-exchange loop decrements only while the count is positive, so concurrent pushes
  // consume exactly n failures between them.
  while (n > 0) {
    if (g_failNodeAllocs.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return nullptr;
  }
  return new (std::nothrow) FrameQueueNode{item, nullptr};
}
}  // namespace

namespace queue_testing {
void failNextNodeAllocations(int n) { g_failNodeAllocs.store(n, std::memory_order_relaxed); }
}  // namespace queue_testing

FrameItem* frame_item_new(const uint8_t* bytes, size_t size, uint64_t pts, bool key) {
  // Refuses sizes where adding the padding would overflow size_t.
  if (size > SIZE_MAX - kFrameItemPadding) return nullptr;
  auto* item = new (std::nothrow) FrameItem{nullptr, pts, size, key ? 1u : 0u};
  if (!item) return nullptr;
  item->data = new (std::nothrow) uint8_t[size + kFrameItemPadding];
  if (!item->data) {
    delete item;
    return nullptr;
  }
  // The copy is skipped for size 0, so bytes may then be null.
  if (size) std::memcpy(item->data, bytes, size);
  // The padding after the data is zeroed.
  std::memset(item->data + size, 0, kFrameItemPadding);
  return item;
}

void frame_item_free(FrameItem* item) {
  if (!item) return;
  delete[] item->data;
  delete item;
}

FrameQueue* queue_init(int max) {
  auto* q = new (std::nothrow) FrameQueue;
  if (!q) {
    std::printf("queue_init,it fails to malloc\n");
    return nullptr;
  }
  // max is truncated to 16 bits: 70000 becomes 4464.
  q->max = static_cast<uint16_t>(max);
  std::printf("[queue_init:], the queue has been created!(max item:%d)\n", max);
  return q;
}

int queue_push(FrameQueue* q, void* item) {
  if (!q) return 0;
  std::lock_guard<std::mutex> lock(q->mutex);
  // A queue with max 30 holds 30 items; the 31st push is refused.
  if (q->count >= q->max) {
    std::printf("[queue_push: err], the queue items is too many(max:%d)!\n", q->max);
    return 0;
  }
  FrameQueueNode* node = newNode(item);
  if (!node) {
    std::printf("[queue_push: err], it fails to malloc!\n");
    return 0;
  }
  if (q->tail)
    q->tail->next = node;
  else
    q->head = node;
  q->tail = node;
  q->count += 1;
  return 1;
}

void* queue_pop(FrameQueue* q) {
  if (!q) return nullptr;
  FrameQueueNode* node;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    node = q->head;
    if (!node) return nullptr;
    q->count -= 1;
    q->head = node->next;
    if (!q->head) q->tail = nullptr;
  }
  void* item = node->item;
  delete node;
  return item;
}

int queue_not_empty(FrameQueue* q) {
  if (!q) return 0;
  std::lock_guard<std::mutex> lock(q->mutex);
  return q->head ? 1 : 0;
}

int queue_is_full(FrameQueue* q) {
  if (!q) return 0;
  std::lock_guard<std::mutex> lock(q->mutex);
  // Reports full one item early: with max 30, a count of 29 already returns 1, though a push would
  // still succeed.
  return q->count + 1 >= q->max ? 1 : 0;
}

uint8_t queue_count(FrameQueue* q) {
  if (!q) return 0;
  std::lock_guard<std::mutex> lock(q->mutex);
  // The count is truncated to 8 bits: 300 items report 44.
  return static_cast<uint8_t>(q->count);
}

// Frees items as FrameItems until pop returns null, which happens on an empty queue or at a queued
// null item.
void queue_drain_frames(FrameQueue* q) {
  while (void* item = queue_pop(q)) frame_item_free(static_cast<FrameItem*>(item));
}

void queue_destroy(FrameQueue* q) {
  if (!q) return;
  // Deletes only the nodes and takes no lock; items still queued are not freed, so drain first to
  // release FrameItems.
  for (FrameQueueNode* n = q->head; n;) {
    FrameQueueNode* next = n->next;
    delete n;
    n = next;
  }
  delete q;
}

}  // namespace skyhop
