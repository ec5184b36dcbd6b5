/*
 * Sends one command and waits for its reply on the device's command socket, using its family code,
 * stored credentials and the current reply time-out.
 */
#include "DEV_Net_SDK/DeviceExchange.h"

#include "DEV_Net_SDK/SdkSettings.h"

namespace devnet {

int DeviceExchange(DeviceObject* device, uint8_t cls, uint8_t sub, uint8_t* payload, int* length) {
  return SendCommand(device->familyCode, device->commandSocket, 1, kCmdSend | kCmdWait, device->user,
                     device->password, cls, sub, 0, 0, payload, length, nullptr,
                     sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed), true);
}

}  // namespace devnet
