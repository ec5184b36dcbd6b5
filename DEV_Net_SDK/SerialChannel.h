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
// A channel is found and used through the serial handle table (SerialHandleTable.h), never
// through the device list: a send takes the table's lock and then the handle's lock, and waits
// for nothing else. Start adds the channel to the table; stop removes it first (later sends are
// refused with 2003), then tells the device and waits for the receive thread; a cut marks it cut
// (sends are refused with 2002) and closes its socket; the reconnect opens the new socket with no
// serial lock held and installs it under both. No one holds the table's or a handle's lock
// across a network wait.
//
// SerialRecvThread (one per channel opened with a callback) waits up to 500 ms per turn for data,
// receives it with the handle locked and hands it to the callback with no SDK lock of its own
// held, so the callback may call the SDK (a stop of its own channel is refused with 2004). It
// idles in 500 ms steps while the channel has no socket (a cut). StopSerial clears its running
// flag and waits up to 3 s for it; a thread still inside its callback then (a callback waiting
// for the device list that the stop holds) releases the handle itself when it ends.
struct SerialHandle {
  std::recursive_mutex lock;
  std::atomic<int> socket{0};  // 0 while the channel has none; exchanged only under lock
  int portSelect = 0;
  int channel = 0;
  SerialDataCallBack callback = nullptr;
  void* user = nullptr;
  std::atomic<int> running{0};
  std::thread thread;
  DeviceObject* device = nullptr;
  int keepAcrossCut = 0;
  uint8_t mode = 0;             // 1 UDP, 0 TCP
  uint16_t devicePort = 0;      // UDP mode: the port the device named (under lock once open)
  uint16_t localPort = 0;       // UDP mode: the port bound locally (under lock once open)
  uint32_t deviceAddr = 0;      // the device's address (network order): the only accepted sender
  int32_t familyCode = 0;       // the owner's, for the receive thread (which never reads the device)
  // Under the serial handle table's lock: the owner's link is cut and the channel waits for the
  // reconnect.
  bool linkCut = false;
  // Under lock: the receive thread has let go of the handle; its stop stopped waiting and left
  // the release to the thread.
  bool threadEnded = false;
  bool orphaned = false;
};

// Slots 97 to 101.
SerialHandle* StartSerialEx(DeviceObject* d, int portSelect, int channel, int mode, int keepAcrossCut,
                            SerialDataCallBack callback, void* user);
SerialHandle* StartSerial(DeviceObject* d, int portSelect, int channel, SerialDataCallBack callback, void* user);
int SendSerial(DeviceObject* d, SerialHandle* h, const uint8_t* data, int length);
int StopSerial(DeviceObject* d, SerialHandle* h, int tellDevice);
int SendSerialCommand(DeviceObject* d, int portSelect, int channel, const uint8_t* data, int length);

// For the cut and the reconnect: marks a kept channel cut and closes its socket; opens a new one
// with a new start request and makes the channel usable again (1 on success).
void SerialCloseForCut(SerialHandle* h);
int SerialRestore(DeviceObject* d, SerialHandle* h);

}  // namespace devnet
