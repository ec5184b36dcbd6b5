#pragma once
#include <mutex>
#include <unordered_set>

namespace devnet {

struct SerialHandle;

// The open serial channels of the process, found and used under a lock of their own so that a
// send never takes the device list (whose holders wait on the network). A channel is in the
// table from its start until its stop begins; whoever holds the lock and finds a channel here
// may use it, because its stop removes it under the same lock before anything is released.
//
// The lock is held only to add, find, mark cut or restored, and remove a channel, and across a
// send (a datagram that never blocks, or in TCP mode one packet written on the channel's own
// connection); never across a request that waits for the device, a thread join or a callback.
// It sits below the device list and a device's handle lists and above each channel's own lock
// (see DeviceManager.h).
class SerialHandleTable {
 public:
  SerialHandleTable() = default;
  SerialHandleTable(const SerialHandleTable&) = delete;
  SerialHandleTable& operator=(const SerialHandleTable&) = delete;

  // The table's lock (recursive: the send slot takes it again under the manager's send).
  void lock() const { mutex_.lock(); }
  void unlock() const { mutex_.unlock(); }

  // With the lock held. Add is false when memory runs out.
  bool Add(const SerialHandle* handle);
  void Remove(const SerialHandle* handle);
  bool Contains(const SerialHandle* handle) const;

 private:
  mutable std::recursive_mutex mutex_;
  std::unordered_set<const SerialHandle*> handles_;
};

// The process-wide table.
SerialHandleTable& serialHandleTable();

}  // namespace devnet
