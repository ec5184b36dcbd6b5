#pragma once
#include <cstdint>
#include <span>

#include "DEV_Net_SDK/ConfigFields.h"
#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// The configuration records of the Dev61 family (the serial settings aside): every type with a
// single wire record, its sizes and its field map.
std::span<const RecordLayout> ConfigRecords61();

// The three parts of the Dev61 overlay (type 1, 64-byte caller record): the first overlay
// (5/5, 5/7), the switch (5/21, 5/23) and the title with its glyphs (5/9, 5/11).
constexpr int kOverlay61Size = 64;
constexpr int kTitleHeader61 = 46;
constexpr int kTitleGlyphCapacity61 = 4050;

// Reads the three parts in turn. A part the device does not answer leaves its fields zero; a
// part of the wrong length gives 2005. 1 when every answered part had its length and at least
// one part was answered.
int GetOverlay61(DeviceObject* device, uint8_t* buffer, int size, int* returned);
// Writes the three parts in turn, each whatever the earlier ones gave; 1 when all succeeded,
// else 0 with the error of the last failing one.
int SetOverlay61(DeviceObject* device, const uint8_t* record, int size);

// The conversions of the three parts, also used without a device (the fuzz target).
void DecodeOverlayPart61(int part, const uint8_t* wire, uint8_t* caller);
// The title part's payload (46 bytes and the glyphs) in wire (4096 bytes, cleared); returns its length.
int EncodeTitle61(const uint8_t* caller, uint8_t* wire);

}  // namespace devnet
