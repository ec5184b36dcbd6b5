/*
 * Holds the Dev61 family's record layouts as compile-time tables and converts the three-part
 * overlay (type 1), which no single layout covers. ConfigRecords61 hands kRecords to the generic
 * record code. The overlay goes through kParts instead, where each part pairs a get and a set
 * sub-code in class 5 with its own layout. GetOverlay61 and SetOverlay61 walk parts 0 to 2 in
 * order over the device's command socket, decoding each reply into the same 64-byte caller record
 * or encoding each request from it. The switch part is converted by hand, and the title part
 * appends its glyphs after the 46-byte header.
 */
#include "DEV_Net_SDK/ConfigRecords61.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LoadGlyphs.h"
#include "DEV_Net_SDK/SdkLog.h"

namespace devnet {
namespace {

constexpr Selector kNone = Selector::None;

constexpr Field kType2[] = {Copy(0, 4, 64), Copy(64, 0, 1), Flag(65, 1, 1), Enum(66, 2, 7, 1)};
constexpr Field kType3[] = {Copy(0, 0, 1)};
constexpr Field kType4[] = {Enum(0, 0, 6), Copy(4, 4, 4), Enum(8, 1, 2), Flag(12, 2)};
constexpr Field kType5[] = {Copy(0, 0, 3), Copy(3, 4, 1)};
constexpr Field kType6[] = {ClearGet(0, 128), Copy(0, 0, 31), Copy(32, 128, 4), Flag(36, 132)};
constexpr Field kType7[] = {Copy(0, 0, 1),   Flag(1, 1),      Op(FieldOp::Widen16, 5, 4), Copy(9, 6, 6),
                            Copy(15, 12, 4), Op(FieldOp::Widen16, 19, 16),               Copy(23, 18, 6),
                            Copy(29, 24, 4), Copy(33, 28, 5), Copy(38, 36, 5)};
constexpr Field kType8[] = {ClearGet(4, 128),  Copy(0, 0, 2),                   Copy(2, 4, 63),
                            Op(FieldOp::Widen16, 258, 132),  Copy(262, 134, 6), Copy(268, 140, 4),
                            Op(FieldOp::Widen16, 272, 144),  Copy(276, 146, 6), Copy(282, 152, 4)};
constexpr Field kType9[] = {Op(FieldOp::Widen16, 0, 0), Copy(4, 2, 6), Copy(10, 8, 4)};
constexpr Field kType11[] = {Copy(0, 0, 1),
                             Copy(1, 472, 1),
                             Op(FieldOp::Address, 2, 4, 0, 144),
                             Op(FieldOp::Address, 6, 148, 0, 144),
                             Op(FieldOp::Address, 10, 292, 0, 144),
                             Op(FieldOp::Address, 14, 476, 0, 144),
                             Op(FieldOp::Address, 18, 620, 0, 144),
                             Op(FieldOp::Mac, 22, 436, 0, 32),
                             Op(FieldOp::Narrow16, 28, 468)};
constexpr Field kType14[] = {Widen(0, 0), Copy(4, 1, 2)};
constexpr Field kType15[] = {Copy(0, 0, 8), Copy(8, 8, 1), Widen(12, 9)};
constexpr Field kType33[] = {ClearGet(177, 3), Copy(0, 0, 177)};
constexpr Field kType57[] = {Copy(0, 0, 3), Copy(3, 4, 4), Copy(7, 8, 4)};
constexpr Field kType38[] = {
    ClearGet(40, 32),  Copy(0, 16, 1),   Copy(1, 15, 1),   Op(FieldOp::Rgb8, 2, 4), Copy(5, 17, 1),
    Copy(6, 20, 4),    Copy(10, 24, 4),  Copy(14, 28, 1),  Copy(15, 32, 4),         Copy(19, 36, 4),
    Copy(23, 40, 31),  Copy(55, 72, 1),  Copy(56, 73, 1),  Copy(57, 76, 4),         Copy(61, 80, 4),
    Enum(65, 74, 5),   Flag(69, 75),     Copy(73, 96, 1),  Copy(74, 100, 12),
};
constexpr Field kType40[] = {Copy(0, 0, 2), Copy(2, 4, 4), Copy(6, 8, 64)};
constexpr Field kType43[] = {Copy(0, 0, 1), Op(FieldOp::CountedText, 1, 4, 257)};

// The 22-byte stream record against the 16-byte caller record of type 42.
#define STREAM_RECORD                                                                                \
  Op(FieldOp::StreamCode, 0, 0), Op(FieldOp::StreamMap, 4, 1), Copy(8, 4, 4), Op(FieldOp::Narrow8, 12, 8), \
      Op(FieldOp::Narrow8, 13, 12), Enum(14, 2, 5), Enum(18, 3, 8)
// Shares STREAM_RECORD with kType45, so editing the macro changes both types at once, and a type
// 45 record converts its first 22 wire bytes exactly as a type 42 record does.
constexpr Field kType42[] = {STREAM_RECORD};
// Type 45: one record for the six parts of the composite caller record (42, 4, 3, 2, 43, 44).
constexpr Field kType45[] = {STREAM_RECORD,     Enum(22, 16, 6),  Copy(26, 20, 4),    Enum(30, 17, 2),
                             Flag(34, 18),      Copy(38, 28, 1),  Copy(125, 36, 64),  Copy(189, 32, 1),
                             Flag(190, 33, 1),  Enum(191, 34, 7, 1), Copy(193, 100, 1),
                             Op(FieldOp::CountedText, 194, 104, 450), Copy(454, 360, 8)};
#undef STREAM_RECORD

constexpr Field kCopy1[] = {Copy(0, 0, 1)};
constexpr Field kCopy2[] = {Copy(0, 0, 2)};
constexpr Field kCopy4[] = {Copy(0, 0, 4)};
constexpr Field kCopy8[] = {Copy(0, 0, 8)};
constexpr Field kCopy12[] = {Copy(0, 0, 12)};
constexpr Field kCopy32[] = {Copy(0, 0, 32)};
constexpr Field kCopy200[] = {Copy(0, 0, 200)};

// Builds a layout whose set sizes equal its get sizes and which has no selector; clear defaults to
// false. For example, R(3, 1, 4, kType3) pairs a 1-byte wire record with a 4-byte caller record in
// both directions.
constexpr RecordLayout R(int type, int wire, int caller, std::span<const Field> f, bool clear = false) {
  return {type, wire, caller, wire, caller, clear, kNone, f};
}

// Type 1 is absent because the overlay spans three requests and is handled through kParts below;
// the trailing true on type 11 sets the layout's clear flag.
constexpr RecordLayout kRecords[] = {
    R(2, 68, 68, kType2),
    R(3, 1, 4, kType3),
    R(4, 16, 12, kType4),
    R(5, 8, 8, kType5),
    R(6, 44, 136, kType6),
    R(7, 43, 44, kType7),
    R(8, 286, 156, kType8),
    R(9, 14, 12, kType9),
    R(10, 4, 4, kCopy4),
    R(11, 30, 764, kType11, true),
    R(14, 6, 4, kType14),
    R(15, 16, 12, kType15),
    R(16, 200, 200, kCopy200),
    R(33, 177, 180, kType33),
    R(34, 12, 12, kCopy12),
    R(38, 86, 112, kType38),
    R(39, 32, 32, kCopy32),
    R(40, 70, 520, kType40),
    R(41, 1, 1, kCopy1),
    R(42, 22, 16, kType42),
    R(43, 261, 260, kType43),
    R(44, 8, 8, kCopy8),
    R(45, 462, 368, kType45),
    R(46, 1, 1, kCopy1),
    R(48, 4, 4, kCopy4),
    R(49, 1, 1, kCopy1),
    R(50, 1, 1, kCopy1),
    R(51, 1, 1, kCopy1),
    R(52, 1, 1, kCopy1),
    R(53, 1, 1, kCopy1),
    R(56, 2, 2, kCopy2),
    R(57, 11, 12, kType57),
};
// Fails the build if a field of any entry reaches past its record sizes, so any size change in
// this table must be matched in the field maps.
static_assert(AllFit(kRecords), "every Dev61 field lies inside its records");

// The overlay's parts against the 64-byte caller record.
constexpr Field kFirstOverlay[] = {Copy(0, 0, 1), Widen(1, 1), Op(FieldOp::Narrow16, 5, 4),
                                   Op(FieldOp::Narrow16, 7, 8), Copy(9, 12, 4)};
// The 12 and 18 written by the two ConstSet entries must match the glyph size; the assertion below
// ties them to kGlyphWidth and kGlyphHeight.
constexpr Field kTitle[] = {Copy(0, 16, 1),   Op(FieldOp::Narrow16, 1, 20), Op(FieldOp::Narrow16, 3, 24),
                            ConstSet(5, 12),  ConstSet(6, 18),              Copy(7, 60, 4),
                            ClearGet(28, 32), Copy(13, 28, 32)};
static_assert(kGlyphWidth == 12 && kGlyphHeight == 18, "the title record's glyph size");

// getSub and setSub are the class-5 sub-codes that read and write this part; layout supplies the
// sizes and fields for both directions.
struct OverlayPart {
  uint8_t getSub;
  uint8_t setSub;
  RecordLayout layout;
};
// The order matters: kSwitchPart and kTitlePart name entries 1 and 2, and both overlay functions
// loop over exactly these three. The title's set wire size is 46 + 4050 = 4096, the largest
// request; its real length comes from EncodeTitle61.
constexpr OverlayPart kParts[] = {
    {5, 7, R(1, 13, kOverlay61Size, kFirstOverlay)},
    {21, 23, R(1, 1, kOverlay61Size, {})},  // the switch: converted by hand
    {9, 11, {1, kTitleHeader61, kOverlay61Size, kTitleHeader61 + kTitleGlyphCapacity61, kOverlay61Size, false, kNone,
             kTitle}},
};
static_assert(FieldsFit(kParts[0].layout) && FieldsFit(kParts[2].layout),
              "the overlay parts fit their records");
static_assert(kTitleHeader61 + kTitleGlyphCapacity61 == kCmdPayloadMax, "the title and its glyphs fill a request");
constexpr uint8_t kOverlayClass = 5;
constexpr int kSwitchPart = 1;
constexpr int kTitlePart = 2;

}  // namespace

std::span<const RecordLayout> ConfigRecords61() { return kRecords; }

// Part 1 only records whether its single wire byte is non-zero, writing that to caller byte 2
// (wire 7 gives 1). Parts 0 and 2 go through their layouts, and any other part number leaves
// caller untouched.
void DecodeOverlayPart61(int part, const uint8_t* wire, uint8_t* caller) {
  if (part == kSwitchPart) {
    caller[2] = wire[0] != 0 ? 1 : 0;
  } else if (part >= 0 && part < 3) {
    DecodeRecord(kParts[part].layout, wire, caller);
  }
}

// Encodes the title header through its layout, then places the glyphs for the 32 caller bytes at
// offset 28 directly after the 46-byte header, and stores their byte count at wire offset 11. With
// 300 glyph bytes, the returned payload length is 346.
int EncodeTitle61(const uint8_t* caller, uint8_t* wire) {
  EncodeRecord(kParts[kTitlePart].layout, caller, wire);
  int glyphBytes = 0;
  LoadGlyphs(caller + 28, 32, wire + kTitleHeader61, kTitleGlyphCapacity61, &glyphBytes);
  StoreU16(wire + 11, static_cast<uint16_t>(glyphBytes));
  return kTitleHeader61 + glyphBytes;
}

int GetOverlay61(DeviceObject* device, uint8_t* buffer, int size, int* returned) {
  *returned = kOverlay61Size;
  if (size < kOverlay61Size) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // Zeroed first so that parts the device does not answer, or answers with the wrong length, read
  // back as zero.
  std::memset(buffer, 0, kOverlay61Size);
  int result = 1;
  bool answered = false;
  for (int part = 0; part < 3; ++part) {
    uint8_t reply[kCmdPayloadMax] = {};
    int length = 0;
    if (!DeviceRequest(device, device->commandSocket, kOverlayClass, kParts[part].getSub, nullptr, 0, true, reply,
                       &length)) {
      SdkLog(kLogError, "GetDevConfig(type=%d) return fail, %d\n", 1, GetLastError());
      // A part the device does not answer leaves its fields zero; the title's ends the read, and
      // a read the device answered nowhere is a failure.
      if (part == kTitlePart) return answered ? result : 0;
      continue;
    }
    answered = true;
    // A wrong-sized reply makes the whole read return 0 with kErrPacketSize, but the remaining
    // parts are still requested.
    if (length != kParts[part].layout.getWire) {
      SetLastError(kErrPacketSize);
      result = 0;
      continue;
    }
    DecodeOverlayPart61(part, reply, buffer);
  }
  return result;
}

int SetOverlay61(DeviceObject* device, const uint8_t* record, int size) {
  if (size != kOverlay61Size) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // Holds the error of the latest failing part; a failure does not stop the loop, so each part is
  // sent exactly once.
  int failure = 0;
  for (int part = 0; part < 3; ++part) {
    uint8_t wire[kCmdPayloadMax] = {};
    int length = kParts[part].layout.setWire;
    if (part == kSwitchPart) {
      // Only a value of exactly 1 switches on; for example, 2 is sent as 0.
      wire[0] = record[2] == 1 ? 1 : 0;
    } else if (part == kTitlePart) {
      // The title's length depends on its glyph bytes and replaces the fixed setWire size.
      length = EncodeTitle61(record, wire);
    } else {
      EncodeRecord(kParts[part].layout, record, wire);
    }
    if (!DeviceRequest(device, device->commandSocket, kOverlayClass, kParts[part].setSub, wire, length, true)) {
      failure = GetLastError();
      SdkLog(kLogError, "SetDevConfig(type=%d) return fail, %d\n", 1, failure);
    }
  }
  if (failure == 0) return 1;
  // Restores the recorded code in case a later request changed the last error.
  if (GetLastError() != failure) SetLastError(failure);
  return 0;
}

}  // namespace devnet
