/*
 * Tracks, per serial handle, a listed flag and a pin count in one map under the table's mutex.
 * Add, Remove, Contains, Pins and a Pin's constructor expect the caller to hold that mutex, while
 * Unpin and WaitUnpinned take it themselves. An unlisted entry stays until the release of its last
 * pin erases it and wakes the waiters.
 */
#include "DEV_Net_SDK/SerialHandleTable.h"

#include <new>

namespace devnet {

bool SerialHandleTable::Add(const SerialHandle* handle) {
  try {
    return entries_.emplace(handle, Entry{}).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void SerialHandleTable::Remove(const SerialHandle* handle) {
  auto it = entries_.find(handle);
  if (it == entries_.end()) return;
  // With no pin out, the entry goes at once; otherwise only the flag drops, and the pins count
  // down to the erase in Unpin.
  if (it->second.pins == 0)
    entries_.erase(it);
  else
    it->second.listed = false;
}

bool SerialHandleTable::Contains(const SerialHandle* handle) const {
  auto it = entries_.find(handle);
  return it != entries_.end() && it->second.listed;
}

int SerialHandleTable::Pins(const SerialHandle* handle) const {
  auto it = entries_.find(handle);
  return it != entries_.end() ? it->second.pins : 0;
}

void SerialHandleTable::WaitUnpinned(const SerialHandle* handle) {
  std::unique_lock<std::mutex> g(mutex_);
  unpinned_.wait(g, [&] { return entries_.count(handle) == 0; });
}

void SerialHandleTable::Unpin(const SerialHandle* handle) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = entries_.find(handle);
  // Only the release of the last pin on an already unlisted handle erases the entry and wakes
  // WaitUnpinned.
  if (it == entries_.end() || --it->second.pins > 0 || it->second.listed) return;
  entries_.erase(it);
  unpinned_.notify_all();
}

SerialHandleTable::Pin::Pin(SerialHandleTable& table, const SerialHandle* handle) : table_(table), handle_(handle) {
  // at throws std::out_of_range for a handle with no entry.
  ++table_.entries_.at(handle_).pins;
}

SerialHandleTable::Pin::~Pin() { table_.Unpin(handle_); }

SerialHandleTable& serialHandleTable() {
  static SerialHandleTable* table = new SerialHandleTable();  // lives for the process, like the SDK's threads
  return *table;
}

}  // namespace devnet
