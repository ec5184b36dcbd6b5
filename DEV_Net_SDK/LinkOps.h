#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceCapacity.h"
#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// Slots 0, 1, 4, 5, 6, 7 and 8 of every family: login continuation, keep-alive, logout, cut
// and reconnect. All run with the device list locked.
DeviceObject* CompleteLogin(DeviceObject* d, const char* ip, uint16_t port, const char* user, const char* password,
                            const char* localIp, uint16_t localPort, DeviceCapacity* capacity);
int Heartbeat(DeviceObject* d);
int HeartbeatSend(DeviceObject* d);
int HeartbeatWait(DeviceObject* d);
int Logout(DeviceObject* d, int sendRequest);
int ConnectCut(DeviceObject* d);
// 1 when logged in again with everything the cut kept restored; 0 leaves the device cut.
int ConnectCut2(DeviceObject* d);

// A BCD date yyyymmdd (one decimal digit per nibble, top nibble first) as
// year * 65536 + month * 256 + day.
uint32_t BcdDateToValue(uint32_t bcd);
// Fills a DeviceCapacity from a capacity reply: exactly 68 bytes for Dev61, 74 for Dev62 and
// Dev81. 0 for any other length.
int ParseCapacityReply(int family, const uint8_t* payload, int length, DeviceCapacity* out);

}  // namespace devnet
