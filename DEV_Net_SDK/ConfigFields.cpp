/*
 * Translates configuration records between the caller's layout and the device's wire layout by
 * walking a table of Field entries. EncodeRecord writes an optional two-byte selector and then
 * runs SetField on each field not marked get-only. DecodeRecord optionally clears the caller
 * record and then runs GetField on each field not marked set-only. Each FieldOp pairs a set
 * conversion with its get inverse, and both go through the little-endian helpers LoadI32/StoreI32
 * and LoadU16/StoreU16. The helpers check no bounds themselves; they rely on the tables passing
 * FieldsFit and on the buffers having the sizes the layout names.
 */
#include "DEV_Net_SDK/ConfigFields.h"

#include <cstdio>
#include <cstring>

namespace devnet {
namespace {

// Code map of the group record: caller code -> wire code.
constexpr uint8_t kCodeCaller[] = {0, 1, 3, 4, 5, 6, 8, 9, 10};
// The two arrays pair up by position. For example, caller 5 becomes wire 9 and wire 7 becomes
// caller 9. Codes missing from a table fall back in CodeToWire and CodeFromWire.
constexpr uint8_t kCodeWire[] = {0, 1, 3, 4, 9, 10, 8, 7, 5};

// The eight colours of the colour index, red, green, blue.
constexpr uint8_t kColours[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                    {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};

// Width 1 reads one byte; any other width reads a little-endian i32.
int32_t ReadWide(const uint8_t* p, int width) { return width == 1 ? p[0] : LoadI32(p); }
void WriteWide(uint8_t* p, int width, uint8_t v) {
  if (width == 1) {
    p[0] = v;
  } else {
    StoreI32(p, v);
  }
}

// A caller text field as a NUL-terminated string, whether or not the field holds a NUL.
struct BoundedText {
  // Copies at most 159 bytes and always adds a terminator, so sscanf never reads past a caller
  // field that lacks a NUL. For example, m = 16 copies 16 bytes and sets text[16] to 0.
  BoundedText(const uint8_t* field, int bytes) {
    const size_t n = bytes < static_cast<int>(sizeof text) ? static_cast<size_t>(bytes) : sizeof text - 1;
    std::memcpy(text, field, n);
    text[n] = '\0';
  }
  char text[160] = {};
};

void SetText(const Field& f, const uint8_t* c, uint8_t* w) {
  // Copies at most n-1 bytes into the zeroed request, so the wire field keeps a NUL. It stops
  // early at the caller's NUL or after m bytes. For example, n = 32 and m = 64 copy at most 31
  // bytes.
  const size_t limit = static_cast<size_t>(f.n - 1 < f.m ? f.n - 1 : f.m);
  const size_t len = strnlen(reinterpret_cast<const char*>(c + f.caller), limit);
  std::memcpy(w + f.wire, c + f.caller, len);
}

void GetText(const Field& f, const uint8_t* w, uint8_t* c) {
  std::memset(c + f.caller, 0, f.m);
  // Copies at most m-1 bytes after clearing the whole caller field, so the caller text is always
  // terminated even when the wire field is full.
  const size_t limit = static_cast<size_t>(f.n < f.m - 1 ? f.n : f.m - 1);
  const size_t len = strnlen(reinterpret_cast<const char*>(w + f.wire), limit);
  std::memcpy(c + f.caller, w + f.wire, len);
}

void SetAddress(const Field& f, const uint8_t* c, uint8_t* w) {
  const BoundedText t(c + f.caller, f.m);
  int n[4] = {0, 0, 0, 0};
  // Numbers that fail to parse stay 0. The first number becomes the most significant byte and so
  // lands in the last wire byte, which is why GetAddress reads the wire bytes from wire+3 down.
  std::sscanf(t.text, "%d.%d.%d.%d", &n[0], &n[1], &n[2], &n[3]);
  const uint32_t v = static_cast<uint32_t>(n[0]) << 24 | static_cast<uint32_t>(n[1]) << 16 |
                     static_cast<uint32_t>(n[2]) << 8 | static_cast<uint32_t>(n[3]);
  StoreI32(w + f.wire, static_cast<int32_t>(v));
}

void GetAddress(const Field& f, const uint8_t* w, uint8_t* c) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", w[f.wire + 3], w[f.wire + 2], w[f.wire + 1], w[f.wire]);
  std::memset(c + f.caller, 0, f.m);
  std::memcpy(c + f.caller, text, strnlen(text, static_cast<size_t>(f.m - 1)));
}

void SetMac(const Field& f, const uint8_t* c, uint8_t* w) {
  const BoundedText t(c + f.caller, f.m);
  unsigned n[6] = {0, 0, 0, 0, 0, 0};
  // Reads six hex groups joined by '-'; groups that fail to parse stay 0, and each value is cut to
  // its low byte.
  std::sscanf(t.text, "%x-%x-%x-%x-%x-%x", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]);
  for (int i = 0; i < 6; ++i) w[f.wire + i] = static_cast<uint8_t>(n[i]);
}

void GetMac(const Field& f, const uint8_t* w, uint8_t* c) {
  char text[24];
  const uint8_t* m = w + f.wire;
  // The text is always 17 characters of upper-case hex. It is truncated to m-1 bytes when the
  // caller field is shorter than that.
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  std::memset(c + f.caller, 0, f.m);
  std::memcpy(c + f.caller, text, strnlen(text, static_cast<size_t>(f.m - 1)));
}

void SetField(const Field& f, const uint8_t* c, uint8_t* w) {
  // b is the first caller byte, read up front for the ops that take a one-byte value.
  const uint8_t b = c[f.caller];
  uint8_t* wf = w + f.wire;
  switch (f.op) {
    case FieldOp::Copy: std::memcpy(wf, c + f.caller, f.n); return;
    case FieldOp::Widen: StoreI32(wf, b); return;
    case FieldOp::Flag:
    case FieldOp::Enum:
      // A value above n is skipped, which leaves the request's cleared zero on the wire.
      if (b <= f.n) WriteWide(wf, f.m, b);
      return;
    case FieldOp::Text: SetText(f, c, w); return;
    case FieldOp::First16: wf[0] = b; return;
    case FieldOp::ConstSet: wf[0] = static_cast<uint8_t>(f.n); return;
    case FieldOp::ClearGet: return;
    case FieldOp::Narrow16: StoreU16(wf, static_cast<uint16_t>(LoadI32(c + f.caller))); return;
    case FieldOp::Widen16: StoreI32(wf, LoadU16(c + f.caller)); return;
    case FieldOp::Narrow8: wf[0] = b; return;
    case FieldOp::CodeMap: StoreI32(wf, CodeToWire(b)); return;
    case FieldOp::GroupKind:
      if (b <= 2) StoreI32(wf, b);
      return;
    case FieldOp::Div1024: StoreI32(wf, LoadI32(c + f.caller) / 1024); return;
    case FieldOp::LevelMap: StoreI32(wf, LevelToWire(b)); return;
    case FieldOp::ColourIndex:
      if (b < 8) {
        for (int i = 0; i < 3; ++i) StoreI32(wf + 4 * i, kColours[b][i]);
      }
      return;
    case FieldOp::Rgb: {
      const uint32_t v = static_cast<uint32_t>(LoadI32(c + f.caller));
      for (int i = 0; i < 3; ++i) StoreI32(wf + 4 * i, static_cast<int32_t>((v >> (16 - 8 * i)) & 0xFF));
      return;
    }
    case FieldOp::Rgb8: {
      const uint32_t v = static_cast<uint32_t>(LoadI32(c + f.caller));
      for (int i = 0; i < 3; ++i) wf[i] = static_cast<uint8_t>(v >> (16 - 8 * i));
      return;
    }
    // Percentages map to levels: above 150 gives 2, 51..150 gives 1, and 0..50 gives 0. For
    // example, 100 gives 1.
    case FieldOp::Level40: StoreI32(wf, b > 150 ? 2 : b > 50 ? 1 : 0); return;
    case FieldOp::CountedText: {
      std::memcpy(wf, c + f.caller, 256);
      const size_t len = strnlen(reinterpret_cast<const char*>(c + f.caller), 256) + 1;
      // The length is written at the absolute wire offset n, not relative to this field, as the
      // text length + 1 capped at 256. For example, "abc" stores 4.
      StoreI32(w + f.n, static_cast<int32_t>(len > 256 ? 256 : len));
      return;
    }
    case FieldOp::Address: SetAddress(f, c, w); return;
    case FieldOp::Mac: SetMac(f, c, w); return;
    case FieldOp::StreamCode:
      // Code 2 and anything above 5 are skipped, so the cleared zero stays on the wire.
      if (b <= 5 && b != 2) StoreI32(wf, b);
      return;
    case FieldOp::StreamMap:
      if (b <= 2) StoreI32(wf, b == 0 ? 2 : b - 1);
      return;
    case FieldOp::Schedule40:
      if (b != 0) {
        static const uint8_t kAllDay[8] = {1, 0, 0, 24, 0, 1, 1, 1};
        // Writes the same 8-byte pattern at a 64-byte stride for seven days, which covers the 448
        // bytes that WireSpan reserves.
        for (int day = 0; day < 7; ++day) std::memcpy(wf + 64 * day, kAllDay, sizeof kAllDay);
      }
      return;
  }
}

void GetField(const Field& f, const uint8_t* w, uint8_t* c) {
  const uint8_t* wf = w + f.wire;
  uint8_t* cf = c + f.caller;
  switch (f.op) {
    case FieldOp::Copy: std::memcpy(cf, wf, f.n); return;
    case FieldOp::Widen:
    case FieldOp::Narrow8:
      // Widen and Narrow8 share a case but act in opposite directions: Narrow8 widens the wire
      // byte into a caller i32, while Widen keeps only the low byte.
      if (f.op == FieldOp::Narrow8) {
        StoreI32(cf, wf[0]);
      } else {
        cf[0] = wf[0];
      }
      return;
    case FieldOp::Flag:
    case FieldOp::Enum: {
      const int32_t v = ReadWide(wf, f.m);
      // Wire values outside 0..n leave the caller byte as it was, which is zero only if the record
      // was cleared.
      if (v >= 0 && v <= f.n) cf[0] = static_cast<uint8_t>(v);
      return;
    }
    case FieldOp::Text: GetText(f, w, c); return;
    case FieldOp::First16:
      std::memset(cf, 0, 32);
      cf[0] = wf[0];
      return;
    case FieldOp::ConstSet: return;
    case FieldOp::ClearGet: std::memset(cf, 0, f.n); return;
    case FieldOp::Narrow16: StoreI32(cf, LoadU16(wf)); return;
    case FieldOp::Widen16: StoreU16(cf, static_cast<uint16_t>(LoadI32(wf))); return;
    case FieldOp::CodeMap: cf[0] = CodeFromWire(LoadI32(wf)); return;
    case FieldOp::GroupKind: {
      const int32_t v = LoadI32(wf);
      // Wire 3 folds into caller 1, so a get followed by a set can change the device value.
      if (v >= 0 && v <= 3) cf[0] = static_cast<uint8_t>(v == 3 ? 1 : v);
      return;
    }
    case FieldOp::Div1024:
      // 64-bit product truncated to 32 bits: a wild device value wraps instead of overflowing.
      StoreI32(cf, static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(LoadI32(wf)) * 1024)));
      return;
    case FieldOp::LevelMap: {
      const int32_t v = LoadI32(wf);
      // Shifts wire 0..2 up to caller 1..3. This is not the exact inverse of LevelToWire, which
      // sends caller 0 and caller 2 both to wire 1.
      if (v >= 0 && v <= 2) cf[0] = static_cast<uint8_t>(v + 1);
      return;
    }
    case FieldOp::ColourIndex: {
      const int index = ColourIndexOf(LoadI32(wf), LoadI32(wf + 4), LoadI32(wf + 8));
      // A triplet that matches none of the eight colours leaves the caller byte unchanged.
      if (index >= 0) cf[0] = static_cast<uint8_t>(index);
      return;
    }
    case FieldOp::Rgb: {
      const uint32_t v = static_cast<uint32_t>(LoadI32(wf)) << 16 | static_cast<uint32_t>(LoadI32(wf + 4)) << 8 |
                         static_cast<uint32_t>(LoadI32(wf + 8));
      StoreI32(cf, static_cast<int32_t>(v));
      return;
    }
    case FieldOp::Rgb8:
      StoreI32(cf, static_cast<int32_t>(uint32_t{wf[0]} << 16 | uint32_t{wf[1]} << 8 | wf[2]));
      return;
    case FieldOp::Level40: {
      const int32_t v = LoadI32(wf);
      // Any wire value other than 0 or 1 reads back as 200.
      cf[0] = v == 0 ? 50 : v == 1 ? 100 : 200;
      return;
    }
    case FieldOp::CountedText: {
      // The length comes from the device: only 0..255 bytes are copied, anything else is no text.
      std::memset(cf, 0, 256);
      const int32_t len = LoadI32(w + f.n);
      // The caller field is cleared first, so after a copy of at most 255 bytes at least its last
      // byte stays NUL.
      if (len >= 0 && len <= 255) std::memcpy(cf, wf, static_cast<size_t>(len));
      return;
    }
    case FieldOp::Address: GetAddress(f, w, c); return;
    case FieldOp::Mac: GetMac(f, w, c); return;
    case FieldOp::StreamCode: {
      const int32_t v = LoadI32(wf);
      if (v >= 0 && v <= 5 && v != 2) cf[0] = static_cast<uint8_t>(v);
      return;
    }
    case FieldOp::StreamMap: {
      const int32_t v = LoadI32(wf);
      if (v >= 0 && v <= 2) cf[0] = static_cast<uint8_t>(v == 2 ? 0 : v + 1);
      return;
    }
    case FieldOp::Schedule40: return;
  }
}

}  // namespace

// The bytes are assembled as unsigned before the cast, so byte 3 with its top bit set gives a
// negative value without a signed shift.
int32_t LoadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void StoreI32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A caller code missing from the map is sent as wire code 6.
int32_t CodeToWire(uint8_t code) {
  for (size_t i = 0; i < sizeof kCodeCaller; ++i) {
    if (kCodeCaller[i] == code) return kCodeWire[i];
  }
  return 6;
}

// A wire code missing from the map reads back as caller code 7.
uint8_t CodeFromWire(int32_t code) {
  for (size_t i = 0; i < sizeof kCodeWire; ++i) {
    if (kCodeWire[i] == code) return kCodeCaller[i];
  }
  return 7;
}

int32_t LevelToWire(uint8_t level) {
  // Caller levels 0 and 2 both go to wire 1. Any value above 3 goes to 0.
  switch (level) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    default: return 0;
  }
}

// Only exact matches count. For example, (255, 0, 0) gives 5 and (254, 0, 0) gives -1.
int ColourIndexOf(int32_t red, int32_t green, int32_t blue) {
  for (int i = 0; i < 8; ++i) {
    if (red == kColours[i][0] && green == kColours[i][1] && blue == kColours[i][2]) return i;
  }
  return -1;
}

void DecodeRecord(const RecordLayout& record, const uint8_t* wire, uint8_t* caller) {
  // Clearing first makes every field that GetField skips, such as an out-of-range Flag, read as 0.
  // Fields run in table order, so ClearGet entries must come before the fields that refill those
  // bytes.
  if (record.clearOnGet) std::memset(caller, 0, static_cast<size_t>(record.getCaller));
  for (const Field& f : record.fields) {
    if (f.dir != FieldDir::Set) GetField(f, wire, caller);
  }
}

void EncodeRecord(const RecordLayout& record, const uint8_t* caller, uint8_t* wire) {
  if (record.selector == Selector::Ones) {
    wire[0] = 1;
    wire[1] = 1;
  } else if (record.selector == Selector::FromCaller) {
    wire[0] = caller[0];
    wire[1] = caller[1];
  }
  // On a set, field offsets are relative to the bytes after the selector. With FromCaller, a field
  // at caller offset 0 reads caller[2], and wire offset 0 is wire[2].
  uint8_t* w = record.selector == Selector::None ? wire : wire + 2;
  const uint8_t* c = record.selector == Selector::FromCaller ? caller + 2 : caller;
  for (const Field& f : record.fields) {
    // The wire buffer must already be zeroed, because several set ops skip out-of-range values and
    // would otherwise leave stale bytes behind.
    if (f.dir != FieldDir::Get) SetField(f, c, w);
  }
}

// Linear search that returns the first layout with a matching type, or nullptr when the type is
// not in the table.
const RecordLayout* FindLayout(std::span<const RecordLayout> records, int type) {
  for (const RecordLayout& r : records) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

}  // namespace devnet
