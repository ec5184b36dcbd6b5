// libFuzzer target: recording and picture search replies of both layouts (Dev61 29 / 37-byte
// records, Dev62/Dev81 34 / 42-byte records), a search's replies gathered into a search handle
// the way the search does it, then walked and closed through the find-next and close operations.
// Input: byte 0 family (bits 0-3), pictures (bit 4); then replies, each [continuation u8]
// [length u16] payload.
#include <cstdint>
#include <cstdlib>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/PictureSearch.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SdkSettings.h"

namespace {

void Record61(const uint8_t* w, void* r) { *static_cast<devnet::DownloadRequest*>(r) = devnet::DecodeRecordDev61(w); }
void Record62(const uint8_t* w, void* r) { *static_cast<devnet::DownloadRequest*>(r) = devnet::DecodeRecordDev62(w); }
void Picture61(const uint8_t* w, void* r) { *static_cast<devnet::PictureInfo*>(r) = devnet::DecodePictureDev61(w); }
void Picture62(const uint8_t* w, void* r) { *static_cast<devnet::PictureInfo*>(r) = devnet::DecodePictureDev62(w); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  devnet::sdkSettings().logToStdout = 0;
  static const int kFamilies[] = {devnet::kFamilyDev61, devnet::kFamilyDev62, devnet::kFamilyDev81};
  const int family = kFamilies[(data[0] & 0x0F) % 3];
  const bool dev61 = family == devnet::kFamilyDev61;
  const bool pictures = (data[0] & 0x10) != 0;
  const int kind = pictures ? devnet::kHandlePictureSearch : devnet::kHandleRecordSearch;
  const int wire = pictures ? (dev61 ? devnet::kPictureWireDev61 : devnet::kPictureWireDev62)
                            : (dev61 ? devnet::kRecordWireDev61 : devnet::kRecordWireDev62);
  const size_t recordSize = pictures ? sizeof(devnet::PictureInfo) : sizeof(devnet::DownloadRequest);
  auto* decode = pictures ? (dev61 ? &Picture61 : &Picture62) : (dev61 ? &Record61 : &Record62);

  devnet::DeviceObject* d = devnet::NewDeviceObject(family);
  devnet::SearchHandle* list = devnet::LockedList::Create(+[](void* p) { std::free(p); });
  if (d == nullptr || list == nullptr) abort();
  size_t at = 1;
  bool refused = false;
  while (at + 3 <= size) {
    const uint8_t continuation = data[at];
    size_t n = static_cast<size_t>(data[at + 1] | data[at + 2] << 8);
    at += 3;
    if (n > size - at) n = size - at;
    if (n > static_cast<size_t>(devnet::kCmdPayloadMax)) n = devnet::kCmdPayloadMax;
    if (devnet::ParseFixedRecords(data + at, static_cast<int>(n), wire, recordSize, decode, list) ==
        devnet::SearchReply::kBad) {
      refused = true;
      break;
    }
    at += n;
    if (continuation != 0 || list->Count() >= devnet::kSearchRecordMax) break;
  }
  if (refused || !devnet::AddHandle(d, kind, list)) {
    devnet::LockedList::Destroy(list, true);
    delete d;
    return 0;
  }
  // Every record read back is one the caller may use as it is.
  if (pictures) {
    devnet::PictureInfo p;
    while (devnet::FindNextPicture(d, list, &p) == 1)
      if (p.type > 2 || (dev61 && p.channel != 0)) abort();
    if (devnet::FindPictureClose(d, list) != 1) abort();
  } else {
    devnet::DownloadRequest r;
    while (devnet::FindNextRecord(d, list, &r) == 1)
      if (r.type > 2 || (dev61 && r.channel != 0)) abort();
    if (devnet::FindRecordClose(d, list) != 1) abort();
  }
  delete d;
  return 0;
}
