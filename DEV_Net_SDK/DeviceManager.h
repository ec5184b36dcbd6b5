#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/FamilyConstructors.h"
#include "DEV_Net_SDK/LockedList.h"
#include "DEV_Net_SDK/SdkTypes.h"

namespace devnet {

// The one door from the entry points to the devices: keeps the device list, runs the login probe
// that picks a device's family, and calls one operation slot per request with the device list
// locked for the whole call (network waits included). The one exception is SendSerial: it finds
// the channel in the serial handle table and never takes the device list, so a control frame
// never waits for another call, a keep-alive pass, a reconnect or a login.
//
// Lock order (a lock is only taken while holding those above it, never the other way):
//  1. the device list (entry points and the three passes, across their network waits);
//  2. the stream-handle list (stream threads, across the real-data callback), and a device's
//     handle lists (cut, reconnect and logout, for a whole walk). Inside a real-data callback
//     every operation that takes 1 is refused with 2004 (all but SendSerial and the setters that
//     take no lock), so the callback never waits for 1;
//  3. the serial handle table (SerialHandleTable.h): start, stop, cut and reconnect while they
//     change a channel, and each send while it finds and pins its channel; never across a send,
//     a network wait, a wait for pins or a callback;
//  4. innermost, each loop buffer's lock and each serial channel's own lock (the channel's
//     socket and ports; its receive thread holds it only to take a descriptor of the socket,
//     never across a receive or the callback), and the record of stopped serial channels whose
//     callback call is still under way (SerialStopScope.h), under which no other lock is taken.
// The serial send takes 3 to pin its channel and lets it go, then 4, and in TCP mode then the
// channel's send lock alone across its write (taken by nothing but that channel's sends, with
// no other SDK lock held). A stop holding 1 (and 2) waits for the pinned sends of its channel,
// which take none of 1 and 2 and end at once on the socket the stop has shut down; it waits for
// the channel's receive thread only on an application thread, and only after 1 is unlocked
// (SerialStopScope.h).
//
// Threads (started by Init, each a loop on its running flag):
//  - HeartbeatThread: every heartbeatIntervalMs, one keep-alive per live device; after four
//    failures in a row the device is cut (or logged out when autoReconnect is 0) and a type-2
//    message goes to the notify callback.
//  - NotifyThread: waits on the live devices' notify sockets, reads one notify packet per cycle,
//    hands it to the callback and then acts on its code (cut, log out).
//  - ReconnectThread: every 10 ms, tries each device cut for longer than reconnectIntervalMs
//    again (slot 1) and reports each attempt as a type-13 message.
// Each pass holds the device list for its whole length and calls the callback inside it; the
// callback may call the SDK again (the lock is recursive). No pass waits for a serial callback:
// the channels a pass stops (a cut, a release, a stop inside its callback) go to their own receive
// threads (SerialStopScope.h). Passes walk a snapshot of the list and re-check membership before
// touching a device, so a callback that logs devices out or walks the list itself never leaves a
// pass reading a released device.
//
// The SDK's own manager lives for the process (its threads with it). A manager created by a test
// stops and joins its threads and releases its devices when destroyed, and returns, as a Logout
// made on an application thread does, once every serial callback call left running by an earlier
// stop that did not wait has returned.
class DeviceManager {
 public:
  // A manager with an empty device list; null when memory runs out.
  static DeviceManager* Create(const DeviceConstructors& constructors);
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Starts the three threads (a thread that cannot start keeps its flag cleared). 1.
  int Init();

  std::atomic<int> referenceCount{0};

  int SetHeartbeatInterval(int ms);
  int SetNotifyCallBack(NotifyCallBack callback, void* user);

  DeviceObject* Login(const char* ip, uint16_t port, const char* user, const char* password, const char* localIp,
                      uint16_t localPort, DeviceCapacity* capacity);
  int Logout(DeviceObject* device);

  StreamHandle* StartRealPlay(DeviceObject* device, PreviewInfo* info, int dataType, RealDataCallBack callback,
                              void* user);
  int StopRealPlay(StreamHandle* handle);
  int SetRealDataCallBack(StreamHandle* handle, int dataType, RealDataCallBack callback, void* user);
  int MakeKeyFrame(DeviceObject* device, uint8_t channel, uint8_t stream);
  int DevShot(DeviceObject* device, uint32_t channel, int flag, uint8_t* buffer, uint32_t* length);
  StreamHandle* StartRecDownload(DeviceObject* device, DownloadRequest* request, int dataType,
                                 RealDataCallBack callback, void* user);
  int StopRecDownload(StreamHandle* handle);
  int GetUserList(DeviceObject* device, UserRecord* records);
  SerialHandle* StartSerialEx(DeviceObject* device, int portSelect, int channel, int mode, int keepAcrossCut,
                              SerialDataCallBack callback, void* user);
  int SendSerial(SerialHandle* handle, const uint8_t* data, int length);
  int StopSerial(SerialHandle* handle);
  int GetDevConfig(DeviceObject* device, int type, int channel, void* buffer, int size, int* returned);
  int SetDevConfig(DeviceObject* device, int type, int channel, void* buffer, int size);
  int SaveConfig(DeviceObject* device);
  int MirrorCtrl(DeviceObject* device, uint8_t mode);

  // The listed device that owns a sub-handle of that kind (asked through slot 2), or null. Leaves
  // the last error as it was (the callers set 2003 for no owner).
  DeviceObject* FindHandleOwner(int kind, const void* handle);

  // The device list (never null after construction).
  LockedList& Devices() { return *devices_; }

 private:
  DeviceManager(const DeviceConstructors& constructors, LockedList* devices);

  struct Worker {
    std::atomic<int> running{0};
    std::thread thread;
  };

  template <int Slot, class R, class... A>
  R OnDevice(DeviceObject* device, R failure, A... args);
  template <int Slot, class R, class Call>
  R OnOwner(int kind, const void* handle, bool requireLive, R failure, Call call);

  void Start(Worker& worker, void (DeviceManager::*loop)());
  void HeartbeatThread();
  void NotifyThread();
  void ReconnectThread();
  // A manager message {type, flag, channel 0, device, length 0} to the callback, when one is set.
  void Report(DeviceObject* device, uint8_t type, uint8_t flag);
  void Cut(DeviceObject* device, uint32_t now);
  // Local logout (slot 8 without telling the device), then off the list and released.
  void Release(DeviceObject* device);

  DeviceConstructors constructors_;
  LockedList* devices_;
  // Guarded by the device list's lock.
  NotifyCallBack callback_ = nullptr;
  void* callbackUser_ = nullptr;
  Worker heartbeat_;
  Worker reconnect_;
  Worker notify_;
};

}  // namespace devnet
