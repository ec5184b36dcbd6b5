#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "DEV_Net_SDK/DeviceObject.h"
#include "DEV_Net_SDK/OpTable.h"

namespace devnet {

// Waits and limits of the upgrade that the protocol fixes; settings so that tests run in
// milliseconds.
struct UpgradeTuning {
  std::atomic<int> ackTimeoutMs{1000};            // Dev61: each wait for a block acknowledgement
  std::atomic<int> partReplyDeadlineMs{60000};    // Dev62/Dev81: the wait for a part's reply
  std::atomic<int> stopWaitTurnsDev61{300};       // StopUpgrade's 10 ms turns waiting for the worker
  std::atomic<int> stopWaitTurnsDev62{1000};
  std::atomic<uint64_t> maxImageBytes{128u << 20};  // larger images are refused (2013)
};
UpgradeTuning& upgradeTuning();

// One firmware upload (at most one per device; kind-12 list).
//
// Its worker thread (UpgradeThreadBody for Dev61, UpgradePartsThread for Dev62/Dev81) sends the
// image on the upgrade connection and writes progress and state; StopUpgrade clears `running`,
// waits for the worker to clear `workerActive`, and joins it before anything is released. The
// worker never frees the handle; it may close the connection itself (under socketLock).
struct UpgradeHandle {
  std::mutex socketLock;
  int socket = 0;  // the upgrade connection; 0 once closed
  std::vector<uint8_t> image;
  uint32_t imageSize = 0;
  uint32_t blockSize = 0;  // Dev61: from the device's reply to the announcement
  uint32_t partCount = 0;  // Dev62/Dev81: N of the part table
  std::atomic<int> progress{0};
  std::atomic<int> state{0};
  std::atomic<int> running{0};
  std::thread thread;
  std::atomic<int> workerActive{0};  // cleared by the worker as its last step
  std::atomic<int> finishWaits{0};   // Dev62/Dev81: receives begun for the finish reply (diagnostics)
  DeviceObject* device = nullptr;
  // What the worker's packets carry, copied at the start (the device's own fields may be
  // rewritten by a reconnect meanwhile).
  int family = 0;
  char user[32] = {};
  char password[32] = {};

  ~UpgradeHandle();
};

// The Dev62/Dev81 part table: 16 bytes, u32 N, N entries of 28 bytes (i32 data length at entry
// bytes 4..7), then the parts' data. false when the table or the data it announces does not fit
// the image, a length is negative, or the announcement (21 + 28 N) exceeds a packet.
struct PartImageLayout {
  uint32_t partCount = 0;
  uint32_t headerLength = 0;  // 20 + 28 N
  uint64_t dataLength = 0;    // sum of the part lengths
};
bool CheckPartImage(const uint8_t* image, size_t size, PartImageLayout* out);

DEVNET_OP_SIGNATURE(kOpStartUpgrade, UpgradeHandle* (*)(DeviceObject*, const char* path, int flag));
DEVNET_OP_SIGNATURE(kOpStopUpgrade, int (*)(DeviceObject*, UpgradeHandle* handle, int sendStop));
DEVNET_OP_SIGNATURE(kOpGetUpgradeProgress, int (*)(DeviceObject*, UpgradeHandle* handle, int* progress, int* state));

// Slot 75: reads the image file, announces it on a connection of its own and starts the upload
// worker. flag is sent by Dev62/Dev81 only. Null with 2019 (an upgrade runs), 2013 (file missing,
// unreadable, too short, too large or malformed), 2014, 2005 (Dev61 announcement reply not 4
// bytes, or a block size of 0), 2040 (no worker) or the transaction's error.
UpgradeHandle* StartUpgrade(DeviceObject* device, const char* path, int flag);
// Slot 77: with sendStop the device is told on the command connection (a failure is only
// logged); the worker is stopped and joined, everything released. 1, or 0 with 2003.
int StopUpgrade(DeviceObject* device, UpgradeHandle* handle, int sendStop);
// Slot 78: the handle's progress and state; in state 3 the device's own percentage (state 1 at 100).
int GetUpgradeProgress(DeviceObject* device, UpgradeHandle* handle, int* progress, int* state);

// The workers (run by StartUpgrade's thread).
void UpgradeThreadBody(UpgradeHandle* handle);
void UpgradePartsThread(UpgradeHandle* handle);

}  // namespace devnet
