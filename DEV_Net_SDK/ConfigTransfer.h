#pragma once
#include <atomic>
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"

namespace devnet {

// The largest configuration file read for an import or written by an export (the device sets
// the size of an export file, so it is bounded here).
struct ConfigTuning {
  std::atomic<uint64_t> maxConfigBytes{64u << 20};
};
ConfigTuning& configTuning();

DEVNET_OP_SIGNATURE(kOpExportConfig, int (*)(DeviceObject*, uint8_t* buffer, uint32_t capacity, uint32_t* length));
DEVNET_OP_SIGNATURE(kOpImportConfig, int (*)(DeviceObject*, const uint8_t* bytes, uint32_t size));
DEVNET_OP_SIGNATURE(kOpExportConfigFile, int (*)(DeviceObject*, const char* path));
DEVNET_OP_SIGNATURE(kOpImportConfigFile, int (*)(DeviceObject*, const char* path));

// Slots 79 to 82: the device's whole configuration as one opaque blob (Dev61 12/15 and 12/13,
// Dev62/Dev81 7/27 and 7/29), each transfer on a connection of its own, closed before return.
//
// ExportConfig: 1 with the blob in buffer and its length in *length; 0 with 2004 (Dev61: the
// announced total exceeds the capacity; *length holds the total), 2005 (a reply of the wrong
// size, data beyond the capacity or the announced total, or an empty reply that does not end the
// transfer) or the failed exchange's error. A transfer that fails part-way returns 0.
int ExportConfig(DeviceObject* device, uint8_t* buffer, uint32_t capacity, uint32_t* length);
// The same transfer on a connection already open to the device (left open).
int ExportConfigOn(DeviceObject* device, int fd, uint8_t* buffer, uint32_t capacity, uint32_t* length);
// size bytes: the size packet, then 1024-byte packets, the last one (0 to 1024 bytes) awaits the
// device's answer.
int ImportConfig(DeviceObject* device, const uint8_t* bytes, uint32_t size);
// As ExportConfig into a file (mode 0600), written under a temporary name and renamed over path
// once the transfer is complete; nothing is left at path when it fails. 2004 when it cannot be
// created or the blob exceeds ConfigTuning::maxConfigBytes, 2005 for a failed write.
int ExportConfigFile(DeviceObject* device, const char* path);
// Reads the file (2004 when it cannot be opened; 2013 when it is not a regular file, larger than
// maxConfigBytes or cannot be read to its end; nothing is sent then) and imports it. An empty file
// imports an empty blob.
int ImportConfigFile(DeviceObject* device, const char* path);

// A new TCP connection to the device (bound as the login was), or -1 with the socket error.
int ConnectToDevice(const DeviceObject* device);

}  // namespace devnet
