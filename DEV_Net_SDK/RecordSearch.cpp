/*
 * Handles recording searches, status queries, batch commands and downloads for two device layouts,
 * translating the caller's DownloadRequest to and from the 29-byte Dev61 or 34-byte Dev62/Dev81
 * wire form. FindRecord builds a family-specific search payload and opens a search handle whose
 * replies ParseRecords splits into records; FindNextRecord and FindRecordClose then work on that
 * handle. The batch commands and StartRecDownload reuse the same encoders, and a download is
 * stopped through the same DownloadKind it was opened with. Dev61 uses class 8 and converts dates
 * to UTC with the device's zone, while the others use class 5 and send dates as given.
 */
#include "DEV_Net_SDK/RecordSearch.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

uint8_t Cls(const DeviceObject* d) { return IsDev61(d) ? 8 : 5; }
// A type above 2 becomes 0 both on the wire and when decoded, so a type of 7 travels as 0.
uint8_t WireType(uint32_t type) { return type <= 2 ? static_cast<uint8_t>(type) : 0; }

// These adapters let the typed codecs serve as the void-pointer callbacks that ParseFixedRecords
// and SendBatch take.
void Decode61(const uint8_t* wire, void* out) { *static_cast<DownloadRequest*>(out) = DecodeRecordDev61(wire); }
void Decode62(const uint8_t* wire, void* out) { *static_cast<DownloadRequest*>(out) = DecodeRecordDev62(wire); }
void Encode61(const void* r, uint8_t* wire) { EncodeRecordDev61(*static_cast<const DownloadRequest*>(r), wire); }
void Encode62(const void* r, uint8_t* wire) { EncodeRecordDev62(*static_cast<const DownloadRequest*>(r), wire); }

SearchReply ParseRecords(DeviceObject* d, const uint8_t* payload, int length, SearchHandle* list, void*) {
  if (IsDev61(d))
    return ParseFixedRecords(payload, length, kRecordWireDev61, sizeof(DownloadRequest), &Decode61, list);
  return ParseFixedRecords(payload, length, kRecordWireDev62, sizeof(DownloadRequest), &Decode62, list);
}

int Batch(DeviceObject* d, uint8_t sub61, uint8_t sub62, int count, const DownloadRequest* records) {
  const bool dev61 = IsDev61(d);
  // The sub-command depends on the family: RecordBatchC, for example, sends 17 to a Dev61 device
  // and 13 to the others.
  return SendBatch(d, Cls(d), dev61 ? sub61 : sub62, records, count, sizeof(DownloadRequest),
                   dev61 ? kRecordWireDev61 : kRecordWireDev62, dev61 ? &Encode61 : &Encode62);
}

DownloadKind RecordDownloadKind(const DeviceObject* d) {
  // The class follows the family, so Dev61 downloads use class 8 and the others class 5.
  return DownloadKind{kHandleRecordDownload, Cls(d), 19, 21, "StopRecDownload fail, %d\n"};
}

}  // namespace

// Dev61 layout, 29 bytes: the type as u32 at 0, the flag at 4, then first, second and third as u64
// at 5, 13 and 21; the channel is not sent.
void EncodeRecordDev61(const DownloadRequest& r, uint8_t* w) {
  WriteLe32(w, WireType(r.type));
  w[4] = r.flag;
  WriteLe64(w + 5, r.first);
  WriteLe64(w + 13, r.second);
  WriteLe64(w + 21, r.third);
}

// Dev62/Dev81 layout, 34 bytes: the channel at 0, four zero bytes, first and second at 5 and 13,
// the type at 21, the flag at 25 and third at 26.
void EncodeRecordDev62(const DownloadRequest& r, uint8_t* w) {
  w[0] = r.channel;
  WriteLe32(w + 1, 0);
  WriteLe64(w + 5, r.first);
  WriteLe64(w + 13, r.second);
  WriteLe32(w + 21, WireType(r.type));
  w[25] = r.flag;
  WriteLe64(w + 26, r.third);
}

DownloadRequest DecodeRecordDev61(const uint8_t* w) {
  // Value-initialised, so channel reads back as 0, because this layout carries no channel.
  DownloadRequest r{};
  r.type = WireType(ReadLe32(w));
  r.flag = w[4];
  r.first = ReadLe64(w + 5);
  r.second = ReadLe64(w + 13);
  r.third = ReadLe64(w + 21);
  return r;
}

DownloadRequest DecodeRecordDev62(const uint8_t* w) {
  DownloadRequest r{};
  r.channel = w[0];
  // Bytes 1 to 4 are skipped, matching the zeros the encoder writes there.
  r.first = ReadLe64(w + 5);
  r.second = ReadLe64(w + 13);
  r.type = WireType(ReadLe32(w + 21));
  r.flag = w[25];
  r.third = ReadLe64(w + 26);
  return r;
}

// The payload buffer must hold 50 bytes; FindRecord passes 64.
int BuildFindPayload(const DeviceObject* d, const RecordFindRequest& q, uint8_t* p) {
  if (IsDev61(d)) {
    std::memset(p, 0, 21);
    p[0] = q.channel;
    // Only the low 2 bits are sent, so a type of 6 travels as 2.
    WriteLe32(p + 1, q.type & 3);
    WriteLe64(p + 5, LocalTimeToUtc(d->timeZoneIndex, &q.start));
    WriteLe64(p + 13, LocalTimeToUtc(d->timeZoneIndex, &q.end));
    return 21;
  }
  // More selectors would overwrite the type and the dates.
  if (q.selectorCount > kSelectorMax) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // The 50 bytes hold the count at 0, the selectors from 1, the type at 21, the channel at 25,
  // start at 26 and end at 38.
  std::memset(p, 0, 50);
  p[0] = q.selectorCount;
  std::memcpy(p + 1, q.selectors, q.selectorCount);
  WriteLe32(p + 21, q.type & 3);
  p[25] = q.channel;
  WriteDateTime(p + 26, q.start);
  WriteDateTime(p + 38, q.end);
  return 50;
}

int GetRecordStatus(DeviceObject* d, int32_t kind, RecordStatus* out) {
  if (out == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  uint8_t p[4];
  // A kind outside 0 to 2 is sent as 0.
  WriteLe32(p, static_cast<uint32_t>(kind >= 0 && kind <= 2 ? kind : 0));
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!DeviceRequest(d, d->commandSocket, 8, 7, p, 4, true, reply, &n)) return 0;
  // On a reply of any other length, out is left as it was.
  if (n != 14) {
    SetLastError(kErrPacketSize);
    return 0;
  }
  out->valid = 1;
  std::memcpy(out->bytes, reply, 2);
  std::memcpy(out->bytes + 2, reply + 4, 4);
  std::memcpy(out->bytes + 6, reply + 8, 2);
  std::memcpy(out->bytes + 8, reply + 10, 4);
  return 1;
}

int QueryRecord(DeviceObject* d, int, uint32_t type, const SdkDateTime* start, const SdkDateTime* end) {
  if (start == nullptr || end == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  // This is the same 21-byte layout as the Dev61 search payload with channel byte 0; class 8 is
  // used whatever the family.
  uint8_t p[21] = {};
  WriteLe32(p + 1, type & 3);
  WriteLe64(p + 5, LocalTimeToUtc(d->timeZoneIndex, start));
  WriteLe64(p + 13, LocalTimeToUtc(d->timeZoneIndex, end));
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!DeviceRequest(d, d->commandSocket, 8, 9, p, 21, true, reply, &n)) return 0;
  if (n != 4) {
    SetLastError(kErrPacketSize);
    return 0;
  }
  // A zero answer returns 0 without setting the last error, so the return value alone does not
  // tell it apart from a failed request.
  return ReadLe32(reply) != 0 ? 1 : 0;
}

SearchHandle* FindRecord(DeviceObject* d, const RecordFindRequest* request) {
  if (request == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  uint8_t p[64];
  const int n = BuildFindPayload(d, *request, p);
  if (n == 0) return nullptr;
  // Searches with sub-command 11 under the family's class, with ParseRecords splitting each reply
  // into records.
  const SearchKind search{kHandleRecordSearch, 1, Cls(d), 11, &ParseRecords, nullptr};
  return OpenSearch(d, search, p, n);
}

int FindNextRecord(DeviceObject* d, SearchHandle* h, DownloadRequest* out) {
  return SearchNext(d, kHandleRecordSearch, h, out, sizeof *out);
}

int FindRecordClose(DeviceObject* d, SearchHandle* h) { return SearchClose(d, kHandleRecordSearch, h); }

int RecordBatchA(DeviceObject* d, int count, const DownloadRequest* records) { return Batch(d, 13, 15, count, records); }
int RecordBatchB(DeviceObject* d, int count, const DownloadRequest* records) { return Batch(d, 15, 17, count, records); }
int RecordBatchC(DeviceObject* d, int count, const DownloadRequest* records) { return Batch(d, 17, 13, count, records); }

StreamHandle* StartRecDownload(DeviceObject* d, DownloadRequest* request, int dataType, RealDataCallBack callback,
                               void* user) {
  if (request == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  uint8_t wire[kRecordWireDev62];
  const bool dev61 = IsDev61(d);
  if (dev61)
    EncodeRecordDev61(*request, wire);
  else
    EncodeRecordDev62(*request, wire);
  // Passes the encoded bytes with the family's wire length, and also the caller's request with its
  // size.
  return OpenDownload(d, RecordDownloadKind(d), wire, dev61 ? kRecordWireDev61 : kRecordWireDev62, request,
                      sizeof *request, dataType, callback, user);
}

int StopRecDownload(DeviceObject* d, StreamHandle* h, int sendStop) {
  return CloseDownload(d, RecordDownloadKind(d), h, sendStop);
}

}  // namespace devnet
