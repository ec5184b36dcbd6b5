/*
 * Carries out the shared device-side searches, batch commands and stored-media downloads.
 * OpenSearch opens a connection for the operation, sends the request through DeviceRequest and
 * then receives replies with SendCommand. It hands each payload to the kind's parser, which stores
 * heap copies of the records through SearchAppend, and registers the finished list as a handle of
 * the device. SearchNext and SearchClose act on a list only after IsHandleValid finds it among the
 * device's handles of the kind. OpenDownload hands its connection to a new stream handle,
 * CloseDownload releases that handle, and StopStoredMediaHandles sends each handle of a
 * stored-media kind to that kind's stop function.
 */
#include "DEV_Net_SDK/SearchHandle.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/PictureSearch.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/ShotStream.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

// Records per batch command; SendBatch refuses a wire size for which ten records would not fit in
// one payload.
constexpr int kBatchRecords = 10;

// The deleter given to each search list, so that Destroy(list, true) frees the malloc'd record
// copies.
void FreeRecord(void* record) { std::free(record); }

// An empty local address becomes null, so no local address is passed to TCPSocketCreate.
const char* LocalBind(const DeviceObject* d) { return d->localAddress[0] != '\0' ? d->localAddress : nullptr; }

// Closes a per-operation connection unless it was handed on.
struct OwnedSocket {
  // The destructor closes only a positive descriptor, so a failed create or a Release (-1) leaves
  // nothing to close.
  int fd;
  ~OwnedSocket() {
    if (fd > 0) SocketClose(fd);
  }
  int Release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

}  // namespace

bool SearchAppend(SearchHandle* list, const void* record, size_t size) {
  // malloc(0) may return null, so at least one byte is asked for; null then always means memory
  // ran out.
  void* copy = std::malloc(size > 0 ? size : 1);
  if (copy == nullptr) {
    SetLastError(kErrAllocMemory);
    return false;
  }
  std::memcpy(copy, record, size);
  // The list did not take the copy, so it is freed here.
  if (!list->Append(copy)) {
    std::free(copy);
    SetLastError(kErrAllocMemory);
    return false;
  }
  return true;
}

SearchReply ParseFixedRecords(const uint8_t* payload, int length, int wireSize, size_t recordSize,
                              void (*decode)(const uint8_t* wire, void* record), SearchHandle* list) {
  // wireSize <= 0 is refused before the modulo. An empty payload passes and adds no records.
  if (wireSize <= 0 || length < 0 || length % wireSize != 0) {
    SetLastError(kErrPacketSize);
    return SearchReply::kBad;
  }
  // One scratch record is reused and cleared before each decode, so fields a decoder leaves unset
  // are 0. A 120-byte payload with 40-byte wire records gives 3 appends.
  std::vector<uint8_t> record(recordSize);
  for (int at = 0; at < length; at += wireSize) {
    std::fill(record.begin(), record.end(), 0);
    decode(payload + at, record.data());
    if (!SearchAppend(list, record.data(), recordSize)) return SearchReply::kBad;
  }
  return SearchReply::kMore;
}

SearchHandle* OpenSearch(DeviceObject* d, const SearchKind& what, const uint8_t* request, int length) {
  // The handle count is checked before any connection is made.
  if (GetHandleCount(d, what.kind) >= what.maxHandles) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  // Never released in a search, so the connection is closed on every return, success included.
  OwnedSocket s{TCPSocketCreate(d->address, d->port, LocalBind(d), d->localPort)};
  if (s.fd < 0) return nullptr;
  if (!DeviceRequest(d, s.fd, what.cls, what.sub, request, length, false)) return nullptr;
  SearchHandle* list = LockedList::Create(&FreeRecord);
  if (list == nullptr) {
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  // Read once, so every reply of this search waits the same time.
  const int ms = sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed);
  uint8_t reply[kCmdPayloadMax];
  for (;;) {
    int n = 0;
    uint8_t continuation = 0;
    if (!SendCommand(d->familyCode, s.fd, 1, kCmdWait, d->user, d->password, what.cls, what.sub, 0, 0, reply, &n,
                     &continuation, ms, true))
      break;  // the records so far stand
    const SearchReply r = what.parse(d, reply, n, list, what.context);
    // A refused reply discards every record gathered so far.
    if (r == SearchReply::kBad) {
      LockedList::Destroy(list, true);
      return nullptr;
    }
    // kEnd, a non-zero continuation byte or 65536 held records ends the loop. With 40-record
    // replies, the 1639th reply brings the count to 65560 and stops it.
    if (r == SearchReply::kEnd || continuation != 0 || list->Count() >= kSearchRecordMax) break;
  }
  // The list becomes a handle of the device only after the last reply.
  if (!AddHandle(d, what.kind, list)) {
    LockedList::Destroy(list, true);
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return list;
}

int SearchNext(DeviceObject* d, int kind, SearchHandle* h, void* out, size_t size) {
  if (!IsHandleValid(d, kind, h)) return 0;
  if (out == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // Holding the list's lock across Next and the copy keeps one cursor step and its record together
  // against another caller on the same handle.
  std::lock_guard<LockedList> g(*h);
  const void* record = h->Next();
  if (record == nullptr) return 0;
  std::memcpy(out, record, size);
  return 1;
}

int SearchClose(DeviceObject* d, int kind, SearchHandle* h) {
  if (!IsHandleValid(d, kind, h)) return 0;
  // The list is destroyed whether or not RemoveHandle succeeded; its result is passed on.
  const int removed = RemoveHandle(d, kind, h);
  LockedList::Destroy(h, true);
  return removed;
}

int SendBatch(DeviceObject* d, uint8_t cls, uint8_t sub, const void* records, int count, size_t recordSize,
              int wireSize, void (*encode)(const void* record, uint8_t* wire)) {
  // Besides the count and records, rejects a wire size whose ten records would overflow the
  // payload. A count of 25 is sent as 10, 10 and 5.
  if (count < 0 || (count > 0 && records == nullptr) || wireSize * kBatchRecords > kCmdPayloadMax) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  const auto* in = static_cast<const uint8_t*>(records);
  uint8_t payload[kCmdPayloadMax];
  for (int done = 0; done < count;) {
    const int n = count - done < kBatchRecords ? count - done : kBatchRecords;
    // Cleared for each command, so bytes an encoder skips are 0 rather than left over from the
    // batch before.
    std::memset(payload, 0, sizeof payload);
    for (int i = 0; i < n; ++i) encode(in + static_cast<size_t>(done + i) * recordSize, payload + i * wireSize);
    // Stops at the first refused command; commands already accepted are not undone.
    if (!DeviceRequest(d, d->commandSocket, cls, sub, payload, n * wireSize, true)) return 0;
    done += n;
  }
  return 1;
}

StreamHandle* OpenDownload(DeviceObject* d, const DownloadKind& what, const uint8_t* wire, int wireLength,
                           const void* clientInfo, int infoLength, int dataType, RealDataCallBack callback,
                           void* user) {
  if (GetHandleCount(d, what.kind) >= kDownloadMax) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  OwnedSocket s{TCPSocketCreate(d->address, d->port, LocalBind(d), d->localPort)};
  if (s.fd < 0) return nullptr;
  const bool dev61 = IsDev61(d);
  uint8_t payload[kCmdPayloadMax];
  int length = 0;
  // Dev62 and Dev81 requests start with the connection's own descriptor, little-endian.
  if (!dev61) {
    WriteLe32(payload, static_cast<uint32_t>(s.fd));
    length = 4;
  }
  std::memcpy(payload + length, wire, static_cast<size_t>(wireLength));
  length += wireLength;
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!DeviceRequest(d, s.fd, what.cls, what.startSub, payload, length, true, reply, &n)) return nullptr;
  int id = 0;
  // Only Dev61 answers with an id, which must be exactly 4 bytes.
  if (dev61) {
    if (n != 4) {
      SetLastError(kErrPacketSize);
      return nullptr;
    }
    id = static_cast<int>(ReadLe32(reply));
  }
  // Kept, because Release sets s.fd to -1 while the stop request below may still need the
  // descriptor.
  const int fd = s.fd;
  StreamHandle* h = StreamHandleCreate(d, d->familyCode, fd, static_cast<const uint8_t*>(clientInfo), infoLength, 0,
                                       dataType, callback, user, id, nullptr);
  if (h != nullptr) {
    // Released before AddHandle, so the OwnedSocket never closes a descriptor the handle holds.
    s.Release();  // the handle owns the connection now
    if (AddHandle(d, what.kind, h)) return h;
    StreamHandleDestroy(h);
  }
  // Reached when the handle could not be made or registered. The device is told to stop using the
  // id or the descriptor, the stop's result is ignored, and 2014 is set last so it is the error
  // reported.
  uint8_t stop[4];
  WriteLe32(stop, dev61 ? static_cast<uint32_t>(id) : static_cast<uint32_t>(fd));
  DeviceRequest(d, d->commandSocket, what.cls, what.stopSub, stop, 4, true);
  SetLastError(kErrAllocMemory);
  return nullptr;
}

int CloseDownload(DeviceObject* d, const DownloadKind& what, StreamHandle* h, int sendStop) {
  if (!IsHandleValid(d, what.kind, h)) return 0;
  if (sendStop) {
    uint8_t stop[4];
    WriteLe32(stop, static_cast<uint32_t>(IsDev61(d) ? StreamHandleStreamId(h) : StreamHandleSocket(h)));
    if (!DeviceRequest(d, d->commandSocket, what.cls, what.stopSub, stop, 4, true))
      SdkLog(kLogError, what.stopFailFormat, GetLastError());
  }
  // The handle is removed and destroyed even when the stop request failed.
  RemoveHandle(d, what.kind, h);
  StreamHandleDestroy(h);
  return 1;
}

bool IsStoredMediaKind(int kind) {
  return kind == kHandleShotStream || kind == kHandleRecordSearch || kind == kHandleRecordDownload ||
         kind == kHandlePictureSearch || kind == kHandlePictureDownload;
}

void StopStoredMediaHandles(DeviceObject* d, int kind, int sendStop) {
  LockedList* list = d->handleLists[static_cast<size_t>(kind)];
  if (list == nullptr) return;
  // Each handle is passed to its kind's stop function; a kind outside the five ends the walk at
  // once.
  for (void* h : list->Snapshot()) {
    switch (kind) {
      case kHandleShotStream: StopShotStream(d, static_cast<StreamHandle*>(h)); break;
      case kHandleRecordSearch: FindRecordClose(d, static_cast<SearchHandle*>(h)); break;
      case kHandleRecordDownload: StopRecDownload(d, static_cast<StreamHandle*>(h), sendStop); break;
      case kHandlePictureSearch: FindPictureClose(d, static_cast<SearchHandle*>(h)); break;
      case kHandlePictureDownload: StopPicDownload(d, static_cast<StreamHandle*>(h), sendStop); break;
      default: return;
    }
  }
}

}  // namespace devnet
