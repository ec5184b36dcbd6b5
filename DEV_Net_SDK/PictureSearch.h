#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SearchHandle.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {

// One picture on the device's storage: filled by FindNextPicture, taken by StartPicDownload and
// the batch commands. The four values travel between device and caller as they are.
struct PictureInfo {
  uint8_t channel;
  uint8_t type;  // 0, 1 or 2 (others travel as 0)
  uint8_t flag;
  uint64_t first;
  uint64_t second;
  uint64_t third;
  uint64_t fourth;
};
static_assert(sizeof(PictureInfo) == 40, "PictureInfo is 40 bytes");

constexpr int kPictureWireDev61 = 37;
constexpr int kPictureWireDev62 = 42;

void EncodePictureDev61(const PictureInfo& p, uint8_t* wire);
void EncodePictureDev62(const PictureInfo& p, uint8_t* wire);
PictureInfo DecodePictureDev61(const uint8_t* wire);
PictureInfo DecodePictureDev62(const uint8_t* wire);

DEVNET_OP_SIGNATURE(kOpFindPicture, SearchHandle* (*)(DeviceObject*, const RecordFindRequest* request));
DEVNET_OP_SIGNATURE(kOpFindNextPicture, int (*)(DeviceObject*, SearchHandle* handle, PictureInfo* out));
DEVNET_OP_SIGNATURE(kOpFindPictureClose, int (*)(DeviceObject*, SearchHandle* handle));
DEVNET_OP_SIGNATURE(kOpPictureBatchA, int (*)(DeviceObject*, int count, const PictureInfo* pictures));
DEVNET_OP_SIGNATURE(kOpPictureBatchB, int (*)(DeviceObject*, int count, const PictureInfo* pictures));
DEVNET_OP_SIGNATURE(kOpPictureBatchC, int (*)(DeviceObject*, int count, const PictureInfo* pictures));
DEVNET_OP_SIGNATURE(kOpStartPicDownload, StreamHandle* (*)(DeviceObject*, PictureInfo* picture,
                                                           RealDataCallBack callback, void* user));
DEVNET_OP_SIGNATURE(kOpStopPicDownload, int (*)(DeviceObject*, StreamHandle* handle, int sendStop));

// Slots 49 to 56. Dev61 uses class 9, Dev62/Dev81 class 5; slots 52 and 53 are Dev61 only.
SearchHandle* FindPicture(DeviceObject* d, const RecordFindRequest* request);
int FindNextPicture(DeviceObject* d, SearchHandle* handle, PictureInfo* out);
int FindPictureClose(DeviceObject* d, SearchHandle* handle);
int PictureBatchA(DeviceObject* d, int count, const PictureInfo* pictures);
int PictureBatchB(DeviceObject* d, int count, const PictureInfo* pictures);
int PictureBatchC(DeviceObject* d, int count, const PictureInfo* pictures);
// Always delivers raw frames (data type 0).
StreamHandle* StartPicDownload(DeviceObject* d, PictureInfo* picture, RealDataCallBack callback, void* user);
int StopPicDownload(DeviceObject* d, StreamHandle* handle, int sendStop);

}  // namespace devnet
