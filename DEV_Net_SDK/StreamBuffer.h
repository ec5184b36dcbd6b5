#pragma once
#include <cstdint>
#include <memory>

#include "DEV_Net_SDK/LoopBuffer.h"

namespace devnet {

// Options of the class-7 and class-13 parsers (from SdkTuning); ignored by class 1.
struct ParserOptions {
  bool frameLimitOn = false;
  uint32_t frameLimit = 4194304;
  bool waitNextHead = false;
};

// A stream's ring plus the state of its frame parser. Stream class 1 is the Dev61 block
// stream; classes 7 (Dev81 and any other family) and 13 (Dev62) carry 44-byte frame heads.
// Every length and offset in the stream comes from the device and is checked before use.
class StreamBuffer {
 public:
  static std::unique_ptr<StreamBuffer> Create(int streamClass, uint32_t ringSize, ParserOptions options = {});

  LoopBuffer& Ring() { return *ring_; }
  int StreamClass() const { return streamClass_; }
  int Id() const { return id_; }

  // Takes the next complete frame out of the ring: its normalised head (44 bytes, byte 43
  // holding the frame number) into head and its bytes into frame. 1 when a frame came out;
  // 0 when none is complete yet or bytes were discarded (garbage, a false head, a broken block
  // chain, or a frame longer than frameCapacity, which is dropped whole once complete).
  int NextFrame(uint8_t* head, uint8_t* frame, uint32_t frameCapacity, uint32_t* frameLen);

 private:
  StreamBuffer(std::unique_ptr<LoopBuffer> ring, int streamClass, ParserOptions options);
  bool FindHead();
  void FalseHead(uint32_t frameLen);
  void Continuity(const uint8_t* head, bool zeroPairExempt);
  int NextFrameHead(uint8_t* head, uint8_t* frame, uint32_t frameCapacity, uint32_t* frameLen);
  int NextFrameBlocks(uint8_t* head, uint8_t* frame, uint32_t frameCapacity, uint32_t* frameLen);

  std::unique_ptr<LoopBuffer> ring_;
  int streamClass_;
  ParserOptions options_;
  int id_;
  uint8_t lastFrameNum_ = 0;
  uint64_t lastTimeStamp_ = 0;
  // The last head handed on (for the "not enough" trace).
  uint8_t lastType_ = 0;
  uint8_t lastNum_ = 0;
  uint32_t lastLen_ = 0;
};

}  // namespace devnet
