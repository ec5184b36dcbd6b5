#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkTypes.h"

namespace devnet {

DEVNET_OP_SIGNATURE(kOpSendSerialCommand,
                    int (*)(DeviceObject*, int portSelect, int channel, const uint8_t* data, int length));

// One transparent serial channel (at most one per device). UDP mode: bare datagrams between a
// local port (family base + socket number mod 65535) and the port the device names; TCP mode:
// command packets on a connection of the channel's own.
//
// SerialRecvThread (one per channel opened with a callback) waits up to 500 ms per turn for data
// and hands it to the callback with the handle locked; it idles in 500 ms steps while the channel
// has no socket (a cut). StopSerial clears its running flag and joins it before releasing the
// handle. The socket is closed only with the handle locked, never under a receive in progress.
struct SerialHandle {
  std::recursive_mutex lock;
  std::atomic<int> socket{0};  // 0 while the channel has none
  int portSelect = 0;
  int channel = 0;
  SerialDataCallBack callback = nullptr;
  void* user = nullptr;
  std::atomic<int> running{0};
  std::thread thread;
  DeviceObject* device = nullptr;
  int keepAcrossCut = 0;
  uint8_t mode = 0;             // 1 UDP, 0 TCP
  uint16_t devicePort = 0;      // UDP mode: the port the device named
  uint16_t localPort = 0;       // UDP mode: the port bound locally
  uint32_t deviceAddr = 0;      // the device's address (network order): the only accepted sender
};

// Slots 97 to 101.
SerialHandle* StartSerialEx(DeviceObject* d, int portSelect, int channel, int mode, int keepAcrossCut,
                            SerialDataCallBack callback, void* user);
SerialHandle* StartSerial(DeviceObject* d, int portSelect, int channel, SerialDataCallBack callback, void* user);
int SendSerial(DeviceObject* d, SerialHandle* h, const uint8_t* data, int length);
int StopSerial(DeviceObject* d, SerialHandle* h, int tellDevice);
int SendSerialCommand(DeviceObject* d, int portSelect, int channel, const uint8_t* data, int length);

// For the cut and the reconnect: closes a kept channel's socket under its lock; opens a new one
// with a new start request (1 on success).
void SerialCloseForCut(SerialHandle* h);
int SerialRestore(DeviceObject* d, SerialHandle* h);

}  // namespace devnet
