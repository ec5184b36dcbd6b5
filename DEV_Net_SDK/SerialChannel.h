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
// through the device list: a send finds and pins its channel under the table's lock and lets
// the lock go before it sends, so a send never waits for another channel, a stop, a cut or a
// request. A UDP send never blocks; a TCP send writes on a descriptor of its own with only the
// channel's send lock held (so that two sends' packets never interleave), and a stop or a cut
// shuts the connection down, which ends a write blocked on it.
//
// Start adds the channel to the table. Stop unlists it first (later sends are refused with
// 2003), tells the device, marks the channel's delivery word stopped (no call of the callback
// begins after that, and the stop learns whether one is in flight), wakes the receive thread,
// closes the socket, waits for the sends in progress (they end at once on the closed socket) and
// takes the channel off its device's list.
// A stop made on an application thread then waits for the channel's receive thread: it returns
// only when the callback can no longer run. The manager makes that wait after it has unlocked the
// device list (SerialStopScope.h), so a callback that calls the SDK meanwhile is served. A stop
// made on one of the SDK's own threads (inside a serial or notify callback, or the SDK's own stop
// in a pass: a cut, a release) never waits for a receive thread, which may itself be waiting for
// this one (two callbacks that stop each other's channel) or for the pass's next delivery. It
// returns at once, before the stopped channel's callback (if one is running) has returned: the
// release goes to the stopped channel's own receive thread, which frees the handle as it leaves
// its loop and never calls the callback again, and the call in flight is recorded until it
// returns. A later StopSerial, Logout or end of the manager made on an application thread returns
// only once that call has returned (SerialStopScope.h), which is how the application learns it. A
// StopSerial of its own channel from inside its callback is refused (2004); the SDK's own stop
// there (a logout) is handed over as above. A cut marks a kept channel cut (sends are refused with
// 2002) and closes its socket; the reconnect opens the new socket with no serial lock held and
// installs it under both.
//
// SendSerial returns 1 when the bytes went out, else 0 with this last error:
//  - 2003: not a listed channel of that device, a channel whose stop began while the send was
//    under way included;
//  - 2004: no data, or more than one datagram (65507 bytes) or one packet (4096 bytes) holds;
//  - 2011: the socket refused the datagram, or the TCP write failed (a stop or a cut shuts a
//    write in progress down);
//  - none, the last error left as it was: a kept channel during a cut, which has no socket (the
//    caller sends again after the reconnect).
// The manager's SendSerial refuses a channel marked cut with 2002 before it gets here, and sets
// 2002 for a send that fails here while the channel is cut or has been cut since that check (its
// socket closed, or its write shut down, meanwhile): a public send that fails because of a cut
// always leaves 2002.
//
// SerialRecvThread (one per channel opened with a callback) waits up to 500 ms per turn for data
// or for its stop's wake, on a descriptor of its own, and hands what came to the callback with
// no SDK lock held, so the callback may call the SDK. It idles, woken the same way, while the
// channel has no socket (a cut).
struct SerialHandle {
  SerialHandle() = default;
  ~SerialHandle();  // closes the socket (when still open) and the wake descriptor
  SerialHandle(const SerialHandle&) = delete;
  SerialHandle& operator=(const SerialHandle&) = delete;

  std::recursive_mutex lock;
  std::atomic<int> socket{0};  // 0 while the channel has none; exchanged only under lock
  int portSelect = 0;
  int channel = 0;
  SerialDataCallBack callback = nullptr;
  void* user = nullptr;
  std::atomic<int> running{0};
  std::thread thread;
  int wake = -1;  // an eventfd the stop signals, polled by the receive thread
  DeviceObject* device = nullptr;
  int keepAcrossCut = 0;
  uint8_t mode = 0;             // 1 UDP, 0 TCP
  uint16_t devicePort = 0;      // UDP mode: the port the device named (under lock once open)
  uint16_t localPort = 0;       // UDP mode: the port bound locally (under lock once open)
  uint32_t deviceAddr = 0;      // the device's address (network order): the only accepted sender
  int32_t familyCode = 0;       // the owner's, for the receive thread (which never reads the device)
  std::mutex sendLock;          // TCP mode: held by a send across its write, by nothing else
  // Under the serial handle table's lock: the owner's link is cut and the channel waits for the
  // reconnect; and how many cuts the channel has been through.
  bool linkCut = false;
  unsigned cuts = 0;
  // Who frees the stopped channel, settled once: its receive thread, when a stop that does not wait
  // handed the release to it while it was still in its loop (kThreadFrees); otherwise the stop,
  // which joins the thread once the thread has marked that it left its loop (kThreadLeft).
  enum : int { kThreadInLoop, kThreadFrees, kThreadLeft };
  std::atomic<int> release{kThreadInLoop};
  // The callback's calls, changed by compare-and-swap: the receive thread takes idle to
  // delivering before a call and back after it; the stop sets stopped, from which nothing moves.
  // So no call begins once the stop has set it, and the stop learns whether one is in flight.
  enum : int { kIdle, kDelivering, kStopped };
  std::atomic<int> delivery{kIdle};
  // Under the stopped channels' lock (SerialStopScope.cpp): a channel whose stop did not wait and
  // whose call was in flight at the stop, in the order of the stops, until that call has returned.
  uint64_t stopTicket = 0;  // 0 while not in that list
  SerialHandle* stoppedPrev = nullptr;
  SerialHandle* stoppedNext = nullptr;
  // The next stopped channel whose receive thread the same scope joins (SerialStopScope::Defer).
  SerialHandle* deferredNext = nullptr;
};

// Slots 97 to 101.
SerialHandle* StartSerialEx(DeviceObject* d, int portSelect, int channel, int mode, int keepAcrossCut,
                            SerialDataCallBack callback, void* user);
SerialHandle* StartSerial(DeviceObject* d, int portSelect, int channel, SerialDataCallBack callback, void* user);
int SendSerial(DeviceObject* d, SerialHandle* h, const uint8_t* data, int length);
int StopSerial(DeviceObject* d, SerialHandle* h, int tellDevice);
int SendSerialCommand(DeviceObject* d, int portSelect, int channel, const uint8_t* data, int length);

// The SDK's own stop of a channel (a logout, or a cut of a channel not kept): StopSerial, except
// that it may also be made inside the channel's own callback (the release goes to its thread).
int EndSerial(DeviceObject* d, SerialHandle* h, int tellDevice);
// For a stopped channel: joins its receive thread (when it has one) and frees the handle.
void SerialJoinAndFree(SerialHandle* h);
// Test seam, none by default: runs where a test lands a stop or a cut in the middle of a delivery
// or a send, or learns where a send is. kBeforeDelivery: on a receive thread with data in hand,
// before it decides whether to call the callback. kBeforeSend: on a send that has found its
// channel listed and pinned, before it takes the socket. kBeforeWrite: on a TCP send holding the
// channel's send lock with its packet built, just before the write (which blocks while the
// device does not read).
enum class SerialSeam { kBeforeDelivery, kBeforeSend, kBeforeWrite };
void SetSerialSeamForTests(void (*seam)(SerialSeam, SerialHandle*));

// For the cut and the reconnect: marks a kept channel cut and closes its socket; opens a new one
// with a new start request and makes the channel usable again (1 on success).
void SerialCloseForCut(SerialHandle* h);
int SerialRestore(DeviceObject* d, SerialHandle* h);

}  // namespace devnet
