#pragma once
#include <cstdint>

#include "DEV_Net_SDK/SdkTypes.h"

namespace devnet {

// The record handed to the application's NotifyCallBack. hDevice identifies the device the
// message is about; after a removal it is only an identity (calls with it fail with 2003).
struct NotifyMessage {
  uint8_t btType = 0;     // unified message code
  uint8_t btFlag = 0;     // code-specific flag
  uint8_t btChannel = 0;  // channel number
  DeviceObject* hDevice = nullptr;
  int32_t iDataLen = 0;   // bytes in chData
  uint8_t chData[4096] = {};
};

// Codes the device manager produces itself.
constexpr uint8_t kNotifyDeviceLost = 2;   // heartbeat loss; flag 1
constexpr uint8_t kNotifyReconnect = 13;   // reconnect attempt; flag 1 success, 0 failure

}  // namespace devnet
