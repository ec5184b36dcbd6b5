#pragma once
#include <cstddef>
#include <cstdint>

namespace camlink {

// The third-family camera-command datagrams. Requests: "SETCMD", u32 sequence, u16 command,
// u16 payload length, payload (little-endian). Replies: "RETCMD", u32 sequence, u16 command,
// one byte not interpreted, u16 payload length at 13, payload at 15.
constexpr int kCmdBufferBytes = 1024;
constexpr int kSetCmdHeaderBytes = 14;
constexpr int kRetCmdHeaderBytes = 15;

// Builds a request into `out` (kCmdBufferBytes, zeroed first): header, then `payloadLength`
// payload bytes with that length in the header. `datagramLength` (at least the header and
// payload, at most the buffer) lets a request carry zero bytes beyond its payload. Returns the
// datagram's length, or 0 when it does not fit.
int BuildSetCmd(uint8_t* out, uint32_t sequence, uint16_t command, const uint8_t* payload, int payloadLength,
                int datagramLength);

// A reply as received: `length` is the header's field; `available` the payload bytes the
// datagram really carried (never beyond it).
struct RetCmdReply {
  uint32_t sequence = 0;
  uint16_t command = 0;
  uint16_t length = 0;
  const uint8_t* payload = nullptr;
  int available = 0;
};

// True when the `size` bytes start with "RETCMD" and hold the whole header.
bool ParseRetCmd(const uint8_t* data, int size, RetCmdReply* out);

// A reply that answers (sequence, command).
bool MatchesRequest(const RetCmdReply& r, uint32_t sequence, uint16_t command);

// Payload bytes the reply announces and really carries, at most `capacity`.
int CopyablePayload(const RetCmdReply& r, int capacity);

// Little-endian int32 number `i` of the payload; 0 for what the datagram did not carry.
int32_t PayloadInt(const RetCmdReply& r, int i);

// Key poll (command 144): a reply counts when it answers `sequence`, announces and carries a
// 4-byte payload, and its byte 3 differs from `lastCounter`. Then the key state (byte 0) and
// the new counter are given.
bool KeyPollEvent(const RetCmdReply& r, uint32_t sequence, uint8_t lastCounter, uint8_t* keyState,
                  uint8_t* counter);

// Index of the lowest set bit of a key state (0 for bit 0) or -1 for 0.
int LowestKeyBit(uint8_t keyState);

// Legacy plain-text acknowledgements are compared on their first 15 bytes.
bool IsLegacyAck(const uint8_t* data, int size, const char* ack);

}  // namespace camlink
