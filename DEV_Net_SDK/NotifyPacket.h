#pragma once
#include <cstdint>

namespace devnet {

// Turns a family's notify packet into the unified message code, channel, flag and payload.
// data receives at most *length bytes (in: capacity; out: bytes written, 0 when the code carries
// no payload or the payload has not the size its code needs). 1 when the packet is a notify
// packet of that family with a known sub-command; a packet whose length field claims payload
// that did not arrive is refused.
int NotifyDecode(int family, const uint8_t* packet, int received, uint8_t* code, uint8_t* channel, uint8_t* flag,
                 uint8_t* data, int* length);

// Reads one packet from the notify socket (one receive) and decodes it; 1 when a message came out.
int ReadNotifyPacket(int family, int socket, int framed, uint8_t* code, uint8_t* channel, uint8_t* flag,
                     uint8_t* data, int* length);

}  // namespace devnet
