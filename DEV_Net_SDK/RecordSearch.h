#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"
#include "DEV_Net_SDK/SdkTime.h"
#include "DEV_Net_SDK/SearchHandle.h"
#include "DEV_Net_SDK/StreamHandle.h"

namespace devnet {

// One recording on the device's storage: filled by FindNextRecord, taken by StartRecDownload
// and the batch commands. The three values travel between device and caller as they are.
struct DownloadRequest {
  uint8_t channel;
  uint8_t type;  // 0, 1 or 2 (others travel as 0)
  uint8_t flag;
  uint64_t first;
  uint64_t second;
  uint64_t third;
};
static_assert(sizeof(DownloadRequest) == 32, "DownloadRequest is 32 bytes");

// The request of a recording or picture search (64 bytes).
struct RecordFindRequest {
  uint8_t channel;
  uint8_t selectorCount;  // Dev62/Dev81 only; at most 20
  uint8_t spare[2];
  uint8_t selectors[32];  // the first selectorCount are sent (Dev62/Dev81 only)
  uint32_t type;          // the low 2 bits are sent
  SdkDateTime start;
  SdkDateTime end;
};
static_assert(sizeof(RecordFindRequest) == 64, "RecordFindRequest is 64 bytes");
constexpr int kSelectorMax = 20;

// The result of GetRecordStatus: valid 1, then reply bytes 0..1, 4..7, 8..9 and 10..13.
struct RecordStatus {
  int32_t valid;
  uint8_t bytes[12];
};

// Wire sizes of one recording.
constexpr int kRecordWireDev61 = 29;
constexpr int kRecordWireDev62 = 34;

void EncodeRecordDev61(const DownloadRequest& r, uint8_t* wire);
void EncodeRecordDev62(const DownloadRequest& r, uint8_t* wire);
DownloadRequest DecodeRecordDev61(const uint8_t* wire);
DownloadRequest DecodeRecordDev62(const uint8_t* wire);

// The search request payload of a family (Dev61 21 bytes with UTC microseconds in the device's
// zone; Dev62/Dev81 50 bytes with the dates as given): its length, or 0 with 2004 for a
// selector count above 20.
int BuildFindPayload(const DeviceObject* d, const RecordFindRequest& request, uint8_t* payload);

DEVNET_OP_SIGNATURE(kOpGetRecordStatus, int (*)(DeviceObject*, int32_t kind, RecordStatus* out));
DEVNET_OP_SIGNATURE(kOpQueryRecord, int (*)(DeviceObject*, int unused, uint32_t type, const SdkDateTime* start,
                                            const SdkDateTime* end));
DEVNET_OP_SIGNATURE(kOpFindRecord, SearchHandle* (*)(DeviceObject*, const RecordFindRequest* request));
DEVNET_OP_SIGNATURE(kOpFindNextRecord, int (*)(DeviceObject*, SearchHandle* handle, DownloadRequest* out));
DEVNET_OP_SIGNATURE(kOpFindRecordClose, int (*)(DeviceObject*, SearchHandle* handle));
DEVNET_OP_SIGNATURE(kOpRecordBatchA, int (*)(DeviceObject*, int count, const DownloadRequest* records));
DEVNET_OP_SIGNATURE(kOpRecordBatchB, int (*)(DeviceObject*, int count, const DownloadRequest* records));
DEVNET_OP_SIGNATURE(kOpRecordBatchC, int (*)(DeviceObject*, int count, const DownloadRequest* records));

// Slots 37 to 46. Dev61 uses class 8, Dev62/Dev81 class 5; slots 37 and 38 are Dev61 only.
int GetRecordStatus(DeviceObject* d, int32_t kind, RecordStatus* out);
int QueryRecord(DeviceObject* d, int unused, uint32_t type, const SdkDateTime* start, const SdkDateTime* end);
SearchHandle* FindRecord(DeviceObject* d, const RecordFindRequest* request);
int FindNextRecord(DeviceObject* d, SearchHandle* handle, DownloadRequest* out);
int FindRecordClose(DeviceObject* d, SearchHandle* handle);
int RecordBatchA(DeviceObject* d, int count, const DownloadRequest* records);
int RecordBatchB(DeviceObject* d, int count, const DownloadRequest* records);
int RecordBatchC(DeviceObject* d, int count, const DownloadRequest* records);
StreamHandle* StartRecDownload(DeviceObject* d, DownloadRequest* request, int dataType, RealDataCallBack callback,
                               void* user);
int StopRecDownload(DeviceObject* d, StreamHandle* handle, int sendStop);

}  // namespace devnet
