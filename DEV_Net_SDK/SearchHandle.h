#pragma once
#include <cstddef>
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/LockedList.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {

// The machinery shared by the device-side searches (recordings, pictures, logs), their batch
// commands and their downloads.
//
// A search handle holds the results of one finished search: a LockedList of heap copies of
// fixed-size records (freed with the list), whose cursor serves the find-next operation. It
// holds no connection; it lives in the device's handle list of its kind until closed.
using SearchHandle = LockedList;

// A search stops at the first reply that brings its results to this count or more, so a device
// that keeps announcing more replies cannot hold the caller (and the device list) forever.
constexpr int kSearchRecordMax = 65536;

// What a reply parser made of one reply's payload.
enum class SearchReply {
  kMore,  // records taken; the continuation byte decides
  kEnd,   // records taken (if any); the search ends here
  kBad,   // refused (last error set): the search fails
};

// Appends the records of one reply to the list (with SearchAppend).
using SearchReplyParser = SearchReply (*)(DeviceObject* d, const uint8_t* payload, int length, SearchHandle* list,
                                          void* context);

struct SearchKind {
  int kind;        // handle kind of these searches
  int maxHandles;  // searches of the kind open at once on one device
  uint8_t cls;     // request class and sub-command; replies come as sub + 1
  uint8_t sub;
  SearchReplyParser parse;
  void* context;
};

// Runs a search: a new connection to the device, the request sent (continuation 0), then
// replies received (each waiting replyTimeoutMs) until one carries a non-zero continuation byte,
// a receive fails (the records so far are kept, its last error stays) or kSearchRecordMax
// records are held. The connection is closed before returning. Null with the last error when
// the kind's handles are at their maximum (2019), the connection or request fails, or a reply
// is refused.
SearchHandle* OpenSearch(DeviceObject* d, const SearchKind& what, const uint8_t* request, int length);
// A heap copy of a record appended to the list; false with 2014 when memory runs out.
bool SearchAppend(SearchHandle* list, const void* record, size_t size);
// The replies of fixed-size wire records: a payload that is not a whole number of records is
// refused with 2005; each record is decoded into a cleared record of recordSize bytes.
SearchReply ParseFixedRecords(const uint8_t* payload, int length, int wireSize, size_t recordSize,
                              void (*decode)(const uint8_t* wire, void* record), SearchHandle* list);
// Copies the record under the cursor (size bytes) to out and advances; 0 at the end (no error)
// and 0 with 2003 for a handle that is not in the device's list of the kind.
int SearchNext(DeviceObject* d, int kind, SearchHandle* h, void* out, size_t size);
// Frees the records and the list once it is removed from the device's list of the kind; 1, or
// 0 with 2003.
int SearchClose(DeviceObject* d, int kind, SearchHandle* h);

// Batch commands: count records encoded into wire records of wireSize bytes, sent on the command
// connection in commands of 10 (send and wait each), then one with the rest. 1 when every command
// was accepted (a count of 0 sends nothing); 0 at the first refusal (the earlier ones stay sent);
// 2004 for a negative count or missing records.
int SendBatch(DeviceObject* d, uint8_t cls, uint8_t sub, const void* records, int count, size_t recordSize,
              int wireSize, void (*encode)(const void* record, uint8_t* wire));

// Downloads of stored recordings and pictures: stream handles in a list of their kind.
struct DownloadKind {
  int kind;  // handle kind of these downloads
  uint8_t cls;
  uint8_t startSub;
  uint8_t stopSub;
  const char* stopFailFormat;  // logged when the stop request fails, with the last error
};
constexpr int kDownloadMax = 3;

// Opens a download: a new connection, the start request (Dev61: the wire record, answered with a
// 4-byte download id; Dev62/Dev81: the connection's own descriptor then the wire record, no
// reply payload, id 0), then a TCP stream handle with the client information on it. Null with
// the last error: 2019 with kDownloadMax downloads open, 2005 for a wrong id reply, 2014 when
// the handle cannot be made (the device is then told to stop).
StreamHandle* OpenDownload(DeviceObject* d, const DownloadKind& what, const uint8_t* wire, int wireLength,
                           const void* clientInfo, int infoLength, int dataType, RealDataCallBack callback,
                           void* user);
// With sendStop, tells the device (Dev61 the id, Dev62/Dev81 the descriptor; a failure is only
// logged); then releases the stream handle. 1, or 0 with 2003 for a handle not in the list.
int CloseDownload(DeviceObject* d, const DownloadKind& what, StreamHandle* h, int sendStop);

// Logout and link cuts: the shot stream, recording and picture searches and downloads (kinds 2
// and 5 to 8) of a device are stopped, downloads telling the device when sendStop is set.
bool IsStoredMediaKind(int kind);
void StopStoredMediaHandles(DeviceObject* d, int kind, int sendStop);

}  // namespace devnet
