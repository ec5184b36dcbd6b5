/*
 * Sends system and switch commands to a device, choosing the class and sub-code by family: Dev61
 * gets one set of codes and every other family another. Most operations are one request on the
 * device's command connection through Command. SystemCmdANewLink opens and closes a connection of
 * its own. The switch queries read a reply that DecodeSwitchReply checks and turns into a state.
 */
#include "DEV_Net_SDK/SystemCommands.h"

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ConfigTransfer.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

uint8_t SystemClass(const DeviceObject* d) { return IsDev61(d) ? 12 : 7; }
uint8_t SwitchClass(const DeviceObject* d) { return IsDev61(d) ? 14 : 10; }

int Command(DeviceObject* d, uint8_t cls, uint8_t sub, const uint8_t* payload = nullptr, int length = 0) {
  return DeviceRequest(d, d->commandSocket, cls, sub, payload, length, true);
}

int SetSwitch(DeviceObject* d, bool switchA, int on) {
  // Dev61 puts both the switch and its state in the sub-code and sends no payload, e.g. switch B
  // on sends sub 3. Other families send sub 1 or 7 with a one-byte 0/1 value.
  if (IsDev61(d)) return Command(d, 14, switchA ? (on ? 7 : 9) : (on ? 3 : 5));
  const uint8_t value = on != 0 ? 1 : 0;
  return Command(d, 10, switchA ? 1 : 7, &value, 1);
}

int GetSwitch(DeviceObject* d, bool switchA, int* state) {
  if (state == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  // Dev61 reads both switches with sub 1 and gets two bytes back; other families read each switch
  // with its own sub-code and get one byte.
  const uint8_t sub = IsDev61(d) ? 1 : (switchA ? 3 : 9);
  if (!DeviceRequest(d, d->commandSocket, SwitchClass(d), sub, nullptr, 0, true, reply, &n)) return 0;
  return DecodeSwitchReply(d->familyCode, switchA, reply, n, state) ? 1 : 0;
}

}  // namespace

bool DecodeSwitchReply(int family, bool switchA, const uint8_t* reply, int length, int* state) {
  const bool dev61 = family == kFamilyDev61;
  if (reply == nullptr || length != (dev61 ? 2 : 1)) {
    SetLastError(kErrPacketSize);
    return false;
  }
  if (dev61)
    *state = reply[switchA ? 1 : 0];
  else
    *state = reply[0] != 0 ? 1 : 0;
  return true;
}

int SystemCtrl(DeviceObject* device, int on) {
  uint8_t payload[4];
  WriteLe32(payload, on != 0 ? 1 : 0);
  return Command(device, SystemClass(device), IsDev61(device) ? 17 : 9, payload, 4);
}

int SystemCmdA(DeviceObject* device) { return Command(device, SystemClass(device), IsDev61(device) ? 1 : 7); }

int SystemCmdANewLink(DeviceObject* device) {
  const int fd = ConnectToDevice(device);
  if (fd < 0) return 0;
  const int ok = DeviceRequest(device, fd, SystemClass(device), IsDev61(device) ? 1 : 7, nullptr, 0, true);
  // The extra connection is closed whether or not the request succeeded; ok carries the result.
  SocketClose(fd);
  return ok;
}

int SystemCmdB(DeviceObject* device) { return Command(device, SystemClass(device), IsDev61(device) ? 3 : 5); }

int SetSwitchA(DeviceObject* device, int on) { return SetSwitch(device, true, on); }
int GetSwitchA(DeviceObject* device, int* state) { return GetSwitch(device, true, state); }
int SetSwitchB(DeviceObject* device, int on) { return SetSwitch(device, false, on); }
int GetSwitchB(DeviceObject* device, int* state) { return GetSwitch(device, false, state); }
int SwitchCmdC(DeviceObject* device) { return Command(device, 10, 5); }

}  // namespace devnet
