#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace camlink {

// One entry of a CQueue: a picture (index, width, height) or a block of sound (audio value,
// index, two extra values), with an owned copy of its bytes.
struct DATARECEIVE {
  int32_t length = 0;
  int32_t audioValue = 0;
  int32_t frameIndex = 0;
  int32_t extra1 = 0;
  int32_t extra2 = 0;
  int32_t width = 0;
  int32_t height = 0;
  // length bytes followed by one zero byte; empty when the entry holds nothing.
  std::vector<uint8_t> data;
};

// A ring of DATARECEIVE entries with one mutex, held for the whole run of every operation. It
// keeps one slot empty, so it holds at most capacity - 1 entries. Pop returns the oldest entry.
// A push into a full queue empties it and is refused.
class CQueue {
 public:
  // A capacity below 1 becomes 30.
  explicit CQueue(int capacity);
  CQueue(const CQueue&) = delete;
  CQueue& operator=(const CQueue&) = delete;

  bool IsFull();
  bool IsEmpty();

  // Copies `length` bytes (0 or more; `bytes` may be null only for 0). False when refused.
  bool PushVideo(const uint8_t* bytes, int length, uint32_t frameIndex, uint32_t width, uint32_t height);
  bool PushAudio(const uint8_t* bytes, int length, uint32_t audioValue, uint32_t frameIndex, uint32_t extra1,
                 uint32_t extra2);

  // Takes the oldest entry: its numbers into the out-arguments (each may be null) and at most
  // `capacity` of its bytes into `buffer`; *length gets the bytes copied (an entry longer than
  // the buffer is cut). False when empty or the buffer is missing.
  bool PopVideo(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* frameIndex, uint32_t* width,
                uint32_t* height);
  bool PopAudio(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* audioValue, uint32_t* frameIndex,
                uint32_t* extra1, uint32_t* extra2);

  // Empties the queue and frees every entry's data.
  void Clear();
  // A copy of the newest entry; none when the queue is empty.
  std::optional<DATARECEIVE> QGetRear();

  int capacity() const { return capacity_; }
  int size();

 private:
  DATARECEIVE* pushSlot(const uint8_t* bytes, int length);
  const DATARECEIVE* popSlot(uint8_t* buffer, int capacity, uint32_t* length);
  void clearLocked();

  std::vector<DATARECEIVE> entries_;
  const int capacity_;
  int front_ = 0;
  int rear_ = 0;
  int size_ = 0;
  std::mutex mutex_;
};

}  // namespace camlink
