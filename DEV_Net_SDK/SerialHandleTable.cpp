#include "DEV_Net_SDK/SerialHandleTable.h"

#include <new>

namespace devnet {

bool SerialHandleTable::Add(const SerialHandle* handle) {
  try {
    return handles_.insert(handle).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void SerialHandleTable::Remove(const SerialHandle* handle) { handles_.erase(handle); }

bool SerialHandleTable::Contains(const SerialHandle* handle) const { return handles_.count(handle) != 0; }

SerialHandleTable& serialHandleTable() {
  static SerialHandleTable* table = new SerialHandleTable();  // lives for the process, like the SDK's threads
  return *table;
}

}  // namespace devnet
