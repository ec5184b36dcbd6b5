/*
 * Answers device-information and on-device recording calls: two read state kept on the device
 * object and send nothing, the rest send one request on the command connection. Each request picks
 * class 8 with the Dev61 sub-number, or class 4 with the Dev62/Dev81 one. Flag reads fold a reply
 * of exact length into 0 or 1.
 */
#include "DEV_Net_SDK/DeviceInfo.h"

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

int Command(DeviceObject* d, uint8_t sub61, uint8_t sub62, const uint8_t* payload, int length) {
  return DeviceRequest(d, d->commandSocket, IsDev61(d) ? 8 : 4, IsDev61(d) ? sub61 : sub62, payload, length, true);
}

// A read whose reply must be exactly `want` bytes; *out is 1 when any of them is non-zero.
int ReadFlag(DeviceObject* d, uint8_t sub61, uint8_t sub62, int want, int* out) {
  if (out == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!DeviceRequest(d, d->commandSocket, IsDev61(d) ? 8 : 4, IsDev61(d) ? sub61 : sub62, nullptr, 0, true, reply,
                     &n))
    return 0;
  // A length mismatch, such as a 1-byte reply to Dev61's 4-byte state read, fails with 2005 and
  // leaves *out untouched.
  if (n != want) {
    SetLastError(kErrPacketSize);
    return 0;
  }
  bool set = false;
  for (int i = 0; i < n; ++i) set = set || reply[i] != 0;
  *out = set ? 1 : 0;
  return 1;
}

}  // namespace

int GetDeviceInfo(DeviceObject* d, DeviceCapacity* out) {
  if (out == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  *out = d->capacity;
  return 1;
}

int GetLocalTime(DeviceObject* d, uint32_t utcSeconds, SdkDateTime* out) {
  if (out == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // The seconds are widened to 64 bits before multiplying by 1000000, so even 4294967295 cannot
  // overflow.
  UtcToLocalTime(d->timeZoneIndex, static_cast<uint64_t>(utcSeconds) * 1000000u, out);
  return 1;
}

int StartDevRecord(DeviceObject* d) { return Command(d, 1, 9, nullptr, 0); }
int StopDevRecord(DeviceObject* d) { return Command(d, 3, 11, nullptr, 0); }

int GetDevRecordState(DeviceObject* d, int, int* out) { return ReadFlag(d, 5, 13, IsDev61(d) ? 4 : 1, out); }

int SetDevRecordFlag(DeviceObject* d, int, int flag) {
  // Any non-zero flag goes out as the single byte 1.
  const uint8_t p[1] = {static_cast<uint8_t>(flag != 0 ? 1 : 0)};
  return Command(d, 23, 19, p, 1);
}

int GetDevRecordFlag(DeviceObject* d, int, int* out) { return ReadFlag(d, 25, 21, 1, out); }

}  // namespace devnet
