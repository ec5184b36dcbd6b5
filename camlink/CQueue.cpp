/*
 * Holds a fixed ring of DATARECEIVE entries guarded by one mutex. Each public push or pop takes
 * the lock, lets pushSlot or popSlot move the indices and copy the bytes, then fills or reads the
 * numbers of its kind while still holding the lock. front_ is the oldest entry, rear_ the slot the
 * next push fills, and size_ counts the entries alongside them. A push into a full ring goes
 * through clearLocked, so a producer that outruns its consumer loses every queued entry, not just
 * one.
 */
#include "camlink/CQueue.h"

#include <algorithm>
#include <cstring>

namespace camlink {

// A capacity of 1 stays 1, and then (rear_ + 1) % 1 == front_ always holds, so every push empties
// the ring and is refused.
CQueue::CQueue(int capacity) : capacity_(capacity < 1 ? 30 : capacity) {
  entries_.resize(static_cast<size_t>(capacity_));
}

bool CQueue::IsFull() {
  std::lock_guard<std::mutex> g(mutex_);
  // One slot always stays empty so that full and empty differ: with capacity 30, rear_ 29 and
  // front_ 0, (29 + 1) % 30 == 0 reports full at 29 entries.
  return (rear_ + 1) % capacity_ == front_;
}

bool CQueue::IsEmpty() {
  std::lock_guard<std::mutex> g(mutex_);
  return front_ == rear_;
}

int CQueue::size() {
  std::lock_guard<std::mutex> g(mutex_);
  return size_;
}

// Under the lock: the slot that takes a new entry of `length` bytes, or null when refused (a
// full queue is emptied first).
DATARECEIVE* CQueue::pushSlot(const uint8_t* bytes, int length) {
  // Bad arguments are refused before the full test, so they never empty the queue.
  if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
  if ((rear_ + 1) % capacity_ == front_) {
    // The ring now has free slots, but this entry is still dropped and the caller gets false.
    clearLocked();
    return nullptr;
  }
  DATARECEIVE& e = entries_[static_cast<size_t>(rear_)];
  // A slot keeps its old numbers from an earlier use, so it is reset first; otherwise an audio
  // entry would carry a width left by a video one.
  e = DATARECEIVE{};
  // One extra zero byte follows the data, so even a zero-length entry has a 1-byte buffer.
  e.data.resize(static_cast<size_t>(length) + 1, 0);
  if (length > 0) std::memcpy(e.data.data(), bytes, static_cast<size_t>(length));
  e.length = length;
  // The slot is counted before the caller fills in its numbers, which is harmless only because the
  // caller's lock is still held.
  rear_ = (rear_ + 1) % capacity_;
  ++size_;
  return &e;
}

bool CQueue::PushVideo(const uint8_t* bytes, int length, uint32_t frameIndex, uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> g(mutex_);
  DATARECEIVE* e = pushSlot(bytes, length);
  if (e == nullptr) return false;
  e->frameIndex = static_cast<int32_t>(frameIndex);
  e->width = static_cast<int32_t>(width);
  e->height = static_cast<int32_t>(height);
  return true;
}

bool CQueue::PushAudio(const uint8_t* bytes, int length, uint32_t audioValue, uint32_t frameIndex, uint32_t extra1,
                       uint32_t extra2) {
  std::lock_guard<std::mutex> g(mutex_);
  DATARECEIVE* e = pushSlot(bytes, length);
  if (e == nullptr) return false;
  e->audioValue = static_cast<int32_t>(audioValue);
  e->frameIndex = static_cast<int32_t>(frameIndex);
  e->extra1 = static_cast<int32_t>(extra1);
  e->extra2 = static_cast<int32_t>(extra2);
  return true;
}

// Under the lock: copies the oldest entry's bytes out and advances; null when nothing to take.
const DATARECEIVE* CQueue::popSlot(uint8_t* buffer, int capacity, uint32_t* length) {
  // An empty ring, a missing buffer or a negative capacity all take nothing and leave the entry
  // queued.
  if (buffer == nullptr || capacity < 0 || front_ == rear_ || size_ <= 0) return nullptr;
  const DATARECEIVE& e = entries_[static_cast<size_t>(front_)];
  // A long entry is cut and its rest is lost, because front_ moves on anyway: an entry of 5000
  // bytes popped into 4096 gives *length 4096.
  const int n = std::min(e.length, capacity);
  if (n > 0) std::memcpy(buffer, e.data.data(), static_cast<size_t>(n));
  if (length != nullptr) *length = static_cast<uint32_t>(n);
  front_ = (front_ + 1) % capacity_;
  --size_;
  // The returned slot has already left the ring, so the next push may overwrite it; callers read
  // its numbers before they release the lock.
  return &e;
}

bool CQueue::PopVideo(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* frameIndex, uint32_t* width,
                      uint32_t* height) {
  std::lock_guard<std::mutex> g(mutex_);
  const DATARECEIVE* e = popSlot(buffer, capacity, length);
  if (e == nullptr) return false;
  if (frameIndex != nullptr) *frameIndex = static_cast<uint32_t>(e->frameIndex);
  if (width != nullptr) *width = static_cast<uint32_t>(e->width);
  if (height != nullptr) *height = static_cast<uint32_t>(e->height);
  return true;
}

bool CQueue::PopAudio(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* audioValue, uint32_t* frameIndex,
                      uint32_t* extra1, uint32_t* extra2) {
  std::lock_guard<std::mutex> g(mutex_);
  const DATARECEIVE* e = popSlot(buffer, capacity, length);
  if (e == nullptr) return false;
  if (audioValue != nullptr) *audioValue = static_cast<uint32_t>(e->audioValue);
  if (frameIndex != nullptr) *frameIndex = static_cast<uint32_t>(e->frameIndex);
  if (extra1 != nullptr) *extra1 = static_cast<uint32_t>(e->extra1);
  if (extra2 != nullptr) *extra2 = static_cast<uint32_t>(e->extra2);
  return true;
}

void CQueue::clearLocked() {
  front_ = rear_ = size_ = 0;
  // Assigning a fresh DATARECEIVE releases each slot's byte vector as well as zeroing its numbers.
  for (DATARECEIVE& e : entries_) e = DATARECEIVE{};
}

void CQueue::Clear() {
  std::lock_guard<std::mutex> g(mutex_);
  clearLocked();
}

std::optional<DATARECEIVE> CQueue::QGetRear() {
  std::lock_guard<std::mutex> g(mutex_);
  if (front_ == rear_) return std::nullopt;
  // rear_ is one past the newest entry, and adding capacity_ keeps the index from going negative:
  // with capacity 30 and rear_ 0 the newest entry sits in slot 29.
  return entries_[static_cast<size_t>((rear_ + capacity_ - 1) % capacity_)];
}

}  // namespace camlink
