#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DEV_Net_SDK/AesEcb.h"

namespace devnet {

// The "IT" frame (little-endian): u16 magic 0x5449 ("IT"), u32 N = 4 + ciphertext bytes,
// u32 L = plain bytes, then the plain bytes zero-filled to a multiple of 16 and encrypted with
// AES-128-ECB.
constexpr uint16_t kItMagic = 0x5449;
constexpr int kItHeaderBytes = 6;  // magic and N

// Wire size of a frame of `length` plain bytes: 10 + 16 * ceil(length / 16).
int ItFrameWireSize(int length);

// Builds the whole frame into out (resized); false when the cipher fails.
bool ItFrameEncode(const AesEcb::Key& key, const uint8_t* data, int length, std::vector<uint8_t>& out);

// N from a 6-byte header, or 0 when the magic is wrong or N is 0 or above capacity + 20.
uint32_t ItFrameCheckHeader(const uint8_t header[kItHeaderBytes], int capacity);

// Opens the N bytes behind the header (L and the ciphertext) into out: L, or 0 when N - 4 is not
// a multiple of 16, L exceeds N - 4 or capacity, or the cipher fails. `body` is decrypted in place.
int ItFrameOpenBody(const AesEcb::Key& key, uint8_t* body, uint32_t n, uint8_t* out, int capacity);

// One whole frame from memory: the plain length, or 0 for a frame the socket reader refuses
// (also when fewer than its bytes are given). *used gets the frame's wire size when it was valid.
int ItFrameDecode(const AesEcb::Key& key, const uint8_t* wire, size_t wireLength, uint8_t* out, int capacity,
                  size_t* used);

}  // namespace devnet
