#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace skyhop {

// Bytes of zeroes that follow every FrameItem's data, so the H.264 decoder may read past the end
// of an access unit (FFmpeg's AV_INPUT_BUFFER_PADDING_SIZE; checked where the decoder is built).
inline constexpr size_t kFrameItemPadding = 64;

// One H.264 access unit handed from a producer to the decoder.
struct FrameItem {
  uint8_t* data;  // heap copy of the access unit (Annex B), followed by kFrameItemPadding zero bytes
  uint64_t pts;   // first family: microseconds; second family: milliseconds (for information only)
  uint64_t size;  // bytes of the access unit, padding not counted
  uint64_t key;   // 1 for a key frame
};

// A new item holding a copy of `size` bytes followed by the zero padding; null when out of memory.
FrameItem* frame_item_new(const uint8_t* bytes, size_t size, uint64_t pts, bool key);
// Frees the data, then the record. Null is allowed.
void frame_item_free(FrameItem* item);

struct FrameQueueNode {
  void* item;
  FrameQueueNode* next;
};

// Bounded FIFO of opaque item pointers. Each operation holds the mutex only for its own steps.
// Items belong to whoever pushed them until a pop hands them on; the queue owns only its nodes.
struct FrameQueue {
  uint16_t count = 0;
  uint16_t max = 0;
  std::mutex mutex;
  FrameQueueNode* head = nullptr;
  FrameQueueNode* tail = nullptr;
};

// Every function accepts a null queue and then returns 0 or null.
FrameQueue* queue_init(int max);
// 1 when linked at the tail; 0 when the queue holds `max` items or a node cannot be allocated.
int queue_push(FrameQueue* q, void* item);
// The head item, or null when empty.
void* queue_pop(FrameQueue* q);
int queue_not_empty(FrameQueue* q);
// 1 when count + 1 >= max: one item before a push is refused.
int queue_is_full(FrameQueue* q);
// The count as an 8-bit value (exact while the capacity stays below 256).
uint8_t queue_count(FrameQueue* q);

// Pops and frees every FrameItem left in the queue.
void queue_drain_frames(FrameQueue* q);

// Frees the queue and its nodes (not the items). For owners that outlive their queue, and tests.
void queue_destroy(FrameQueue* q);

namespace queue_testing {
// Makes the next `n` node allocations fail (tests of the allocation-failure path).
void failNextNodeAllocations(int n);
}  // namespace queue_testing

}  // namespace skyhop
