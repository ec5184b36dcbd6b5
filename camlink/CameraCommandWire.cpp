/*
 * Writes SETCMD request datagrams and reads RETCMD replies, both little-endian, and adds small
 * checks on a parsed reply: whether it answers a request, how many payload bytes can be used, and
 * whether a key poll shows a new event. ParseRetCmd only points into the caller's datagram. A
 * RetCmdReply is therefore valid only as long as the caller keeps those bytes.
 */
#include "camlink/CameraCommandWire.h"

#include <cstring>

namespace camlink {

namespace {

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int BuildSetCmd(uint8_t* out, uint32_t sequence, uint16_t command, const uint8_t* payload, int payloadLength,
                int datagramLength) {
  // The 0xFFFF limit comes from the 16-bit length field in the header.
  if (out == nullptr || payloadLength < 0 || payloadLength > 0xFFFF || (payload == nullptr && payloadLength > 0))
    return 0;
  const int needed = kSetCmdHeaderBytes + payloadLength;
  // A datagram length that is too short is raised: a 10-byte payload with a requested length of 0
  // gives 14 + 10 = 24.
  if (datagramLength < needed) datagramLength = needed;
  if (datagramLength > kCmdBufferBytes) return 0;
  // The whole 1024-byte buffer is cleared, so `out` must hold kCmdBufferBytes even for a short
  // datagram; the padding past the payload is then zero.
  std::memset(out, 0, kCmdBufferBytes);
  std::memcpy(out, "SETCMD", 6);
  put32(out + 6, sequence);
  put16(out + 10, command);
  put16(out + 12, static_cast<uint32_t>(payloadLength));
  if (payloadLength > 0) std::memcpy(out + kSetCmdHeaderBytes, payload, static_cast<size_t>(payloadLength));
  return datagramLength;
}

bool ParseRetCmd(const uint8_t* data, int size, RetCmdReply* out) {
  if (data == nullptr || out == nullptr || size < kRetCmdHeaderBytes) return false;
  if (std::memcmp(data, "RETCMD", 6) != 0) return false;
  out->sequence = get32(data + 6);
  out->command = static_cast<uint16_t>(data[10] | data[11] << 8);
  // Byte 12 is skipped and read by nothing here.
  out->length = static_cast<uint16_t>(data[13] | data[14] << 8);
  out->payload = data + kRetCmdHeaderBytes;
  out->available = size - kRetCmdHeaderBytes;
  return true;
}

bool MatchesRequest(const RetCmdReply& r, uint32_t sequence, uint16_t command) {
  return r.sequence == sequence && r.command == command;
}

int CopyablePayload(const RetCmdReply& r, int capacity) {
  int n = r.length;
  // The header may announce more than the datagram carried: length 100, available 40 and capacity
  // 64 give 40.
  if (n > r.available) n = r.available;
  if (n > capacity) n = capacity;
  return n > 0 ? n : 0;
}

int32_t PayloadInt(const RetCmdReply& r, int i) {
  if (i < 0 || r.payload == nullptr) return 0;
  const long at = 4L * i;
  // With 10 bytes available, i = 1 reads bytes 4..7, and i = 2 would need bytes 8..11, so it gives
  // 0.
  if (at + 4 > r.available) return 0;
  return static_cast<int32_t>(get32(r.payload + at));
}

bool KeyPollEvent(const RetCmdReply& r, uint32_t sequence, uint8_t lastCounter, uint8_t* keyState,
                  uint8_t* counter) {
  if (!MatchesRequest(r, sequence, 144) || r.length != 4 || r.available < 4) return false;
  // An unchanged counter means the camera is repeating an event it has already reported.
  if (r.payload[3] == lastCounter) return false;
  if (keyState != nullptr) *keyState = r.payload[0];
  if (counter != nullptr) *counter = r.payload[3];
  return true;
}

int LowestKeyBit(uint8_t keyState) {
  for (int bit = 0; bit < 8; ++bit)
    if (keyState & (1u << bit)) return bit;
  return -1;
}

bool IsLegacyAck(const uint8_t* data, int size, const char* ack) {
  // `ack` must point at 15 readable bytes, since exactly 15 are compared.
  return data != nullptr && ack != nullptr && size >= 15 && std::memcmp(data, ack, 15) == 0;
}

}  // namespace camlink
