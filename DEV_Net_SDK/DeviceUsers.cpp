/*
 * Reads and writes a device's user accounts over its command socket, every request in class 1 with
 * a subcode per operation: 5 fetches the list, 7 and 9 send one record, 11 and 13 send a text.
 * Records travel in one of two layouts chosen by family: Dev61 uses 69 bytes with the level first,
 * and every other family uses 140 bytes with the level at offset 128. GetUserLevel and GetUserList
 * both go through GetUserListInto, which requests the list and hands the reply to DecodeUserList.
 * SendUserRecord encodes through EncodeUserRecord. Buffers that held passwords are zeroed once
 * they have been decoded or sent.
 */
#include "DEV_Net_SDK/DeviceUsers.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

// Class byte shared by every request in this file; the subcode alone picks the operation.
constexpr uint8_t kUserClass = 1;

// Little-endian whatever the host's byte order: bytes 02 00 00 00 read as 2.
int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Inverse of ReadI32: 1 is written as 01 00 00 00.
void WriteI32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<uint8_t>(u);
  p[1] = static_cast<uint8_t>(u >> 8);
  p[2] = static_cast<uint8_t>(u >> 16);
  p[3] = static_cast<uint8_t>(u >> 24);
}

// Name and password are zeroed first, so each ends with a NUL whenever fewer than 32 bytes are
// copied. When the wire level is out of range, level keeps whatever the record held before; in the
// zero-filled list of GetUserLevel that is 0.
void DecodeUserRecord(bool dev61, const uint8_t* wire, UserRecord* out) {
  std::memset(out->name, 0, sizeof out->name);
  std::memset(out->password, 0, sizeof out->password);
  int32_t wireLevel = 0;
  if (dev61) {
    wireLevel = ReadI32(wire);
    // Copying 31 bytes leaves the 32nd byte at its zero, so a Dev61 name always ends with a NUL.
    std::memcpy(out->name, wire + 4, 31);
    std::memcpy(out->password, wire + 36, 31);
    // Dev61 sends levels 1 and 2 as they are.
    if (wireLevel == 1 || wireLevel == 2) out->level = static_cast<uint8_t>(wireLevel);
    out->attribute = wire[68];
  } else {
    std::memcpy(out->name, wire, 32);
    std::memcpy(out->password, wire + 32, 32);
    wireLevel = ReadI32(wire + 128);
    // The Dev62 layout counts from 0: wire 0 becomes level 1 and wire 1 becomes level 2.
    if (wireLevel == 0 || wireLevel == 1) out->level = static_cast<uint8_t>(wireLevel + 1);
    out->attribute = wire[136];
  }
}

// Shared body of UserTextCmdA and UserTextCmdB: the text with its terminating NUL is the whole
// payload.
int SendUserText(DeviceObject* device, const char* text, uint8_t sub) {
  if (text == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // strnlen stops at kCmdPayloadMax, so an unterminated buffer is not read beyond that many bytes.
  // A text of kCmdPayloadMax-1 characters still passes and is sent as kCmdPayloadMax bytes.
  const size_t n = strnlen(text, kCmdPayloadMax);
  if (n >= static_cast<size_t>(kCmdPayloadMax)) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  return DeviceRequest(device, device->commandSocket, kUserClass, sub, reinterpret_cast<const uint8_t*>(text),
                       static_cast<int>(n) + 1, true);
}

}  // namespace

// wire must hold the family's full size. Bytes not set below stay zero, and any family other than
// Dev61 gets the 140-byte layout.
int EncodeUserRecord(int family, const UserRecord& record, uint8_t* wire) {
  if (family == kFamilyDev61) {
    std::memset(wire, 0, kDev61UserWire);
    // Levels 1 and 2 go out as they are; any other level is sent as 0.
    WriteI32(wire, record.level == 2 ? 2 : record.level == 1 ? 1 : 0);
    std::memcpy(wire + 4, record.name, 31);
    std::memcpy(wire + 36, record.password, 31);
    wire[68] = record.attribute;
    return kDev61UserWire;
  }
  std::memset(wire, 0, kDev62UserWire);
  std::memcpy(wire, record.name, 32);
  std::memcpy(wire + 32, record.password, 32);
  // Reverse of the decode: level 2 is sent as 1, and every other level, 1 included, is sent as 0,
  // which a later decode reads back as level 1.
  WriteI32(wire + 128, record.level == 2 ? 1 : 0);
  wire[136] = record.attribute;
  return kDev62UserWire;
}

int GetUserListInto(DeviceObject* device, UserRecord* records, int capacity, int* count) {
  // Cleared first, so a caller reading *count after any failure sees 0.
  if (count != nullptr) *count = 0;
  if (records == nullptr || capacity < 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t reply[kCmdPayloadMax] = {};
  int length = 0;
  // Subcode 5 takes no payload; the size of the reply comes back in length.
  if (!DeviceRequest(device, device->commandSocket, kUserClass, 5, nullptr, 0, true, reply, &length)) return 0;
  const int ok = DecodeUserList(device->familyCode, reply, length, records, capacity, count);
  std::memset(reply, 0, sizeof reply);  // the passwords
  return ok;
}

int DecodeUserList(int family, const uint8_t* reply, int length, UserRecord* records, int capacity, int* count) {
  if (count != nullptr) *count = 0;
  const bool dev61 = family == kFamilyDev61;
  const int wireSize = dev61 ? kDev61UserWire : kDev62UserWire;
  // Example: a 280-byte Dev62 reply holds 2 records, while 281 bytes gives 2005. An empty reply
  // passes, yielding 0 records and a result of 1.
  if (length < 0 || length % wireSize != 0) {
    SetLastError(kErrPacketSize);
    return 0;
  }
  int n = length / wireSize;
  if (n > capacity) n = capacity;  // never past the caller's array
  for (int i = 0; i < n; ++i) DecodeUserRecord(dev61, reply + i * wireSize, &records[i]);
  if (count != nullptr) *count = n;
  return 1;
}

int GetUserList(DeviceObject* device, UserRecord* records) {
  return GetUserListInto(device, records, kMaxUserRecords, nullptr);
}

int GetUserLevel(DeviceObject* device, int* level) {
  if (level == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // Zero-initialised, so a listed user whose wire level is out of range reports level 0.
  UserRecord list[kMaxUserRecords] = {};
  int count = 0;
  if (!GetUserListInto(device, list, kMaxUserRecords, &count)) return 0;
  int found = 0;
  // Only the records the device sent: a cleared slot is nobody's.
  for (int i = 0; i < count && !found; ++i) {
    // Dev62 names may fill all 32 bytes without a NUL.
    if (std::strncmp(device->user, list[i].name, sizeof list[i].name) == 0) {
      *level = list[i].level;
      // The first matching name wins; later duplicates are not examined.
      found = 1;
    }
  }
  std::memset(list, 0, sizeof list);  // the passwords
  return found;
}

int SendUserRecord(DeviceObject* device, const UserRecord* record, uint8_t sub) {
  if (record == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t payload[kCmdPayloadMax] = {};
  const int length = EncodeUserRecord(device->familyCode, *record, payload);
  const int ok = DeviceRequest(device, device->commandSocket, kUserClass, sub, payload, length, true);
  // The payload held the password in clear.
  std::memset(payload, 0, sizeof payload);
  return ok;
}

// The two functions of each pair differ only in the subcode they pass.
int UserRecordCmdA(DeviceObject* device, UserRecord* record) { return SendUserRecord(device, record, 7); }
int UserRecordCmdB(DeviceObject* device, UserRecord* record) { return SendUserRecord(device, record, 9); }
int UserTextCmdA(DeviceObject* device, const char* text) { return SendUserText(device, text, 11); }
int UserTextCmdB(DeviceObject* device, const char* text) { return SendUserText(device, text, 13); }

}  // namespace devnet
