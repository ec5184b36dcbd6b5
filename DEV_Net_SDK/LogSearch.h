#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkTime.h"
#include "DEV_Net_SDK/SearchHandle.h"

namespace devnet {

// The caller's log search request.
struct LogFindRequest {
  uint8_t type;
  uint8_t spare[3];
  SdkDateTime start;
  SdkDateTime end;
};
static_assert(sizeof(LogFindRequest) == 28, "LogFindRequest is 28 bytes");

// One entry of the device's event log as the caller gets it; unfilled bytes are 0 and both texts
// end with a NUL within their fields.
struct LogRecord {
  SdkDateTime date;
  uint8_t type;
  uint8_t subType;  // 0 from Dev61
  uint8_t spare[2];
  char text1[32];
  char text2[32];      // Dev61: the entry's IPv4 address as dotted text
  uint8_t detail[256];  // Dev61: a text of at most 31 characters; Dev62/Dev81: up to 255 bytes
};
static_assert(sizeof(LogRecord) == 336, "LogRecord is 336 bytes");

constexpr int kDev61LogWire = 84;
constexpr int kDev62LogHead = 85;
constexpr int kLogBatchMax = 341;

DEVNET_OP_SIGNATURE(kOpFindLog, SearchHandle* (*)(DeviceObject*, const LogFindRequest* request));
DEVNET_OP_SIGNATURE(kOpFindNextLog, int (*)(DeviceObject*, SearchHandle* handle, LogRecord* out));
DEVNET_OP_SIGNATURE(kOpFindLogClose, int (*)(DeviceObject*, SearchHandle* handle));
DEVNET_OP_SIGNATURE(kOpLogBatch, int (*)(DeviceObject*, uint32_t count, const SdkDateTime* dates));
DEVNET_OP_SIGNATURE(kOpLogCmd, int (*)(DeviceObject*));

// Slots 87 to 91: log searches (kind 10, at most two per device) and the two log commands.
SearchHandle* FindLog(DeviceObject* d, const LogFindRequest* request);
int FindNextLog(DeviceObject* d, SearchHandle* h, LogRecord* out);
int FindLogClose(DeviceObject* d, SearchHandle* h);
int LogBatch(DeviceObject* d, uint32_t count, const SdkDateTime* dates);
int LogCmd(DeviceObject* d);

// The records of one search reply appended to the list.
// Dev61: fixed 84-byte records (times converted to the zone); a payload that is not a whole
// number of them is refused with 2005.
SearchReply ParseDev61LogReply(int zone, const uint8_t* payload, int length, SearchHandle* list);
// Dev62/Dev81: records of 85 + n bytes read while at least 87 bytes remain; an empty payload ends
// the search. A record whose detail runs past the reply ends that reply's records.
SearchReply ParseDev62LogReply(const uint8_t* payload, int length, SearchHandle* list);

// Logout and a cut (device list locked): closes every log search.
void LogSearchCloseAll(DeviceObject* d);

}  // namespace devnet
