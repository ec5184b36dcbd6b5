/*
 * Builds log search requests for the device families and parses their replies into LogRecord
 * entries kept on a search handle. FindLog encodes the time range per family and opens a search
 * whose replies go through ParseReply, which picks the Dev61 or the Dev62 layout; FindNextLog and
 * FindLogClose use the shared search calls.
 */
#include "DEV_Net_SDK/LogSearch.h"

#include <cstdio>
#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

constexpr int kMaxLogSearches = 2;
constexpr int kDev62LogMin = 87;  // a record is read only while this much remains

// A text field of the wire into a 32-byte field: at most 31 bytes, up to the first NUL.
void CopyText(char* field, const uint8_t* wire, size_t wireBytes) {
  // The copy stops at the first NUL within min(wireBytes, 31) bytes, so the field, which must hold
  // 32 bytes, ends with a NUL at index n of at most 31.
  const size_t n = strnlen(reinterpret_cast<const char*>(wire), wireBytes < 31 ? wireBytes : 31);
  std::memcpy(field, wire, n);
  field[n] = '\0';
}

SearchReply ParseReply(DeviceObject* d, const uint8_t* payload, int length, SearchHandle* list, void*) {
  return IsDev61(d) ? ParseDev61LogReply(d->timeZoneIndex, payload, length, list)
                    : ParseDev62LogReply(payload, length, list);
}

}  // namespace

SearchReply ParseDev61LogReply(int zone, const uint8_t* payload, int length, SearchHandle* list) {
  if (length < 0 || length % kDev61LogWire != 0) {
    SetLastError(kErrPacketSize);
    return SearchReply::kBad;
  }
  // A length of 0 passes the check and appends nothing. Example: 168 bytes are two records, while
  // 100 bytes are refused before any record is appended.
  for (int at = 0; at < length; at += kDev61LogWire) {
    const uint8_t* w = payload + at;
    LogRecord r{};
    r.type = w[0];
    // Each record: type at 0, a 64-bit UTC time at 4 converted into the device's zone, text1 at
    // 12, the address at 44, the detail text at 52.
    UtcToLocalTime(zone, ReadLe64(w + 4), &r.date);
    CopyText(r.text1, w + 12, 31);
    // The address bytes in wire order, as an address in network order reads.
    std::snprintf(r.text2, sizeof r.text2, "%d.%d.%d.%d", w[44], w[45], w[46], w[47]);
    CopyText(reinterpret_cast<char*>(r.detail), w + 52, 31);
    if (!SearchAppend(list, &r, sizeof r)) return SearchReply::kBad;
  }
  return SearchReply::kMore;
}

SearchReply ParseDev62LogReply(const uint8_t* payload, int length, SearchHandle* list) {
  if (length <= 0) return SearchReply::kEnd;
  int at = 0;
  // Example: in a 200-byte reply whose first detail length n at offset 81 is 30, that record takes
  // bytes 0 to 114; the 85 left are fewer than 87, so parsing stops and kMore is returned.
  while (length - at >= kDev62LogMin) {
    const uint8_t* w = payload + at;
    const uint32_t n = ReadLe32(w + 81);
    // A detail longer than what is left would read past the reply: its records end here.
    if (n > static_cast<uint32_t>(length - at - kDev62LogHead)) break;
    LogRecord r{};
    r.date = ReadDateTime(w);
    const uint32_t type = ReadLe32(w + 12);
    r.type = static_cast<uint8_t>(type <= 3 ? type : 0);
    r.subType = w[16];
    CopyText(r.text1, w + 17, 32);
    CopyText(r.text2, w + 49, 32);
    // At most 255 detail bytes are copied into the zeroed field, so its last byte stays 0 for
    // longer details; types above 3 were stored as 0.
    std::memcpy(r.detail, w + kDev62LogHead, n < 256 ? n : 255);
    if (!SearchAppend(list, &r, sizeof r)) return SearchReply::kBad;
    at += kDev62LogHead + static_cast<int>(n);
  }
  return SearchReply::kMore;
}

SearchHandle* FindLog(DeviceObject* d, const LogFindRequest* request) {
  if (request == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  const bool dev61 = IsDev61(d);
  uint8_t p[28] = {};
  int length;
  // Dev61 sends 20 bytes: the type, then start and end as 64-bit UTC taken from local time in the
  // device's zone. Other families send 28 bytes with types above 3 sent as 0.
  if (dev61) {
    WriteLe32(p, request->type);
    WriteLe64(p + 4, LocalTimeToUtc(d->timeZoneIndex, &request->start));
    WriteLe64(p + 12, LocalTimeToUtc(d->timeZoneIndex, &request->end));
    length = 20;
  } else {
    WriteLe32(p, request->type <= 3 ? request->type : 0);
    WriteDateTime(p + 4, request->start);
    WriteDateTime(p + 16, request->end);
    length = 28;
  }
  const SearchKind search{kHandleLogSearch, kMaxLogSearches, static_cast<uint8_t>(dev61 ? 13 : 8), 1, &ParseReply,
                        nullptr};
  return OpenSearch(d, search, p, length);
}

int FindNextLog(DeviceObject* d, SearchHandle* h, LogRecord* out) {
  return SearchNext(d, kHandleLogSearch, h, out, sizeof(LogRecord));
}

int FindLogClose(DeviceObject* d, SearchHandle* h) { return SearchClose(d, kHandleLogSearch, h); }

int LogBatch(DeviceObject* d, uint32_t count, const SdkDateTime* dates) {
  // count 0 sends an empty payload and allows null dates; the stack buffer is sized for the
  // largest batch.
  if (count > kLogBatchMax || (count > 0 && dates == nullptr)) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t p[kLogBatchMax * kSdkDateTimeSize];
  for (uint32_t i = 0; i < count; ++i) WriteDateTime(p + i * kSdkDateTimeSize, dates[i]);
  // The batch uses the same values 8 and 3 for every family.
  return DeviceRequest(d, d->commandSocket, 8, 3, p, static_cast<int>(count) * kSdkDateTimeSize, true);
}

int LogCmd(DeviceObject* d) {
  return DeviceRequest(d, d->commandSocket, IsDev61(d) ? 13 : 8, IsDev61(d) ? 3 : 5, nullptr, 0, true);
}

void LogSearchCloseAll(DeviceObject* d) {
  LockedList* list = d->handleLists[kHandleLogSearch];
  if (list == nullptr) return;
  // The handle list stays locked while a snapshot of it is closed handle by handle, so closing
  // does not disturb the traversal.
  std::lock_guard<LockedList> g(*list);
  for (SearchHandle* h : list->SnapshotAs<SearchHandle>()) FindLogClose(d, h);
}

}  // namespace devnet
