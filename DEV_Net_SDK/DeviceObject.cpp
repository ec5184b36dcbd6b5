/*
 * Implements the teardown of a device object and the handle-list helpers every family shares. Each
 * device keeps one list per handle kind 1..13, which AddHandle creates on first use. The helpers
 * add, look up, count and remove entries without ever releasing the handles themselves.
 * CopyTextField fills the fixed text fields, cutting the text to fit and zero-filling the rest.
 */
#include "DEV_Net_SDK/DeviceObject.h"

#include <cstring>
#include <new>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/Sockets.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {
namespace {

// Every helper calls this before indexing handleLists, whose 14 entries leave index 0 unused.
bool KindInRange(int kind) { return kind >= kHandleKindFirst && kind <= kHandleKindLast; }

}  // namespace

DeviceObject::~DeviceObject() {
  // Each list is destroyed without its handles and then nulled, so no helper can reach a freed
  // list.
  for (LockedList*& list : handleLists) {
    LockedList::Destroy(list, false);
    list = nullptr;
  }
  SocketRelease(commandSocket);
  SocketRelease(notifySocket);
  SocketRelease(heartbeatSocket);
  // explicit_bzero is used rather than memset so the wipe of the stored password cannot be
  // optimised away.
  explicit_bzero(password, sizeof password);
}

DeviceObject* NewDeviceObject(int familyCode) {
  DeviceObject* d = new (std::nothrow) DeviceObject();
  if (d != nullptr) d->familyCode = familyCode;
  return d;
}

// A kind whose list was never created counts as invalid, the same as an unlisted handle.
int IsHandleValid(DeviceObject* device, int kind, const void* handle) {
  if (device != nullptr && KindInRange(kind) && device->handleLists[static_cast<size_t>(kind)] != nullptr &&
      device->handleLists[static_cast<size_t>(kind)]->Contains(handle))
    return 1;
  SetLastError(kErrIllegalHandle);
  return 0;
}

int GetHandleCount(DeviceObject* device, int kind) {
  if (device == nullptr || !KindInRange(kind)) return 0;
  LockedList* list = device->handleLists[static_cast<size_t>(kind)];
  return list != nullptr ? list->Count() : 0;
}

int AddHandle(DeviceObject* device, int kind, void* handle) {
  if (device == nullptr || !KindInRange(kind)) return 0;
  LockedList*& list = device->handleLists[static_cast<size_t>(kind)];
  // When Create fails the field stays null, so the next AddHandle tries again.
  if (list == nullptr) list = LockedList::Create();
  if (list == nullptr) return 0;
  return list->Append(handle);
}

int RemoveHandle(DeviceObject* device, int kind, void* handle) {
  if (device == nullptr || !KindInRange(kind)) return 0;
  LockedList* list = device->handleLists[static_cast<size_t>(kind)];
  return list != nullptr ? list->Remove(handle, false) : 0;
}

void* FindHandle(DeviceObject* device, int kind, uint32_t id) {
  if (device == nullptr || (kind != kHandlePlayback && kind != kHandleRecordDownload)) return nullptr;
  LockedList* list = device->handleLists[static_cast<size_t>(kind)];
  if (list == nullptr) return nullptr;
  // The list's lock is held across the walk, and the first handle with a matching stream id wins.
  std::lock_guard<LockedList> g(*list);
  for (void* h : list->Snapshot())
    if (static_cast<uint32_t>(StreamHandleStreamId(static_cast<StreamHandle*>(h))) == id) return h;
  return nullptr;
}

bool CopyTextField(char* field, int size, const char* text) {
  if (size <= 0) return false;
  const size_t cap = static_cast<size_t>(size);
  const size_t n = text != nullptr ? strnlen(text, cap) : 0;
  // With size 4 and "abcdef", strnlen gives 4, so keep is 3 and the field becomes "abc\0" and
  // false is returned. With "ab", keep is 2, two zero bytes follow, and true is returned.
  const size_t keep = n < cap ? n : cap - 1;
  // The text may be the field itself (a reconnect passes the stored values back in).
  if (keep > 0 && text != field) std::memmove(field, text, keep);
  // Every byte after the kept text is zeroed, so no part of an earlier, longer value remains.
  std::memset(field + keep, 0, cap - keep);
  return keep == n;
}

}  // namespace devnet
