/*
 * Reads and writes device configuration records by numeric type, using one table per family:
 * kDev61Types for Dev61 devices, kDev62Types otherwise. FindType picks the row, and the kind for
 * the requested direction chooses the path. Plain and Ex rows convert a fixed-size wire record
 * through a codec or a family record layout whose sizes match the row. Raw and Sized rows move
 * bytes as they are. Composite rows split into nested GetDevConfig or SetDevConfig calls. The
 * read-modify-write row reads the current state before sending. Each exchange is one DeviceRequest
 * on device->commandSocket, and every failure leaves its code in the thread's last error and
 * returns 0.
 */
#include "DEV_Net_SDK/DeviceConfig.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ConfigRecords61.h"
#include "DEV_Net_SDK/ConfigRecords62.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkLog.h"

namespace devnet {
namespace {

// ReadModifyWrite appears only as the set of Dev62 type 55. Any kind that has no case in
// ConvertReply or SetDevConfig is refused there with kErrNotSupport.
enum class Kind : uint8_t {
  None,       // not offered in this direction
  Plain,      // one exchange with a record conversion
  Ex,         // read only through GetDevConfigEx, the condition is the request
  Composite,  // several types in a row
  Raw,        // bytes as they are
  Sized,      // u32 length then the bytes (type 1026)
  ReadModifyWrite,
};

// One direction of a type: the command, the wire length (reply for get, payload for set), the
// caller-record size, and for reads the request: 0x01 0x01 when ones11, or a condition of
// conditionLength bytes for Ex.
struct ConfigOp {
  Kind kind = Kind::None;
  // cls and sub are passed to DeviceRequest unchanged as the command pair of the exchange.
  uint8_t cls = 0;
  uint8_t sub = 0;
  // For a Sized get this is the largest reply accepted: 2048, while caller is 2052, which is the
  // 4-byte length prefix plus 2048 bytes.
  int wire = 0;
  int caller = 0;
  bool ones11 = false;
  // Used only by Ex reads: GetDevConfigEx requires the caller's condition to be exactly this long,
  // for example 2 bytes for Dev62 type 1004.
  int conditionLength = 0;
};

// Lookup is a linear scan, so for a duplicated type the first row wins. Several types share one
// command with different caller sizes: Dev62 types 1 and 38 both read command (2,15) as 98 wire
// bytes, into 64 and 112 caller bytes.
struct ConfigType {
  int type;
  ConfigOp get;
  ConfigOp set;
};

// P builds a Plain op with an empty request. Ones differs only in setting ones11, which makes
// GetDevConfig send the two bytes 1,1. Composite carries no command, only the caller size.
constexpr ConfigOp P(uint8_t c, uint8_t s, int wire, int caller) { return {Kind::Plain, c, s, wire, caller, false, 0}; }
constexpr ConfigOp Ones(uint8_t c, uint8_t s, int wire, int caller) { return {Kind::Plain, c, s, wire, caller, true, 0}; }
constexpr ConfigOp Ex(uint8_t c, uint8_t s, int wire, int caller, int cond) {
  return {Kind::Ex, c, s, wire, caller, false, cond};
}
constexpr ConfigOp Raw(uint8_t c, uint8_t s) { return {Kind::Raw, c, s, 0, 0, false, 0}; }
constexpr ConfigOp Composite(int caller) { return {Kind::Composite, 0, 0, 0, caller, false, 0}; }
constexpr ConfigOp None() { return {}; }

// Dev62 and Dev81. Set sizes are written (payload, caller) to match P's (wire, caller).
const ConfigType kDev62Types[] = {
    {1, P(2, 15, 98, 64), P(2, 17, 98, 64)},
    {2, P(2, 57, 81, 68), P(2, 59, 81, 68)},
    {3, P(2, 27, 5, 4), P(2, 29, 5, 4)},
    {4, P(2, 31, 20, 12), P(2, 33, 20, 12)},
    {5, P(12, 5, 8, 8), P(12, 7, 8, 8)},
    {6, P(3, 1, 136, 136), P(3, 3, 136, 136)},
    {7, P(3, 5, 39, 44), P(3, 7, 39, 44)},
    {8, P(3, 13, 154, 156), P(3, 15, 154, 156)},
    {9, P(3, 19, 12, 12), P(3, 21, 12, 12)},
    {10, P(3, 23, 4, 4), P(3, 25, 4, 4)},
    {11, P(3, 27, 595, 764), P(3, 29, 595, 764)},
    {12, P(3, 35, 20, 16), P(3, 37, 20, 16)},
    {13, P(3, 39, 453, 456), P(3, 41, 453, 456)},
    {14, P(7, 11, 6, 4), P(7, 13, 6, 4)},
    {15, P(13, 13, 16, 12), P(13, 11, 16, 12)},
    {17, P(10, 15, 453, 456), P(10, 17, 453, 456)},
    {18, P(10, 19, 1012, 1052), P(10, 21, 1012, 1052)},
    {19, P(10, 23, 500, 536), P(10, 25, 500, 536)},
    {20, P(10, 27, 464, 468), P(10, 29, 464, 468)},
    {21, P(10, 31, 542, 576), P(10, 33, 542, 576)},
    {22, P(10, 35, 509, 544), P(10, 37, 509, 544)},
    {23, P(10, 39, 25, 20), P(10, 41, 25, 20)},
    {24, P(10, 43, 485, 488), P(10, 45, 485, 488)},
    {25, P(10, 47, 2, 4), P(10, 49, 2, 4)},
    {26, P(10, 51, 11, 12), P(10, 53, 11, 12)},
    {27, P(10, 55, 16, 20), P(10, 57, 16, 20)},
    {29, P(3, 45, 22, 28), P(3, 47, 22, 28)},
    {30, P(3, 49, 4, 4), P(3, 51, 4, 4)},
    {33, P(17, 1, 177, 180), P(17, 3, 177, 180)},
    {38, P(2, 15, 98, 112), P(2, 17, 98, 112)},
    {39, P(2, 53, 32, 32), P(2, 55, 32, 32)},
    {40, P(10, 19, 1012, 520), P(10, 21, 1012, 520)},
    {42, Ones(2, 23, 32, 16), P(2, 25, 34, 16)},
    {43, P(2, 49, 261, 260), P(2, 51, 261, 260)},
    {44, Ones(2, 39, 15, 8), P(2, 41, 34, 8)},
    {45, Composite(368), Composite(368)},
    {46, P(15, 7, 1, 1), P(15, 9, 1, 1)},
    {49, P(12, 9, 1, 1), P(12, 11, 1, 1)},
    {50, P(12, 13, 1, 1), P(12, 15, 1, 1)},
    {51, P(12, 17, 1, 1), P(12, 19, 1, 1)},
    {52, P(12, 21, 1, 1), P(12, 23, 1, 1)},
    {54, Raw(3, 55), Raw(3, 57)},
    {55, P(12, 1, 1, 1), {Kind::ReadModifyWrite, 12, 3, 1, 1, false, 0}},
    {58, P(12, 25, 1, 1), P(12, 27, 1, 1)},
    {1002, P(2, 61, 4, 4), P(2, 63, 4, 4)},
    {1003, P(2, 57, 81, 72), P(2, 59, 81, 72)},
    {1004, Ex(2, 23, 32, 20, 2), P(2, 25, 34, 22)},
    {1005, Ex(2, 39, 15, 20, 2), P(2, 41, 17, 22)},
    {1006, Ex(2, 43, 4, 4, 1), P(2, 45, 5, 5)},
    {1007, P(2, 35, 16, 16), None()},
    {1008, P(2, 49, 261, 260), P(2, 51, 261, 260)},
    {1009, P(2, 27, 5, 2), P(2, 29, 5, 2)},
    {1017, P(3, 59, 611, 1184), P(3, 61, 611, 1184)},
    {1018, None(), P(3, 31, 331, 336)},
    {1019, None(), P(3, 33, 66, 66)},
    {1022, None(), P(3, 43, 453, 456)},
    {1025, P(3, 53, 64, 64), None()},
    {1026, {Kind::Sized, 3, 55, 2048, 2052, false, 0}, {Kind::Sized, 3, 57, 0, 0, false, 0}},
    {1027, P(16, 3, 16, 16), P(16, 5, 16, 16)},
    {1040, P(10, 11, 462, 464), P(10, 13, 462, 464)},
    {1049, P(12, 29, 4, 4), P(12, 31, 4, 4)},
};

// Dev61 wire records are often smaller than the caller records, for example type 6 is 44 bytes on
// the wire but 136 for the caller. Its type 1 is composite and is handled by GetOverlay61 and
// SetOverlay61, not by a part list.
const ConfigType kDev61Types[] = {
    {1, Composite(64), Composite(64)},
    {2, P(4, 21, 68, 68), P(4, 23, 68, 68)},
    {3, P(4, 13, 1, 4), P(4, 15, 1, 4)},
    {4, P(4, 9, 16, 12), P(4, 11, 16, 12)},
    {5, P(5, 33, 8, 8), P(5, 31, 8, 8)},
    {6, P(16, 3, 44, 136), P(16, 5, 44, 136)},
    {7, P(16, 19, 43, 44), P(16, 21, 43, 44)},
    {8, P(16, 15, 286, 156), P(16, 17, 286, 156)},
    {9, P(16, 7, 14, 12), P(16, 9, 14, 12)},
    {10, P(16, 11, 4, 4), P(16, 13, 4, 4)},
    {11, P(3, 1, 30, 764), P(3, 3, 30, 764)},
    {12, P(15, 1, 14, 16), P(15, 3, 14, 16)},
    {14, P(12, 19, 6, 4), P(12, 21, 6, 4)},
    {15, P(11, 13, 16, 12), P(11, 11, 16, 12)},
    {16, P(8, 29, 200, 200), P(8, 27, 200, 200)},
    {33, P(2, 1, 177, 180), P(2, 3, 177, 180)},
    {34, P(5, 1, 12, 12), P(5, 3, 12, 12)},
    {38, P(4, 17, 86, 112), P(4, 19, 86, 112)},
    {39, P(16, 29, 32, 32), P(16, 31, 32, 32)},
    {40, P(5, 17, 70, 520), P(5, 15, 70, 520)},
    {41, P(5, 25, 1, 1), P(5, 27, 1, 1)},
    {42, P(4, 5, 22, 16), P(4, 7, 22, 16)},
    {43, P(4, 25, 261, 260), P(4, 27, 261, 260)},
    {44, P(4, 31, 8, 8), P(4, 33, 8, 8)},
    {45, P(4, 1, 462, 368), P(4, 3, 462, 368)},
    {46, P(10, 7, 1, 1), P(10, 9, 1, 1)},
    {47, Raw(12, 27), Raw(12, 25)},
    {48, P(8, 33, 4, 4), P(8, 31, 4, 4)},
    {49, P(5, 37, 1, 1), P(5, 35, 1, 1)},
    {50, P(5, 41, 1, 1), P(5, 39, 1, 1)},
    {51, P(5, 45, 1, 1), P(5, 43, 1, 1)},
    {52, P(5, 49, 1, 1), P(5, 47, 1, 1)},
    {53, P(12, 31, 1, 1), P(12, 29, 1, 1)},
    {54, Raw(16, 33), Raw(16, 35)},
    {55, P(5, 53, 1, 1), P(5, 51, 1, 1)},
    {56, Ex(16, 37, 2, 2, 1), P(16, 39, 2, 2)},
    {57, Ex(16, 43, 11, 12, 1), P(16, 45, 11, 12)},
};

// Conversions between a caller record and a wire record: the serial settings and the mirror byte
// here, every other single-record type in the family's record table (ConfigRecords61/62). A
// listed type without a conversion is refused with 2015 before anything is sent.
using Decode = void (*)(const uint8_t* wire, uint8_t* caller);
using Encode = void (*)(const uint8_t* caller, uint8_t* wire);
// FindCodec is searched before any record layout, so a codec entry takes over every conversion of
// its type in that family.
struct ConfigCodec {
  bool dev61;
  int type;
  Decode decode;
  Encode encode;
};

// Little-endian whatever the host: the bytes 0x64 0 0 0 give 100.
int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
// The inverse of ReadI32: 100 is written as 0x64 0 0 0.
void WriteI32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// SerialConfig: baud 0-3, data bits 4-7, stop bits 8-11, parity 12, flow control 13.
void SerialDecode62(const uint8_t* w, uint8_t* c) {
  // Caller bytes 0-11 are copied as they are. The wire's parity byte 12 stays at caller byte 12,
  // and wire byte 16 becomes the flow-control byte at caller byte 13, so wire bytes 13-15 are
  // dropped.
  std::memcpy(c, w, 12);
  c[12] = w[12];
  c[13] = w[16];
}
// Only the low byte of the data-bit and stop-bit fields is written. Wire bytes 5-7, 9-11 and 13-15
// keep what the buffer held, which is zero in SetDevConfig.
void SerialEncode62(const uint8_t* c, uint8_t* w) {
  std::memcpy(w, c, 4);
  w[4] = c[4];
  w[8] = c[8];
  w[12] = c[12];
  w[16] = c[13];
}
// The Dev61 wire is compact: data bits and stop bits are single bytes at 4 and 5, widened to
// 32-bit fields. A wire byte 4 of 8 becomes caller bytes 4-7 = 8 0 0 0. Parity comes from byte 6
// and flow control from byte 10.
void SerialDecode61(const uint8_t* w, uint8_t* c) {
  std::memcpy(c, w, 4);
  WriteI32(c + 4, w[4]);
  WriteI32(c + 8, w[5]);
  c[12] = w[6];
  c[13] = w[10];
}
// Each widened field is narrowed to its low byte. Wire bytes 7-9 are left untouched, so they stay
// zero in SetDevConfig's buffer.
void SerialEncode61(const uint8_t* c, uint8_t* w) {
  std::memcpy(w, c, 4);
  w[4] = c[4];
  w[5] = c[8];
  w[6] = c[12];
  w[10] = c[13];
}
// Type 55 is a one-byte record in both families, passed through in either direction.
void CopyByte(const uint8_t* from, uint8_t* to) { to[0] = from[0]; }

const ConfigCodec kCodecs[] = {
    {false, kConfigSerial, SerialDecode62, SerialEncode62},
    {true, kConfigSerial, SerialDecode61, SerialEncode61},
    {false, 55, CopyByte, CopyByte},
    {true, 55, CopyByte, CopyByte},
};

// Returns null for a type the family's table does not list; callers turn that into kErrNotSupport,
// or kErrIllegalParameter for a Dev61 set.
const ConfigType* FindType(bool dev61, int type) {
  const ConfigType* begin = dev61 ? std::begin(kDev61Types) : std::begin(kDev62Types);
  const ConfigType* end = dev61 ? std::end(kDev61Types) : std::end(kDev62Types);
  for (const ConfigType* t = begin; t != end; ++t) {
    if (t->type == type) return t;
  }
  return nullptr;
}

const ConfigCodec* FindCodec(bool dev61, int type) {
  for (const ConfigCodec& c : kCodecs) {
    if (c.dev61 == dev61 && c.type == type) return &c;
  }
  return nullptr;
}

// The family's record of a type, when its sizes are the type table's for that direction.
const RecordLayout* FindRecordLayout(bool dev61, int type, const ConfigOp& op, bool get) {
  // A layout whose sizes differ from the row's is treated as absent, so the type is refused rather
  // than converted with the wrong lengths.
  const RecordLayout* r = FindLayout(dev61 ? ConfigRecords61() : ConfigRecords62(), type);
  if (r == nullptr) return nullptr;
  const bool sizesMatch = get ? r->getWire == op.wire && r->getCaller == op.caller
                              : r->setWire == op.wire && r->setCaller == op.caller;
  return sizesMatch ? r : nullptr;
}

bool HasConversion(bool dev61, int type, const ConfigOp& op, bool get) {
  return FindCodec(dev61, type) != nullptr || FindRecordLayout(dev61, type, op, get) != nullptr;
}

// Always returns 0 so that callers can write return Fail(code).
int Fail(int code) {
  SetLastError(code);
  return 0;
}

// The six parts of the Dev62/Dev81 composite type 45, in order, with their caller sizes.
struct Part {
  // size is the caller-record size of that part, which matches the caller column of the same type
  // in kDev62Types.
  int type;
  int size;
};
// 16+12+4+68+260+8 = 368, so the parts fill the composite record back to back in this order.
constexpr Part kComposite45[] = {{42, 16}, {4, 12}, {3, 4}, {2, 68}, {43, 260}, {44, 8}};
constexpr int kComposite45Size = 368;

// Dev61 type 1 is delegated whole to GetOverlay61. For type 45, *returned is set to 368 before the
// size check, so a caller with a short buffer still learns the size it needs. A part that fails
// stops the loop, and the parts before it have already been written into buffer.
int ReadComposite(DeviceObject* device, int type, int channel, uint8_t* buffer, int size, int* returned) {
  if (IsDev61(device)) return type == 1 ? GetOverlay61(device, buffer, size, returned) : Fail(kErrNotSupport);
  if (type != 45) return Fail(kErrNotSupport);
  *returned = kComposite45Size;
  if (size < kComposite45Size) return Fail(kErrIllegalParameter);
  int offset = 0;
  for (const Part& p : kComposite45) {
    int partLength = 0;  // each part reports into its own length; the caller sees 368
    if (!GetDevConfig(device, p.type, channel, buffer + offset, p.size, &partLength)) return 0;
    offset += p.size;
  }
  return 1;
}

// The size must be exactly 368. Parts are sent one at a time, so when one fails, the parts before
// it have already been sent to the device.
int WriteComposite(DeviceObject* device, int type, int channel, uint8_t* record, int size) {
  if (IsDev61(device)) return type == 1 ? SetOverlay61(device, record, size) : Fail(kErrNotSupport);
  if (type != 45) return Fail(kErrNotSupport);
  if (size != kComposite45Size) return Fail(kErrIllegalParameter);
  int offset = 0;
  for (const Part& p : kComposite45) {
    if (!SetDevConfig(device, p.type, channel, record + offset, p.size)) return 0;
    offset += p.size;
  }
  return 1;
}

// Steps 4 to 6 of a read: the reply's length against the type's, the caller's size, the conversion.
int ConvertReply(bool dev61, int type, const ConfigOp& op, const uint8_t* reply, int length, uint8_t* buffer, int size,
                 int* returned) {
  // The reply length is bounded before any kind is looked at, so no copy below can read past the
  // reply array.
  if (length < 0 || length > kCmdPayloadMax) return Fail(kErrPacketSize);
  switch (op.kind) {
    case Kind::Raw:
      *returned = length;
      if (size < length) return Fail(kErrIllegalParameter);
      if (length > 0) std::memcpy(buffer, reply, static_cast<size_t>(length));
      return 1;
    // Example: a 100-byte reply gives buffer bytes 0-3 = 100 as a little-endian length and the
    // data in bytes 4-103, while *returned is always 2052.
    case Kind::Sized:
      *returned = op.caller;
      if (size < op.caller) return Fail(kErrIllegalParameter);
      if (length > op.wire) return Fail(kErrPacketSize);
      WriteI32(buffer, length);
      if (length > 0) std::memcpy(buffer + 4, reply, static_cast<size_t>(length));
      return 1;
    case Kind::Plain:
    case Kind::Ex:
      break;
    // Composite, ReadModifyWrite and None cannot be converted here, which also covers
    // DecodeConfigReply reaching them.
    default:
      return Fail(kErrNotSupport);
  }
  const ConfigCodec* codec = FindCodec(dev61, type);
  const RecordLayout* record = codec == nullptr ? FindRecordLayout(dev61, type, op, true) : nullptr;
  if (codec == nullptr && record == nullptr) return Fail(kErrNotSupport);
  // Plain and Ex replies must be exactly op.wire bytes. *returned is then op.caller, set before
  // the size check as for Raw.
  if (length != op.wire) return Fail(kErrPacketSize);
  *returned = op.caller;
  if (size < op.caller) return Fail(kErrIllegalParameter);
  if (codec != nullptr) {
    codec->decode(reply, buffer);
  } else {
    DecodeRecord(*record, reply, buffer);
  }
  return 1;
}

// Sends the request of a read and checks and converts its reply.
int ReadExchange(DeviceObject* device, int type, const ConfigOp& op, const uint8_t* request, int requestLength,
                 uint8_t* buffer, int size, int* returned, const char* failText) {
  // The conversion is checked before the exchange, so a type without a codec or matching layout
  // costs no round trip.
  const bool dev61 = IsDev61(device);
  if ((op.kind == Kind::Plain || op.kind == Kind::Ex) && !HasConversion(dev61, type, op, true)) {
    return Fail(kErrNotSupport);  // record not built: nothing is sent
  }
  uint8_t reply[kCmdPayloadMax] = {};
  int length = 0;
  // On failure the log shows the type and DeviceRequest's error, which stays as the thread's last
  // error.
  if (!DeviceRequest(device, device->commandSocket, op.cls, op.sub, request, requestLength, true, reply, &length)) {
    SdkLog(kLogError, failText, type, GetLastError());
    return 0;
  }
  return ConvertReply(dev61, type, op, reply, length, buffer, size, returned);
}

// Used by every set path. On failure it logs the type and leaves DeviceRequest's error in place.
int Send(DeviceObject* device, int type, const ConfigOp& op, const uint8_t* payload, int length) {
  if (!DeviceRequest(device, device->commandSocket, op.cls, op.sub, payload, length, true)) {
    SdkLog(kLogError, "SetDevConfig(type=%d) return fail, %d\n", type, GetLastError());
    return 0;
  }
  return 1;
}

}  // namespace

// This converts a reply obtained elsewhere, without a device. Any family other than kFamilyDev61
// uses the Dev62 table. Ex rows are accepted here, unlike in GetDevConfig.
int DecodeConfigReply(int family, int type, const uint8_t* reply, int length, void* buffer, int size, int* returned) {
  if (reply == nullptr || buffer == nullptr || returned == nullptr || size <= 0) return Fail(kErrIllegalParameter);
  const bool dev61 = family == kFamilyDev61;
  const ConfigType* t = FindType(dev61, type);
  if (t == nullptr || t->get.kind == Kind::None) return Fail(kErrNotSupport);
  return ConvertReply(dev61, type, t->get, reply, length, static_cast<uint8_t*>(buffer), size, returned);
}

// Commands 1 to 3 toggle bits of the two-bit state (command 1 toggles bit 0, 2 toggles bit 1, 3
// toggles both). For example, s=1 with command 3 gives 2, and s=2 with command 1 gives 3. Any
// other command becomes the new state as it is.
uint8_t MirrorStateAfter(uint8_t s, uint8_t command) {
  switch (command) {
    case 1:
      return (s & 1) == 0 ? static_cast<uint8_t>(s | 1) : static_cast<uint8_t>(s & 2);
    case 2:
      return (s & 2) == 0 ? static_cast<uint8_t>(s | 2) : static_cast<uint8_t>(s & 1);
    case 3:
      if (s & 2) return (s & 1) == 0 ? 1 : 0;
      return (s & 1) == 0 ? static_cast<uint8_t>(s | 3) : 2;
    default:
      return command;
  }
}

// Ex types are refused here, because they need the condition that only GetDevConfigEx takes. A
// type not marked ones11 sends an empty request: kOnes is passed with length 0.
int GetDevConfig(DeviceObject* device, int type, int /*channel*/, void* buffer, int size, int* returned) {
  if (device == nullptr || buffer == nullptr || returned == nullptr || size <= 0) return Fail(kErrIllegalParameter);
  const ConfigType* t = FindType(IsDev61(device), type);
  if (t == nullptr || t->get.kind == Kind::None || t->get.kind == Kind::Ex) return Fail(kErrNotSupport);
  auto* out = static_cast<uint8_t*>(buffer);
  if (t->get.kind == Kind::Composite) return ReadComposite(device, type, 0, out, size, returned);
  static const uint8_t kOnes[2] = {1, 1};
  return ReadExchange(device, type, t->get, kOnes, t->get.ones11 ? 2 : 0, out, size, returned,
                      "GetDevConfig(type=%d) return fail, %d\n");
}

// A type that is not Ex falls back to GetDevConfig, and the condition is ignored. The failure log
// text for families other than Dev61 matches GetDevConfig's.
int GetDevConfigEx(DeviceObject* device, int type, int channel, const uint8_t* condition, int conditionLength,
                   void* buffer, int size, int* returned) {
  // Reached through the table only, without the manager's argument checks.
  if (device == nullptr || buffer == nullptr || returned == nullptr || size <= 0) return Fail(kErrIllegalParameter);
  const ConfigType* t = FindType(IsDev61(device), type);
  if (t == nullptr || t->get.kind != Kind::Ex) return GetDevConfig(device, type, channel, buffer, size, returned);
  if (condition == nullptr || conditionLength != t->get.conditionLength) return Fail(kErrIllegalParameter);
  return ReadExchange(device, type, t->get, condition, conditionLength, static_cast<uint8_t*>(buffer), size, returned,
                      IsDev61(device) ? "GetDevConfigEx(type=%d) return fail, %d\n"
                                      : "GetDevConfig(type=%d) return fail, %d\n");
}

// An unlisted type is refused with kErrIllegalParameter on Dev61 but with kErrNotSupport on other
// families.
int SetDevConfig(DeviceObject* device, int type, int channel, void* buffer, int size) {
  if (device == nullptr || buffer == nullptr || size <= 0) return Fail(kErrIllegalParameter);
  const int unknown = IsDev61(device) ? kErrIllegalParameter : kErrNotSupport;
  const ConfigType* t = FindType(IsDev61(device), type);
  if (t == nullptr || t->set.kind == Kind::None) return Fail(unknown);
  const ConfigOp& op = t->set;
  auto* record = static_cast<uint8_t*>(buffer);
  switch (op.kind) {
    case Kind::Composite:
      return WriteComposite(device, type, channel, record, size);
    case Kind::Raw:
      // A Raw record is sent as it is, so its size is bounded by one command payload.
      if (size > kCmdPayloadMax) return Fail(kErrIllegalParameter);
      return Send(device, type, op, record, size);
    case Kind::Sized: {
      // The first 4 bytes give the length n as little-endian. Because size of at least 4 is
      // checked first, size-4 cannot wrap. Example: size 2052 with n=100 sends record bytes 4-103.
      if (size < 4) return Fail(kErrIllegalParameter);
      const uint32_t n = static_cast<uint32_t>(ReadI32(record));
      if (n > static_cast<uint32_t>(kCmdPayloadMax) || static_cast<uint32_t>(size) - 4 < n) {
        return Fail(kErrIllegalParameter);
      }
      return Send(device, type, op, record + 4, static_cast<int>(n));
    }
    case Kind::ReadModifyWrite: {
      // Refused sizes are refused before anything is read or written back.
      if (size != op.caller) return Fail(kErrIllegalParameter);
      uint8_t state = 0;
      int got = 0;
      // The current state comes from the Plain get of the same type. The caller's byte is a
      // command, and MirrorStateAfter turns it into the next state.
      if (!GetDevConfig(device, type, channel, &state, 1, &got)) {
        SdkLog(kLogReconnect, "SetDevConfig(): GetDevConfig() fail.\n");
        return 0;
      }
      const uint8_t next = MirrorStateAfter(state, record[0]);
      record[0] = next;  // the record is in/out for this type
      return Send(device, type, op, &next, 1);
    }
    default:
      break;
  }
  // Plain sets need exactly the caller size. The wire buffer starts zeroed, so bytes an encoder
  // does not write are sent as zero, and op.wire bytes are always sent.
  if (size != op.caller) return Fail(kErrIllegalParameter);
  const ConfigCodec* codec = FindCodec(IsDev61(device), type);
  const RecordLayout* layout = codec == nullptr ? FindRecordLayout(IsDev61(device), type, op, false) : nullptr;
  if (codec == nullptr && layout == nullptr) return Fail(kErrNotSupport);
  uint8_t wire[kCmdPayloadMax] = {};
  if (codec != nullptr) {
    codec->encode(record, wire);
  } else {
    EncodeRecord(*layout, record, wire);
  }
  return Send(device, type, op, wire, op.wire);
}

}  // namespace devnet
