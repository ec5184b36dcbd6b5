#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// One account of a device as the caller sees it (68 bytes). The password arrives in clear from
// the device: never log a record.
struct UserRecord {
  char name[32];
  char password[32];
  uint8_t level;      // 1 or 2
  uint8_t attribute;  // as the device sends it
  uint8_t spare[2];   // not written
};
static_assert(sizeof(UserRecord) == 68, "UserRecord is 68 bytes");

// The most records a user list holds; GetUserList never writes more than this many.
constexpr int kMaxUserRecords = 32;
constexpr int kDev61UserWire = 69;
constexpr int kDev62UserWire = 140;

// Slot 63: the level of the device's login user, found in its user list. 0 without a new last
// error when the name is not listed.
int GetUserLevel(DeviceObject* device, int* level);
// Slot 64: fills records (an array of kMaxUserRecords) from the device's list (1/5); records
// after the last one received keep their contents.
int GetUserList(DeviceObject* device, UserRecord* records);
// GetUserList into at most capacity records; the number filled in *count (may be null).
int GetUserListInto(DeviceObject* device, UserRecord* records, int capacity, int* count);
// Slots 65 and 66: one record sent with 1/7 or 1/9.
int UserRecordCmdA(DeviceObject* device, UserRecord* record);
int UserRecordCmdB(DeviceObject* device, UserRecord* record);
int SendUserRecord(DeviceObject* device, const UserRecord* record, uint8_t sub);
// Slots 67 and 68 (68 is empty in Dev61): the text with its NUL sent with 1/11 or 1/13; a null
// text or one longer than 4095 characters gives 2004.
int UserTextCmdA(DeviceObject* device, const char* text);
int UserTextCmdB(DeviceObject* device, const char* text);

// Fills at most capacity records from a 1/5 reply of the family; the number in *count. 0 with
// 2005 when the length is not a whole number of wire records (the records are left untouched).
int DecodeUserList(int family, const uint8_t* reply, int length, UserRecord* records, int capacity, int* count);

// The wire form of a record in the device's family (69 or 140 bytes into wire); its length.
int EncodeUserRecord(int family, const UserRecord& record, uint8_t* wire);

}  // namespace devnet
