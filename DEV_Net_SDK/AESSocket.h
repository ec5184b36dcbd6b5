#pragma once
#include <cstdint>

namespace devnet {

// Sends one "IT" frame of the data under the current key: length when the whole frame went
// out; the negative send result on error; 0 when no buffer could be had.
int AESSocketSend(int socket, const uint8_t* data, int length, int flags);

// Receives one "IT" frame: L, the plain length placed in buffer; 0 on a bad, oversized or
// timed-out frame or a closed peer; negative on a receive error. A header or body that arrives
// in pieces is completed, each further receive waiting at most frameBodyTimeoutMs.
int AESSocketRecv(int socket, uint8_t* buffer, int capacity, int flags);

}  // namespace devnet
