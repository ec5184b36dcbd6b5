/*
 * Implements the ring: read_ and length_ locate the held bytes and write_ starts the free room,
 * each wrap undone by one subtraction of capacity. Writers fill WriteSpans and then Commit;
 * readers Peek or copy and then Consume.
 */
#include "DEV_Net_SDK/LoopBuffer.h"

#include <cstring>
#include <new>

namespace devnet {

std::unique_ptr<LoopBuffer> LoopBuffer::Create(uint32_t capacity) {
  // The byte array is allocated first and freed again when the ring object cannot be allocated.
  if (capacity == 0) return nullptr;
  auto* data = new (std::nothrow) uint8_t[capacity];
  if (data == nullptr) return nullptr;
  auto* ring = new (std::nothrow) LoopBuffer(data, capacity);
  if (ring == nullptr) {
    delete[] data;
    return nullptr;
  }
  return std::unique_ptr<LoopBuffer>(ring);
}

LoopBuffer::~LoopBuffer() { delete[] data_; }

void LoopBuffer::Reset() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  read_ = write_ = length_ = 0;
}

uint32_t LoopBuffer::Length() {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  return length_;
}

int LoopBuffer::Peek(uint8_t* buffer, uint32_t* n, uint32_t offset, bool lock) {
  if (n == nullptr) return 0;
  if (lock) mutex_.lock();
  int ok = 0;
  // Example: capacity 8, read_ 6, length_ 5, offset 1, *n 10: want becomes 4, start 7, first 1, so
  // data_[7] and then data_[0..2] are copied and *n is 4.
  if (buffer != nullptr && *n != 0 && offset < length_) {
    uint32_t want = *n;
    if (want > length_ - offset) want = length_ - offset;
    // The sum is taken in 64 bits; since read_ is below capacity and offset below length, itself
    // at most capacity, one subtraction brings it back into range.
    uint64_t start = static_cast<uint64_t>(read_) + offset;
    if (start >= capacity_) start -= capacity_;
    const uint32_t first = static_cast<uint32_t>(capacity_ - start) < want ? static_cast<uint32_t>(capacity_ - start) : want;
    std::memcpy(buffer, data_ + start, first);
    if (want > first) std::memcpy(buffer + first, data_, want - first);
    *n = want;
    ok = 1;
  } else {
    *n = 0;
  }
  if (lock) mutex_.unlock();
  return ok;
}

// Nothing is checked or locked here; the caller keeps offset + n within the bytes held at
// readPosition.
void LoopBuffer::CopyHeld(uint8_t* out, uint32_t readPosition, uint32_t offset, uint32_t n) const {
  uint64_t start = static_cast<uint64_t>(readPosition) + offset;
  if (start >= capacity_) start -= capacity_;
  const uint32_t toEnd = static_cast<uint32_t>(capacity_ - start);
  const uint32_t first = toEnd < n ? toEnd : n;
  std::memcpy(out, data_ + start, first);
  if (n > first) std::memcpy(out + first, data_, n - first);
}

void LoopBuffer::Consume(uint32_t n, bool lock) {
  if (lock) mutex_.lock();
  // Consuming exactly length_ is not a reset: read_ then equals write_ and length_ is 0.
  if (n > length_) {
    read_ = write_ = length_ = 0;
  } else {
    uint64_t r = static_cast<uint64_t>(read_) + n;
    if (r >= capacity_) r -= capacity_;
    read_ = static_cast<uint32_t>(r);
    length_ -= n;
  }
  if (lock) mutex_.unlock();
}

int LoopBuffer::WriteSpans(Span spans[2]) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  spans[0] = spans[1] = Span{};
  const uint32_t free = capacity_ - length_;
  if (free == 0) return 0;
  const uint32_t toEnd = capacity_ - write_;
  // Example: capacity 8, write_ 6, length_ 3: free is 5 and toEnd 2, so the spans are 2 bytes at 6
  // and 3 bytes at 0.
  if (free <= toEnd) {
    spans[0] = {data_ + write_, free};
    return 1;
  }
  spans[0] = {data_ + write_, toEnd};
  spans[1] = {data_, free - toEnd};
  return 2;
}

int LoopBuffer::ReadSpans(Span spans[2]) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  spans[0] = spans[1] = Span{};
  if (length_ == 0) return 0;
  const uint32_t toEnd = capacity_ - read_;
  if (length_ <= toEnd) {
    spans[0] = {data_ + read_, length_};
    return 1;
  }
  spans[0] = {data_ + read_, toEnd};
  spans[1] = {data_, length_ - toEnd};
  return 2;
}

int LoopBuffer::Commit(uint32_t n) {
  std::lock_guard<std::recursive_mutex> g(mutex_);
  // Commit only moves write_ and length_; the bytes must already be in the write spans.
  if (n > capacity_ - length_) return 0;
  uint64_t w = static_cast<uint64_t>(write_) + n;
  if (w >= capacity_) w -= capacity_;
  write_ = static_cast<uint32_t>(w);
  length_ += n;
  return 1;
}

}  // namespace devnet
