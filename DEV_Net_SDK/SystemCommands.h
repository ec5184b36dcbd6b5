#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"

namespace devnet {

DEVNET_OP_SIGNATURE(kOpSystemCtrl, int (*)(DeviceObject*, int on));
DEVNET_OP_SIGNATURE(kOpSystemCmdA, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpSystemCmdANewLink, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpSystemCmdB, int (*)(DeviceObject*));
DEVNET_OP_SIGNATURE(kOpSetSwitchA, int (*)(DeviceObject*, int on));
DEVNET_OP_SIGNATURE(kOpGetSwitchA, int (*)(DeviceObject*, int* state));
DEVNET_OP_SIGNATURE(kOpSetSwitchB, int (*)(DeviceObject*, int on));
DEVNET_OP_SIGNATURE(kOpGetSwitchB, int (*)(DeviceObject*, int* state));
DEVNET_OP_SIGNATURE(kOpSwitchCmdC, int (*)(DeviceObject*));

// Slots 83 to 86: system commands (Dev61 class 12, Dev62/Dev81 class 7) on the command
// connection, SystemCmdANewLink on a connection of its own. 1, or 0 with the last error.
int SystemCtrl(DeviceObject* device, int on);
int SystemCmdA(DeviceObject* device);
int SystemCmdANewLink(DeviceObject* device);
int SystemCmdB(DeviceObject* device);

// Slots 92 to 96: two switches and a command (Dev61 class 14, Dev62/Dev81 class 10; slot 96 is
// empty in Dev61). A query reply of the wrong length (Dev61 2 bytes, Dev62/Dev81 1) gives 2005.
int SetSwitchA(DeviceObject* device, int on);
int GetSwitchA(DeviceObject* device, int* state);
int SetSwitchB(DeviceObject* device, int on);
int GetSwitchB(DeviceObject* device, int* state);
int SwitchCmdC(DeviceObject* device);

// The state a query reply gives: Dev61 byte 1 (switch A) or byte 0 (switch B) as sent,
// Dev62/Dev81 1 for a non-zero byte. false with 2005 for a reply of the wrong length.
bool DecodeSwitchReply(int family, bool switchA, const uint8_t* reply, int length, int* state);

}  // namespace devnet
