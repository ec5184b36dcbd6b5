/*
 * Reads one framed message per next() call, through a caller-supplied receive function, into a
 * buffer fixed at construction. After Oversize, skipPayload must run before the next call to keep
 * the stream aligned.
 */
#include "app/TalvoStreamReader.h"

#include <algorithm>
#include <cstring>

namespace skyhop {

TalvoStreamReader::Result TalvoStreamReader::next(const Recv& recv) {
  // Reset first so that any failed read reports no payload.
  payloadSize_ = 0;
  uint8_t raw[sizeof(cmd_t)];
  if (recv(raw, sizeof raw) < sizeof raw) return Result::Short;
  std::memcpy(&header_, raw, sizeof raw);
  if (!talvo_head_ok(header_)) return Result::BadHead;
  if (header_.data_len > buffer_.size()) return Result::Oversize;
  if (header_.data_len && recv(buffer_.data(), header_.data_len) < header_.data_len) return Result::Short;
  payloadSize_ = header_.data_len;
  return Result::Packet;
}

bool TalvoStreamReader::skipPayload(const Recv& recv) {
  payloadSize_ = 0;
  size_t left = header_.data_len;
  if (buffer_.empty()) return left == 0;
  while (left > 0) {
    const size_t piece = std::min(left, buffer_.size());
    if (recv(buffer_.data(), piece) < piece) return false;
    left -= piece;
  }
  return true;
}

}  // namespace skyhop
