#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// Family values used by the operations.
int FamilyUdpBase(int family);        // talk and serial sockets: 8610, 8620, 8810 (settings)
const char* FamilyName(int family);   // "Dev61", "Dev62", "Dev81"
bool IsDev61(const DeviceObject* d);

// One command transaction of the device's family on a socket (AES framing on, the stored
// account, replyTimeoutMs, a time-out reported as 2012). With wait, the reply payload goes to
// reply (4096 bytes) when given and its length to *replyLength.
int DeviceRequest(DeviceObject* d, int socket, uint8_t cls, uint8_t sub, const uint8_t* payload, int length,
                  bool wait, uint8_t* reply = nullptr, int* replyLength = nullptr);

}  // namespace devnet
