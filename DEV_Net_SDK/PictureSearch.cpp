/*
 * Implements the picture operations, slots 49 to 56, for two wire layouts. Dev61 uses 37-byte
 * records under class 9, and Dev62/Dev81 use 42-byte records under class 5. The Encode and Decode
 * functions convert PictureInfo to and from these little-endian records. Small adapters hand them
 * to the generic search, batch and download helpers together with the record sizes and
 * sub-commands. A search opens through FindPicture and continues through FindNextPicture and
 * FindPictureClose under kHandlePictureSearch. A download opens and closes through the same
 * PictureDownloadKind.
 */
#include "DEV_Net_SDK/PictureSearch.h"

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

uint8_t Cls(const DeviceObject* d) { return IsDev61(d) ? 9 : 5; }
// This is applied when encoding and when decoding, so a type outside 0 to 2 (7, for example)
// travels and arrives as 0.
uint8_t WireType(uint32_t type) { return type <= 2 ? static_cast<uint8_t>(type) : 0; }

// The adapters have void* signatures so the generic record helpers can use them. out must point to
// a PictureInfo.
void Decode61(const uint8_t* wire, void* out) { *static_cast<PictureInfo*>(out) = DecodePictureDev61(wire); }
void Decode62(const uint8_t* wire, void* out) { *static_cast<PictureInfo*>(out) = DecodePictureDev62(wire); }
void Encode61(const void* p, uint8_t* wire) { EncodePictureDev61(*static_cast<const PictureInfo*>(p), wire); }
void Encode62(const void* p, uint8_t* wire) { EncodePictureDev62(*static_cast<const PictureInfo*>(p), wire); }

// sizeof(PictureInfo), 40 bytes, is the stride of the decoded entries. The wire stride is 37 or 42
// depending on the family.
SearchReply ParsePictures(DeviceObject* d, const uint8_t* payload, int length, SearchHandle* list, void*) {
  if (IsDev61(d)) return ParseFixedRecords(payload, length, kPictureWireDev61, sizeof(PictureInfo), &Decode61, list);
  return ParseFixedRecords(payload, length, kPictureWireDev62, sizeof(PictureInfo), &Decode62, list);
}

// Each PictureInfo is encoded into the family's wire layout before SendBatch sends the records
// under sub.
int Batch(DeviceObject* d, uint8_t sub, int count, const PictureInfo* pictures) {
  const bool dev61 = IsDev61(d);
  return SendBatch(d, Cls(d), sub, pictures, count, sizeof(PictureInfo), dev61 ? kPictureWireDev61 : kPictureWireDev62,
                   dev61 ? &Encode61 : &Encode62);
}

// This is rebuilt from the device family on each call, so StartPicDownload and StopPicDownload
// always pass matching values.
DownloadKind PictureDownloadKind(const DeviceObject* d) {
  const bool dev61 = IsDev61(d);
  return DownloadKind{kHandlePictureDownload, Cls(d), static_cast<uint8_t>(dev61 ? 11 : 29),
                      static_cast<uint8_t>(dev61 ? 13 : 31), "StopPicDownload fail, %d\n"};
}

}  // namespace

// The layout is type (4 bytes), flag (1) and then the four 8-byte values at offsets 5, 13, 21 and
// 29, which makes 37 bytes. The channel is not sent.
void EncodePictureDev61(const PictureInfo& p, uint8_t* w) {
  WriteLe32(w, WireType(p.type));
  w[4] = p.flag;
  WriteLe64(w + 5, p.first);
  WriteLe64(w + 13, p.second);
  WriteLe64(w + 21, p.third);
  WriteLe64(w + 29, p.fourth);
}

// The layout is channel (1 byte), four zero bytes, first and second at offsets 5 and 13, type at
// 21, flag at 25, and third and fourth at 26 and 34, which makes 42 bytes.
void EncodePictureDev62(const PictureInfo& p, uint8_t* w) {
  w[0] = p.channel;
  WriteLe32(w + 1, 0);
  WriteLe64(w + 5, p.first);
  WriteLe64(w + 13, p.second);
  WriteLe32(w + 21, WireType(p.type));
  w[25] = p.flag;
  WriteLe64(w + 26, p.third);
  WriteLe64(w + 34, p.fourth);
}

// The channel stays 0, because the Dev61 record has no channel field.
PictureInfo DecodePictureDev61(const uint8_t* w) {
  PictureInfo p{};
  p.type = WireType(ReadLe32(w));
  p.flag = w[4];
  p.first = ReadLe64(w + 5);
  p.second = ReadLe64(w + 13);
  p.third = ReadLe64(w + 21);
  p.fourth = ReadLe64(w + 29);
  return p;
}

// Bytes 1 to 4 are read by nothing.
PictureInfo DecodePictureDev62(const uint8_t* w) {
  PictureInfo p{};
  p.channel = w[0];
  p.first = ReadLe64(w + 5);
  p.second = ReadLe64(w + 13);
  p.type = WireType(ReadLe32(w + 21));
  p.flag = w[25];
  p.third = ReadLe64(w + 26);
  p.fourth = ReadLe64(w + 34);
  return p;
}

// A null request sets kErrIllegalParameter. When BuildFindPayload returns 0, null is returned
// without setting any error here.
SearchHandle* FindPicture(DeviceObject* d, const RecordFindRequest* request) {
  if (request == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  uint8_t p[64];
  const int n = BuildFindPayload(d, *request, p);
  if (n == 0) return nullptr;
  // Dev61 opens the search with sub-command 3 and Dev62/Dev81 with 25. ParsePictures turns each
  // reply into entries that FindNextPicture later hands out.
  const SearchKind search{kHandlePictureSearch, 1, Cls(d), static_cast<uint8_t>(IsDev61(d) ? 3 : 25), &ParsePictures,
                        nullptr};
  return OpenSearch(d, search, p, n);
}

int FindNextPicture(DeviceObject* d, SearchHandle* h, PictureInfo* out) {
  return SearchNext(d, kHandlePictureSearch, h, out, sizeof *out);
}

int FindPictureClose(DeviceObject* d, SearchHandle* h) { return SearchClose(d, kHandlePictureSearch, h); }

// A and B exist on Dev61 only (Dev62/Dev81 carry "Not support" stubs).
int PictureBatchA(DeviceObject* d, int count, const PictureInfo* pictures) { return Batch(d, 5, count, pictures); }
// Slot 53 uses sub-command 7 on every family. Its registration is what keeps it to Dev61.
int PictureBatchB(DeviceObject* d, int count, const PictureInfo* pictures) { return Batch(d, 7, count, pictures); }
int PictureBatchC(DeviceObject* d, int count, const PictureInfo* pictures) {
  // The sub-command depends on the family: Dev61 uses 9, Dev81 uses 13, and Dev62 uses 27.
  const uint8_t sub = IsDev61(d) ? 9 : d->familyCode == kFamilyDev81 ? 13 : 27;
  return Batch(d, sub, count, pictures);
}

StreamHandle* StartPicDownload(DeviceObject* d, PictureInfo* picture, RealDataCallBack callback, void* user) {
  if (picture == nullptr) {
    SetLastError(kErrIllegalParameter);
    return nullptr;
  }
  // The buffer is sized for the larger Dev62 layout, so either encoding fits. Only the first 37
  // bytes count for Dev61.
  uint8_t wire[kPictureWireDev62];
  const bool dev61 = IsDev61(d);
  if (dev61)
    EncodePictureDev61(*picture, wire);
  else
    EncodePictureDev62(*picture, wire);
  // The unencoded PictureInfo is passed with its size alongside the wire record. The 0 argument is
  // the data type, so the download always delivers raw frames.
  return OpenDownload(d, PictureDownloadKind(d), wire, dev61 ? kPictureWireDev61 : kPictureWireDev62, picture,
                      sizeof *picture, 0, callback, user);
}

// h is closed with the same kind it was opened with, so the handle list and sub-commands match
// StartPicDownload.
int StopPicDownload(DeviceObject* d, StreamHandle* h, int sendStop) {
  return CloseDownload(d, PictureDownloadKind(d), h, sendStop);
}

}  // namespace devnet
