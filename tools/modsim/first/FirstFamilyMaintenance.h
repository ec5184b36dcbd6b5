#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/modsim/first/FirstFamilyModule.h"
#include "tools/modsim/first/FirstFamilyWire.h"

namespace modsim {

// The upkeep side of a simulated first-family module, installed as (or chained into) the
// module's request handler: storage state with a storage operation that advances on every state
// query, the firmware upload of both protocols (Dev61 acknowledged blocks, Dev62/Dev81 part
// table) with the device's own progress, configuration export and import, and the two switches.
//
// Threads: none of its own; it answers on the module's connection threads (its state has a lock).
class FirstFamilyMaintenance {
 public:
  struct Options {
    ModuleFamily family = ModuleFamily::Dev62;
    ModuleKey key = DefaultModuleKey();
    uint32_t dev61BlockSize = 4096;  // announced in the reply to the upgrade announcement
    std::vector<uint8_t> exportBlob;  // the configuration the module exports
    size_t exportChunk = 4096;        // bytes per export reply
    int storageStep = 25;             // progress added by each state query while an operation runs
  };

  // What the module saw of the last upload.
  struct UploadRecord {
    uint32_t announcedWord = 0;           // Dev61
    uint32_t announcedSize = 0;           // Dev61
    uint8_t announcedFlag = 0;            // Dev62/Dev81
    std::vector<uint8_t> announcedTable;  // Dev62/Dev81: the bytes after the flag
    std::vector<std::vector<uint8_t>> partEntries;
    std::vector<size_t> dataPackets;      // sizes of the data packets, in order
    std::vector<uint8_t> data;            // their bytes
    int acks = 0;                         // Dev61 block acknowledgements / Dev62 part replies sent
    bool finishRequested = false;         // Dev62/Dev81 7/23 seen
    bool stopped = false;                 // stop command seen
  };

  explicit FirstFamilyMaintenance(Options options);

  // The handler for FirstFamilyModule::Options::handler; true when it answered the request.
  bool Handle(int fd, std::mutex& writeLock, const WirePacket& request, const std::atomic<bool>& stop);

  // Storage state replies: flags, the two sizes and the progress (when no operation runs).
  void SetStorageState(int32_t flags, uint64_t firstSize, uint64_t secondSize);
  // Upload: the next n acknowledgements (Dev61) or part replies (Dev62/Dev81) are not sent;
  // each acknowledgement waits delayMs first; the finish reply (7/24) is sent or not.
  void WithholdAcks(int n) { withheldAcks_.store(n); }
  void SetAckDelay(int ms) { ackDelayMs_.store(ms); }
  void SetFinishReply(bool send) { finishReply_.store(send); }
  // The result code of the finish reply (0 accepts the image).
  void SetFinishResult(uint32_t result) { finishResult_.store(result); }
  // The percentage answered to the device-progress request; -1: data received / size.
  void SetDevicePercent(int percent) { devicePercent_.store(percent); }

  UploadRecord Upload() const;
  bool WaitForDataPackets(size_t count, int timeoutMs) const;
  bool WaitForAcks(int count, int timeoutMs) const;
  // The last complete import, and the number of imports completed.
  std::vector<uint8_t> Imported() const;
  int ImportsCompleted() const;
  int SwitchA() const { return switchA_.load(); }
  int SwitchB() const { return switchB_.load(); }

 private:
  bool Reply(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop,
             const std::vector<uint8_t>& payload, uint8_t continuation = 0, uint32_t result = 0);
  bool Storage(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop);
  bool Dev61Upkeep(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop);
  bool Dev62Upkeep(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop);
  bool Switch(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop);
  bool Ack(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop);
  void ImportPacket(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop);
  void ExportDev62(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop);
  std::vector<uint8_t> Percent() const;
  uint8_t Tag() const;

  Options options_;
  std::atomic<int> withheldAcks_{0};
  std::atomic<int> ackDelayMs_{0};
  std::atomic<bool> finishReply_{true};
  std::atomic<uint32_t> finishResult_{0};
  std::atomic<int> devicePercent_{-1};
  std::atomic<int> switchA_{0};
  std::atomic<int> switchB_{0};

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  int32_t storageFlags_ = 0x05;
  uint64_t storageFirst_ = 64ull << 30;
  uint64_t storageSecond_ = 32ull << 30;
  bool storageRunning_ = false;
  int32_t storageProgress_ = 0;
  UploadRecord upload_;
  uint32_t blockBytes_ = 0;
  size_t exportAt_ = 0;
  uint32_t importSize_ = 0;
  bool importing_ = false;
  std::vector<uint8_t> importBuffer_;
  std::vector<uint8_t> imported_;
  int importsCompleted_ = 0;
};

}  // namespace modsim
