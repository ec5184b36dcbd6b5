#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/modsim/BoundedSend.h"

namespace modsim {

// The first-family module's side of the command protocol, written from the protocol tables:
// the "IT" frame (u16 0x5449, u32 N, u32 L, AES-128-ECB ciphertext of the zero-filled plain
// bytes) around a command packet (81-byte header, spare byte, payload).
using ModuleKey = std::array<uint8_t, 16>;

// The module's default key, "9517538642086420".
ModuleKey DefaultModuleKey();

// AES-128-ECB of whole blocks (OpenSSL EVP, no fill); false on a cipher failure.
bool ModuleAes(const ModuleKey& key, bool encrypt, const uint8_t* in, uint8_t* out, size_t n);

// The whole frame of the given plain bytes.
std::vector<uint8_t> SealFrame(const ModuleKey& key, const std::vector<uint8_t>& plain);

// A frame with every field forced (for malformed frames): magic, N, L and the body bytes as given.
std::vector<uint8_t> RawFrame(uint16_t magic, uint32_t n, uint32_t l, const std::vector<uint8_t>& body);

// One command packet as the module sees it.
struct WirePacket {
  uint8_t tag = 0;
  uint8_t headerLength = 81;
  uint8_t byte2 = 0;  // channel in notify packets
  uint8_t cls = 0;
  uint8_t sub = 0;
  uint32_t result = 0;
  std::string user;
  std::string password;
  uint8_t continuation = 0;
  int lengthField = -1;  // F written on the wire; -1: payload size + 1
  uint8_t byte81 = 0;
  std::vector<uint8_t> payload;
};

std::vector<uint8_t> EncodePacket(const WirePacket& p);
// false when fewer than 81 bytes are given.
bool DecodePacket(const std::vector<uint8_t>& bytes, WirePacket* out);

// Reads one frame from a blocking socket and opens it: the plain bytes, or false when the peer
// closed, the wait ran out (ms per receive) or the frame is broken.
bool ReadFrame(int fd, const ModuleKey& key, int ms, std::vector<uint8_t>* plain,
               const std::atomic<bool>* stop = nullptr);

// Writes bytes, cut into pieces of the given sizes (the rest in one piece) with a pause between,
// each piece a bounded send (SendBounded); a pause ends early when `bounds` says stopped.
bool WritePieces(int fd, const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces, int pauseMs,
                 const SendBounds& bounds);

// The bounds of a send that ends at once when `stop` is raised, with the default stall limit.
SendBounds StopBounds(const std::atomic<bool>& stop);

}  // namespace modsim
