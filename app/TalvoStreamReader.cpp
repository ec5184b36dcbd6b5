#include "app/TalvoStreamReader.h"

#include <cstring>

namespace skyhop {

TalvoStreamReader::Result TalvoStreamReader::next(const Recv& recv) {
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

}  // namespace skyhop
