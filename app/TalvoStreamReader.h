#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/TalvoProtocol.h"

namespace skyhop {

// Reads whole messages (header and payload) from the stream connection into one buffer kept for
// the reader's life. Every payload is read, also of types nobody handles, so the stream stays in
// step; a payload larger than the buffer is left unread, for the caller to read past or to end
// the connection on. Nothing is ever received beyond the buffer.
class TalvoStreamReader {
 public:
  // recv_all semantics: receives up to n bytes, returns how many arrived (fewer: the peer closed,
  // an error or the time-out).
  using Recv = std::function<size_t(uint8_t* buffer, size_t n)>;

  enum class Result {
    Packet,    // header() and payload() hold one message
    BadHead,   // a header whose head is not "talvo_cmd": dropped, its payload left unread
    Short,     // the header or payload fell short: the connection is lost
    Oversize,  // the data length exceeds the buffer: header() holds it, its payload is unread
  };

  explicit TalvoStreamReader(size_t bufferSize) : buffer_(bufferSize) {}

  Result next(const Recv& recv);
  // After an Oversize: receives the header's payload in pieces of at most the buffer's size and
  // drops it, so the next message can be read. False when it fell short.
  bool skipPayload(const Recv& recv);
  const cmd_t& header() const { return header_; }
  uint8_t* payload() { return buffer_.data(); }
  size_t payloadSize() const { return payloadSize_; }
  size_t capacity() const { return buffer_.size(); }

 private:
  cmd_t header_{};
  std::vector<uint8_t> buffer_;
  size_t payloadSize_ = 0;
};

}  // namespace skyhop
