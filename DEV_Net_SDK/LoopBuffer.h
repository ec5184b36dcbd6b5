#pragma once
#include <cstdint>
#include <memory>
#include <mutex>

namespace devnet {

// A byte ring with its own recursive lock. The stream receive thread writes into it through
// its write spans; the frame parsers read it under the same lock. Invariants: 0 <= length <=
// capacity; the held bytes run from the read position, wrapping at capacity, for length bytes.
class LoopBuffer {
 public:
  struct Span {
    uint8_t* data = nullptr;
    uint32_t size = 0;
  };

  // Null for capacity 0 or when memory runs out.
  static std::unique_ptr<LoopBuffer> Create(uint32_t capacity);
  ~LoopBuffer();
  LoopBuffer(const LoopBuffer&) = delete;
  LoopBuffer& operator=(const LoopBuffer&) = delete;

  void Reset();
  uint32_t Length();
  uint32_t Capacity() const { return capacity_; }
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

  // Copies up to *n bytes starting offset bytes behind the read position, wrapping, without
  // consuming; *n is cut to length - offset. Returns 0 with *n = 0 when offset >= length,
  // *n is 0 or buffer is null; else 1.
  int Peek(uint8_t* buffer, uint32_t* n, uint32_t offset, bool lock);
  // The byte at offset behind the read position; the caller holds the lock and checks offset.
  uint8_t At(uint32_t offset) const {
    uint64_t p = static_cast<uint64_t>(read_) + offset;
    if (p >= capacity_) p -= capacity_;
    return data_[p];
  }
  // Drops n bytes from the front; more than held resets the ring (positions back to 0, which the
  // one consumer must never ask for while the writer fills the free room).
  void Consume(uint32_t n, bool lock);
  // Where new bytes may go (first span from the write position, second from the start of the
  // data when the free room wraps). Returns the number of spans, 0 when full.
  int WriteSpans(Span spans[2]);
  // Where the held bytes are, as up to two spans.
  int ReadSpans(Span spans[2]);
  // n new bytes were written into the write spans; 0 (nothing changes) when n exceeds the free room.
  int Commit(uint32_t n);

  // For the one consumer: the read position (taken under the lock), and a copy of held bytes
  // from it without the lock. Held bytes are never written until they are consumed, so the
  // writer may go on filling the free room meanwhile.
  uint32_t ReadPosition() const { return read_; }
  void CopyHeld(uint8_t* out, uint32_t readPosition, uint32_t offset, uint32_t n) const;

 private:
  LoopBuffer(uint8_t* data, uint32_t capacity) : data_(data), capacity_(capacity) {}

  std::recursive_mutex mutex_;
  uint32_t read_ = 0;
  uint32_t write_ = 0;
  uint32_t length_ = 0;
  uint8_t* data_;
  uint32_t capacity_;
};

}  // namespace devnet
