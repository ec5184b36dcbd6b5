#pragma once
#include <cstdint>
#include <span>

namespace devnet {

// A declarative field map between a configuration caller record and its wire record. Get
// (Decode) fills the caller record from a reply of exactly the record's wire length; set
// (Encode) fills a cleared request buffer from a caller record of exactly its size. The bounds
// of every field are checked against the record's sizes at compile time (FieldsFit).

enum class FieldOp : uint8_t {
  Copy,         // n bytes as they are
  Widen,        // caller u8 against wire i32: set zero-extends, get keeps the low byte
  Flag,         // caller u8 against wire i32 (or u8 when m is 1): only 0 and 1 are carried
  Enum,         // as Flag for the values 0..n
  Text,         // text in a wire field of n bytes against a caller field of m bytes, NUL-terminated
  First16,      // first byte of a 16-byte wire field against a 32-byte caller field
  ConstSet,     // set writes the byte n; get ignores the field
  ClearGet,     // get clears n caller bytes (listed before the fields that refill them)
  Narrow16,     // caller i32 against wire u16
  Widen16,      // caller u16 against wire i32
  Narrow8,      // caller i32 against wire u8 (set the low byte, get zero-extends)
  CodeMap,      // caller u8 code against the group record's wire i32 code
  GroupKind,    // set: enum 2; get: 0 -> 0, 2 -> 2, 1 and 3 -> 1, anything else unchanged
  Div1024,      // caller i32 = wire i32 x 1024
  LevelMap,     // caller level 0..3 against wire 0..2
  ColourIndex,  // caller index 0..7 against three wire i32 red, green, blue of 0 or 255
  Rgb,          // caller i32 0x00RRGGBB against three wire i32
  Rgb8,         // caller i32 0x00RRGGBB against three wire u8
  Level40,      // caller percentage against the wire level 0..2 (type 40)
  CountedText,  // 256 text bytes with an i32 length at wire n (the text's length + 1)
  Address,      // caller dotted text of m bytes against a wire u32 (first number most significant)
  Mac,          // caller text of m bytes against 6 wire bytes
  StreamCode,   // caller u8 against wire i32: 0, 1, 3, 4 and 5 pass
  StreamMap,    // caller u8 against wire i32: set 0 -> 2, 1 -> 0, 2 -> 1; get the inverse
  Schedule40,   // set only: period 1 of each day enabled all day when caller byte 0 is not 0
};

enum class FieldDir : uint8_t { Both, Get, Set };

struct Field {
  FieldOp op;
  uint16_t wire;    // first wire byte (after the selector on set)
  uint16_t caller;  // first caller byte (after the selector on set)
  uint16_t n;       // op argument, see FieldOp
  uint16_t m;       // op argument, see FieldOp
  FieldDir dir;
};

// What a set sends before the record: nothing, 0x01 0x01, or the caller's first two bytes.
enum class Selector : uint8_t { None, Ones, FromCaller };

struct RecordLayout {
  int type;
  int getWire;    // reply length; 0: the family does not read this record
  int getCaller;  // caller-record size of a read
  int setWire;    // request payload length; 0: the family does not write this record
  int setCaller;  // caller-record size of a write
  bool clearOnGet;
  Selector selector;
  std::span<const Field> fields;
};

// Field constructors for the tables.
constexpr Field Copy(int w, int c, int n, FieldDir d = FieldDir::Both) {
  return {FieldOp::Copy, uint16_t(w), uint16_t(c), uint16_t(n), 0, d};
}
constexpr Field Widen(int w, int c) { return {FieldOp::Widen, uint16_t(w), uint16_t(c), 0, 0, FieldDir::Both}; }
constexpr Field Flag(int w, int c, int width = 4) {
  return {FieldOp::Flag, uint16_t(w), uint16_t(c), 1, uint16_t(width), FieldDir::Both};
}
constexpr Field Enum(int w, int c, int max, int width = 4) {
  return {FieldOp::Enum, uint16_t(w), uint16_t(c), uint16_t(max), uint16_t(width), FieldDir::Both};
}
constexpr Field Text(int w, int wireBytes, int c, int callerBytes) {
  return {FieldOp::Text, uint16_t(w), uint16_t(c), uint16_t(wireBytes), uint16_t(callerBytes), FieldDir::Both};
}
constexpr Field First16(int w, int c) { return {FieldOp::First16, uint16_t(w), uint16_t(c), 0, 0, FieldDir::Both}; }
constexpr Field ConstSet(int w, int value) {
  return {FieldOp::ConstSet, uint16_t(w), 0, uint16_t(value), 0, FieldDir::Set};
}
constexpr Field ClearGet(int c, int n) { return {FieldOp::ClearGet, 0, uint16_t(c), uint16_t(n), 0, FieldDir::Get}; }
constexpr Field Op(FieldOp op, int w, int c, int n = 0, int m = 0) {
  return {op, uint16_t(w), uint16_t(c), uint16_t(n), uint16_t(m), FieldDir::Both};
}

// The bytes a field touches on each side.
constexpr int WireSpan(const Field& f) {
  switch (f.op) {
    case FieldOp::Copy: return f.n;
    case FieldOp::Flag:
    case FieldOp::Enum: return f.m;
    case FieldOp::Text: return f.n;
    case FieldOp::First16: return 16;
    case FieldOp::ConstSet: return 1;
    case FieldOp::ClearGet: return 0;
    case FieldOp::Narrow16: return 2;
    case FieldOp::Narrow8: return 1;
    case FieldOp::ColourIndex:
    case FieldOp::Rgb: return 12;
    case FieldOp::Rgb8: return 3;
    case FieldOp::CountedText: return 256;
    case FieldOp::Mac: return 6;
    case FieldOp::Schedule40: return 448;
    default: return 4;
  }
}
constexpr int CallerSpan(const Field& f) {
  switch (f.op) {
    case FieldOp::Copy: return f.n;
    case FieldOp::Text: return f.m;
    case FieldOp::First16: return 32;
    case FieldOp::ConstSet: return 0;
    case FieldOp::ClearGet: return f.n;
    case FieldOp::Narrow16:
    case FieldOp::Narrow8:
    case FieldOp::Div1024:
    case FieldOp::Rgb:
    case FieldOp::Rgb8: return 4;
    case FieldOp::Widen16: return 2;
    case FieldOp::CountedText: return 256;
    case FieldOp::Address:
    case FieldOp::Mac: return f.m;
    default: return 1;
  }
}

// True when every field lies inside the record's wire and caller sizes in the directions it is
// used, the selector included.
constexpr bool FieldsFit(const RecordLayout& r) {
  const int setWireBase = r.selector == Selector::None ? 0 : 2;
  const int setCallerBase = r.selector == Selector::FromCaller ? 2 : 0;
  if (r.getWire == 0 && r.setWire == 0) return false;
  for (const Field& f : r.fields) {
    if (f.op == FieldOp::Text && (f.n < 1 || f.m < 1)) return false;
    if ((f.op == FieldOp::Flag || f.op == FieldOp::Enum) && f.m != 1 && f.m != 4) return false;
    if (f.op == FieldOp::CountedText && (f.n < f.wire + 256 || f.n + 4 > (r.getWire ? r.getWire : r.setWire))) {
      return false;
    }
    if (f.dir != FieldDir::Set && r.getWire > 0) {
      if (f.wire + WireSpan(f) > r.getWire || f.caller + CallerSpan(f) > r.getCaller) return false;
    }
    if (f.dir != FieldDir::Get && r.setWire > 0) {
      if (setWireBase + f.wire + WireSpan(f) > r.setWire) return false;
      if (setCallerBase + f.caller + CallerSpan(f) > r.setCaller) return false;
    }
  }
  return true;
}

constexpr bool AllFit(std::span<const RecordLayout> records) {
  for (const RecordLayout& r : records) {
    if (!FieldsFit(r)) return false;
  }
  return true;
}

// Get: the reply (getWire bytes) into the caller record (getCaller bytes).
void DecodeRecord(const RecordLayout& record, const uint8_t* wire, uint8_t* caller);
// Set: the caller record (setCaller bytes) into a request buffer of at least setWire bytes
// cleared to zero.
void EncodeRecord(const RecordLayout& record, const uint8_t* caller, uint8_t* wire);

const RecordLayout* FindLayout(std::span<const RecordLayout> records, int type);

// Little-endian integers of the wire and caller records.
int32_t LoadI32(const uint8_t* p);
void StoreI32(uint8_t* p, int32_t v);
uint16_t LoadU16(const uint8_t* p);
void StoreU16(uint8_t* p, uint16_t v);

// The map helpers, also used by the record operations of other slots.
int32_t CodeToWire(uint8_t code);
uint8_t CodeFromWire(int32_t code);
int32_t LevelToWire(uint8_t level);
// The colour index of a triplet, or -1 when it is not one of the eight colours.
int ColourIndexOf(int32_t red, int32_t green, int32_t blue);

}  // namespace devnet
