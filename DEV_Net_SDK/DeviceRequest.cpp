/*
 * Supplies values that depend on the device family, plus one wrapper that runs a single command
 * transaction using the device's stored account and the configured reply time-out. Any family code
 * other than Dev61 or Dev81 is given the Dev62 values.
 */
#include "DEV_Net_SDK/DeviceRequest.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkSettings.h"

namespace devnet {

int FamilyUdpBase(int family) {
  const SdkSettings& s = sdkSettings();
  if (family == kFamilyDev61) return s.udpBasePortDev61.load(std::memory_order_relaxed);
  if (family == kFamilyDev81) return s.udpBasePortDev81.load(std::memory_order_relaxed);
  return s.udpBasePortDev62.load(std::memory_order_relaxed);
}

const char* FamilyName(int family) {
  if (family == kFamilyDev61) return "Dev61";
  if (family == kFamilyDev81) return "Dev81";
  return "Dev62";
}

bool IsDev61(const DeviceObject* d) { return d->familyCode == kFamilyDev61; }

int DeviceRequest(DeviceObject* d, int socket, uint8_t cls, uint8_t sub, const uint8_t* payload, int length,
                  bool wait, uint8_t* reply, int* replyLength) {
  // SendCommand leaves the reply payload in the buffer it was given, so the caller's const payload
  // is copied into this local buffer first.
  uint8_t buffer[kCmdPayloadMax];
  // A length outside 0..kCmdPayloadMax is refused before anything is sent.
  if (length < 0 || length > kCmdPayloadMax) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  if (length > 0) std::memcpy(buffer, payload, static_cast<size_t>(length));
  int len = length;
  const int ok = SendCommand(d->familyCode, socket, 1, wait ? (kCmdSend | kCmdWait) : kCmdSend, d->user,
                             d->password, cls, sub, 0, 0, buffer, &len, nullptr,
                             sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed), true);
  if (wait) {
    // After a failed wait the reply length is set to 0 and the reply buffer is left untouched.
    if (replyLength != nullptr) *replyLength = ok ? len : 0;
    if (reply != nullptr && ok && len > 0) std::memcpy(reply, buffer, static_cast<size_t>(len));
  }
  return ok;
}

}  // namespace devnet
