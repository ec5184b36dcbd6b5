#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/TalvoProtocol.h"

namespace skyhop {

// Reads whole messages (header and payload) from the stream connection into one buffer kept for
// the reader's life. Every payload is read, also of types nobody handles, so the stream stays in
// step; a data length larger than the buffer ends the connection.
class TalvoStreamReader {
 public:
  // recv_all semantics: receives up to n bytes, returns how many arrived (fewer: the peer closed,
  // an error or the time-out).
  using Recv = std::function<size_t(uint8_t* buffer, size_t n)>;

  enum class Result {
    Packet,    // header() and payload() hold one message
    BadHead,   // a header whose head is not "talvo_cmd": dropped, its payload left unread
    Short,     // the header or payload fell short: the connection is lost
    Oversize,  // the data length exceeds the buffer: the connection cannot stay in step
  };

  explicit TalvoStreamReader(size_t bufferSize) : buffer_(bufferSize) {}

  Result next(const Recv& recv);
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
