#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// Reads and writes of the group and text records with a selectable record, on the command
// connection. Each returns 1 or 0 with the last error; a reply of another length than the
// record's gives 2005 and leaves the output as it was; a null record gives 2004.

// Slots 106 and 107: the 16-byte caller record of configuration type 42. Dev62/Dev81 address it
// with the selector {index (1 for 0), 1} (2/23, 2/25); Dev61 has one record (4/5, 4/7).
int GetGroupRecord(DeviceObject* device, int channel, int index, uint8_t* record);
int SetGroupRecord(DeviceObject* device, int channel, int index, const uint8_t* record);
// Slots 108 and 109: the 260-byte caller record of the text record (type 43); index unused.
int GetTextRecord(DeviceObject* device, int channel, int index, uint8_t* record);
int SetTextRecord(DeviceObject* device, int channel, int index, const uint8_t* record);

// The number of records a two-byte selector addresses: 5 for {0, x}, 3 for {1, 0}, else 1.
int SelectorCount(const uint8_t selector[2]);

// Slots 124 to 127 (Dev62/Dev81): the records a selector addresses, as 20-byte caller records
// (the type-1004 form for the 32-byte group record, 2/23 and 2/25; the type-1005 form for the
// 15-byte one, 2/39 and 2/41). capacity is the number of caller records at records; a selector
// addressing more, or a null selector, gives 2004 without sending.
int GetGroupList(DeviceObject* device, int channel, const uint8_t* selector, uint8_t* records, int capacity);
int SetGroupList(DeviceObject* device, int channel, const uint8_t* selector, const uint8_t* records, int capacity);
int GetShortGroupList(DeviceObject* device, int channel, const uint8_t* selector, uint8_t* records, int capacity);
int SetShortGroupList(DeviceObject* device, int channel, const uint8_t* selector, const uint8_t* records,
                      int capacity);

}  // namespace devnet
