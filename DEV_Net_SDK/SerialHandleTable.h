#pragma once
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace devnet {

struct SerialHandle;

// The open serial channels of the process, found and pinned under a lock of their own so that a
// send never takes the device list (whose holders wait on the network). A channel is listed from
// its start until its stop begins. Whoever holds the lock and finds a channel listed may pin it;
// a pinned channel, and the device that owns it, stay alive until the pin is released, because
// the stop unlists the channel, shuts its socket down (which ends a send blocked on it) and then
// waits until no pin is left, before anything is released.
//
// The lock is held only to add, find and pin, mark cut or restored, and unlist a channel; never
// across a send, a request that waits for the device, a thread join, a wait for pins or a
// callback. It sits below the device list and a device's handle lists and above each channel's
// own lock (see DeviceManager.h).
class SerialHandleTable {
 public:
  SerialHandleTable() = default;
  SerialHandleTable(const SerialHandleTable&) = delete;
  SerialHandleTable& operator=(const SerialHandleTable&) = delete;

  void lock() const { mutex_.lock(); }
  void unlock() const { mutex_.unlock(); }

  // With the lock held. Add is false when memory runs out. Remove unlists the handle (Contains
  // is false from then on); the pins already taken stay until released.
  bool Add(const SerialHandle* handle);
  void Remove(const SerialHandle* handle);
  bool Contains(const SerialHandle* handle) const;
  // With the lock held: the pins taken on the handle and not yet released.
  int Pins(const SerialHandle* handle) const;

  // Without the lock: returns once the unlisted handle has no pin left.
  void WaitUnpinned(const SerialHandle* handle);

  // One pin, taken with the lock held on a listed handle and released (without the lock) when
  // it goes.
  class Pin {
   public:
    Pin(SerialHandleTable& table, const SerialHandle* handle);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

   private:
    SerialHandleTable& table_;
    const SerialHandle* handle_;
  };

 private:
  struct Entry {
    bool listed = true;
    int pins = 0;
  };
  void Unpin(const SerialHandle* handle);

  mutable std::mutex mutex_;
  std::condition_variable unpinned_;
  // Listed handles, and unlisted ones until their last pin goes.
  std::unordered_map<const SerialHandle*, Entry> entries_;
};

// The process-wide table.
SerialHandleTable& serialHandleTable();

}  // namespace devnet
