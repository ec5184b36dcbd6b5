/*
 * Simulates the upkeep requests of a first-family module. Handle picks a sub-handler by class
 * number, and those numbers differ per family. Each sub-handler either answers with sub-command
 * plus one or returns false so another handler can take the request. Storage, upload, import and
 * export state sits behind lock_, and changed_ wakes test threads blocked in WaitForDataPackets or
 * WaitForAcks. Switches and test knobs are atomics read without that lock. Replies are serialized
 * on the connection's writeLock.
 */
#include "tools/modsim/first/FirstFamilyMaintenance.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace modsim {
namespace {

// Dev61 data packets shorter than this end a block early; see case 9 of Dev61Upkeep.
constexpr size_t kDev61Chunk = 1024;

// Reads a little-endian 32-bit value at offset at, so bytes 0x10 0x27 0 0 give 10000. A payload
// too short yields 0, so a truncated announcement records zero sizes rather than reading past the
// end.
uint32_t Le32(const std::vector<uint8_t>& p, size_t at) {
  if (p.size() < at + 4) return 0;
  return static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8 | static_cast<uint32_t>(p[at + 2]) << 16 |
         static_cast<uint32_t>(p[at + 3]) << 24;
}

// Appends the low bytes of v, least significant first: with bytes 4, v=0x1234 appends 34 12 00 00.
// Bits above the requested width are dropped.
void PutLe(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Sleeps in 5 ms steps for ms milliseconds and returns false as soon as stop is seen, so a delayed
// acknowledgement does not outlast the module. True means the full pause elapsed with stop still
// clear.
bool PauseUnless(const std::atomic<bool>& stop, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (stop) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stop;
}

}  // namespace

FirstFamilyMaintenance::FirstFamilyMaintenance(Options options) : options_(std::move(options)) {}

// Every family other than Dev61 and Dev81 uses the Dev62 tag.
uint8_t FirstFamilyMaintenance::Tag() const {
  switch (options_.family) {
    case ModuleFamily::Dev61: return 0x61;
    case ModuleFamily::Dev81: return 0x81;
    default: return 0x62;
  }
}

// Answers request q with sub-command q.sub+1, so sub 5 gets 6; the tag comes from the family, not
// the request. Holding writeLock keeps this frame from interleaving with other writes on the same
// connection. Returns false on a negative fd or a failed write.
bool FirstFamilyMaintenance::Reply(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop,
                                   const std::vector<uint8_t>& payload, uint8_t continuation, uint32_t result) {
  WirePacket a;
  a.tag = Tag();
  a.cls = q.cls;
  a.sub = static_cast<uint8_t>(q.sub + 1);
  a.continuation = continuation;
  a.result = result;
  a.payload = payload;
  std::lock_guard<std::mutex> g(writeLock);
  return fd >= 0 && WritePieces(fd, SealFrame(options_.key, EncodePacket(a)), {}, 0, StopBounds(stop));
}

// Storage is class 11 on Dev61 and 13 otherwise, switches are 14 versus 10, and upload and
// configuration are 12 versus 7. A false return leaves the request to the next handler.
bool FirstFamilyMaintenance::Handle(int fd, std::mutex& writeLock, const WirePacket& q,
                                    const std::atomic<bool>& stop) {
  const bool dev61 = options_.family == ModuleFamily::Dev61;
  if (q.cls == (dev61 ? 11 : 13)) return Storage(fd, writeLock, q, stop);
  if (q.cls == (dev61 ? 14 : 10)) return Switch(fd, writeLock, q, stop);
  if (dev61 && q.cls == 12) return Dev61Upkeep(fd, writeLock, q, stop);
  if (!dev61 && q.cls == 7) return Dev62Upkeep(fd, writeLock, q, stop);
  return false;
}

// The progress field is not set here; it stays under the storage operation's control.
void FirstFamilyMaintenance::SetStorageState(int32_t flags, uint64_t firstSize, uint64_t secondSize) {
  std::lock_guard<std::mutex> g(lock_);
  storageFlags_ = flags;
  storageFirst_ = firstSize;
  storageSecond_ = secondSize;
}

// Sub 1 is the state query, 7 starts an operation, 9 ends it, and 3 and 5 get only an empty reply.
// Any other sub returns false without replying.
bool FirstFamilyMaintenance::Storage(int fd, std::mutex& writeLock, const WirePacket& q,
                                     const std::atomic<bool>& stop) {
  std::vector<uint8_t> payload;
  {
    std::lock_guard<std::mutex> g(lock_);
    switch (q.sub) {
      case 1: {
        int32_t flags = storageFlags_;
        // While an operation runs, each query advances progress by storageStep and reports flags
        // 0x08. With the default step of 25, four queries reach 100 and the fourth ends the
        // operation. The fifth query then reports storageFlags_ with progress left at 100.
        if (storageRunning_) {
          storageProgress_ = std::min(100, storageProgress_ + options_.storageStep);
          flags = 0x08;  // operation running: the progress field counts
          if (storageProgress_ >= 100) storageRunning_ = false;
        }
        // The state payload is 24 little-endian bytes: 4 of flags, two 8-byte sizes, and 4 of
        // progress.
        PutLe(payload, static_cast<uint32_t>(flags), 4);
        PutLe(payload, storageFirst_, 8);
        PutLe(payload, storageSecond_, 8);
        PutLe(payload, static_cast<uint32_t>(storageProgress_), 4);
        break;
      }
      case 7:
        storageRunning_ = true;
        storageProgress_ = 0;
        break;
      case 9:
        storageRunning_ = false;
        break;
      case 3:
      case 5:
        break;
      default:
        return false;
    }
  }
  // The reply is written after lock_ is released, so a slow write does not block state readers or
  // other requests.
  Reply(fd, writeLock, q, stop, payload);
  return true;
}

// Only a nonzero first payload byte means on; an empty payload counts as off.
bool FirstFamilyMaintenance::Switch(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  const uint8_t on = !q.payload.empty() && q.payload[0] != 0 ? 1 : 0;
  std::vector<uint8_t> payload;
  // Dev61 has separate on and off commands per switch, and its query (sub 1) returns B then A. The
  // other families set each switch from the payload (subs 1 and 7) and query each one separately
  // (3 and 9); sub 5 is only acknowledged.
  if (options_.family == ModuleFamily::Dev61) {
    switch (q.sub) {
      case 1: payload = {static_cast<uint8_t>(switchB_.load()), static_cast<uint8_t>(switchA_.load())}; break;
      case 3: switchB_ = 1; break;
      case 5: switchB_ = 0; break;
      case 7: switchA_ = 1; break;
      case 9: switchA_ = 0; break;
      default: return false;
    }
  } else {
    switch (q.sub) {
      case 1: switchA_ = on; break;
      case 3: payload = {static_cast<uint8_t>(switchA_.load())}; break;
      case 5: break;
      case 7: switchB_ = on; break;
      case 9: payload = {static_cast<uint8_t>(switchB_.load())}; break;
      default: return false;
    }
  }
  Reply(fd, writeLock, q, stop, payload);
  return true;
}

// A percentage set with SetDevicePercent wins; while it is negative the value is derived. On Dev61
// it is received bytes over the announced size, capped at 100, so 3000 of 12000 bytes give 25.
// Other families have no size and report 100 once the finish request arrived, else 0.
std::vector<uint8_t> FirstFamilyMaintenance::Percent() const {
  int percent = devicePercent_.load();
  if (percent < 0) {
    std::lock_guard<std::mutex> g(lock_);
    const uint64_t size = options_.family == ModuleFamily::Dev61 ? upload_.announcedSize : 0;
    percent = size > 0 ? static_cast<int>(std::min<uint64_t>(100, upload_.data.size() * 100 / size))
                       : (upload_.finishRequested ? 100 : 0);
  }
  std::vector<uint8_t> p;
  PutLe(p, static_cast<uint32_t>(percent), 4);
  return p;
}

bool FirstFamilyMaintenance::Ack(int fd, std::mutex& writeLock, const WirePacket& q, const std::atomic<bool>& stop) {
  // Consumes one withheld acknowledgement if any remain; the compare-exchange retries only while
  // the count is positive, so concurrent callers never take it below zero.
  int n = withheldAcks_.load();
  while (n > 0 && !withheldAcks_.compare_exchange_weak(n, n - 1)) {
  }
  // A withheld or stop-interrupted acknowledgement still returns true: the request is handled,
  // just not answered.
  if (n > 0) return true;
  if (ackDelayMs_.load() > 0 && !PauseUnless(stop, ackDelayMs_.load())) return true;
  // acks counts only replies actually written, and WaitForAcks wakes on that count.
  if (Reply(fd, writeLock, q, stop, {})) {
    std::lock_guard<std::mutex> g(lock_);
    ++upload_.acks;
    changed_.notify_all();
  }
  return true;
}

// An import arrives as a header packet (continuation 1) with the total size at offset 0, then data
// packets appended until that size is reached. Only the completing packet gets a reply: with size
// 5000 and 4096-byte pieces, the second piece triggers it. Data with no header before it is
// dropped, and bytes past the size stay in the stored copy.
void FirstFamilyMaintenance::ImportPacket(int fd, std::mutex& writeLock, const WirePacket& q,
                                          const std::atomic<bool>& stop) {
  bool done = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (q.continuation == 1) {
      importSize_ = Le32(q.payload, 0);
      importBuffer_.clear();
      importing_ = true;
      return;
    }
    if (!importing_) return;
    importBuffer_.insert(importBuffer_.end(), q.payload.begin(), q.payload.end());
    if (importBuffer_.size() >= importSize_) {
      imported_ = importBuffer_;
      importing_ = false;
      ++importsCompleted_;
      done = true;
      changed_.notify_all();
    }
  }
  if (done) Reply(fd, writeLock, q, stop, {});
}

void FirstFamilyMaintenance::ExportDev62(int fd, std::mutex& writeLock, const WirePacket& q,
                                         const std::atomic<bool>& stop) {
  const std::vector<uint8_t>& blob = options_.exportBlob;
  const size_t chunk = std::max<size_t>(1, std::min<size_t>(options_.exportChunk, 4096));
  size_t at = 0;
  do {
    const size_t n = std::min(chunk, blob.size() - at);
    const bool last = at + n >= blob.size();
    std::vector<uint8_t> piece(blob.begin() + static_cast<long>(at), blob.begin() + static_cast<long>(at + n));
    // The first failed write abandons the remaining pieces.
    if (!Reply(fd, writeLock, q, stop, piece, last ? 1 : 0)) return;
    at += n;
  } while (at < blob.size());
}

bool FirstFamilyMaintenance::Dev61Upkeep(int fd, std::mutex& writeLock, const WirePacket& q,
                                         const std::atomic<bool>& stop) {
  switch (q.sub) {
    // A new announcement discards the previous upload record. The reply tells the phone how many
    // bytes make up a block before it must wait for an acknowledgement.
    case 5: {  // announcement
      {
        std::lock_guard<std::mutex> g(lock_);
        upload_ = UploadRecord{};
        upload_.announcedWord = Le32(q.payload, 0);
        upload_.announcedSize = Le32(q.payload, 4);
        blockBytes_ = 0;
      }
      std::vector<uint8_t> p;
      PutLe(p, options_.dev61BlockSize, 4);
      Reply(fd, writeLock, q, stop, p);
      return true;
    }
    case 9: {  // data: the block ends at its size or at a short packet
      bool blockEnd = false;
      {
        std::lock_guard<std::mutex> g(lock_);
        upload_.dataPackets.push_back(q.payload.size());
        upload_.data.insert(upload_.data.end(), q.payload.begin(), q.payload.end());
        blockBytes_ += static_cast<uint32_t>(q.payload.size());
        // With the default 4096-byte block, four full 1024-byte packets end a block and get one
        // Ack. A 500-byte packet ends the block at once, which is how the final partial block gets
        // acknowledged.
        if (q.payload.size() < kDev61Chunk || blockBytes_ >= options_.dev61BlockSize) {
          blockBytes_ = 0;
          blockEnd = true;
        }
        changed_.notify_all();
      }
      // Packets inside a block get no reply.
      return blockEnd ? Ack(fd, writeLock, q, stop) : true;
    }
    case 7: {
      std::lock_guard<std::mutex> g(lock_);
      // The stop is recorded here and answered with the empty reply after the switch.
      upload_.stopped = true;
      break;
    }
    case 11:
      Reply(fd, writeLock, q, stop, Percent());
      return true;
    case 13:
      ImportPacket(fd, writeLock, q, stop);
      return true;
    case 15: {  // export: the total first, then the next piece per request
      std::vector<uint8_t> p;
      uint8_t cont = 0;
      {
        std::lock_guard<std::mutex> g(lock_);
        const std::vector<uint8_t>& blob = options_.exportBlob;
        // Continuation 1 restarts from offset 0 and answers only the total size. Later requests
        // return the next piece, and continuation 1 marks the piece that reaches the end.
        if (q.continuation == 1) {
          exportAt_ = 0;
          PutLe(p, blob.size(), 4);
        } else {
          const size_t n = std::min(std::min<size_t>(options_.exportChunk, 4096), blob.size() - exportAt_);
          p.assign(blob.begin() + static_cast<long>(exportAt_), blob.begin() + static_cast<long>(exportAt_ + n));
          exportAt_ += n;
          cont = exportAt_ >= blob.size() ? 1 : 0;
        }
      }
      Reply(fd, writeLock, q, stop, p, cont);
      return true;
    }
    default:
      return false;
  }
  Reply(fd, writeLock, q, stop, {});
  return true;
}

// Dev62/Dev81 upload: 15 announces a flag byte and a part table, 17 adds a part entry, and 19
// carries data with no reply. 21 ends a part through Ack, 23 finishes, 25 stops, and 31 asks
// progress; 27 exports and 29 imports.
bool FirstFamilyMaintenance::Dev62Upkeep(int fd, std::mutex& writeLock, const WirePacket& q,
                                         const std::atomic<bool>& stop) {
  switch (q.sub) {
    case 15: {
      std::lock_guard<std::mutex> g(lock_);
      upload_ = UploadRecord{};
      if (!q.payload.empty()) {
        upload_.announcedFlag = q.payload[0];
        upload_.announcedTable.assign(q.payload.begin() + 1, q.payload.end());
      }
      break;
    }
    case 17: {
      std::lock_guard<std::mutex> g(lock_);
      upload_.partEntries.push_back(q.payload);
      break;
    }
    case 19: {
      std::lock_guard<std::mutex> g(lock_);
      upload_.dataPackets.push_back(q.payload.size());
      upload_.data.insert(upload_.data.end(), q.payload.begin(), q.payload.end());
      changed_.notify_all();
      return true;
    }
    case 21:
      return Ack(fd, writeLock, q, stop);
    case 23: {
      {
        std::lock_guard<std::mutex> g(lock_);
        upload_.finishRequested = true;
        changed_.notify_all();
      }
      // The finish is recorded even when its reply is suppressed; the reply carries finishResult_
      // in its result field.
      if (finishReply_.load()) Reply(fd, writeLock, q, stop, {}, 0, finishResult_.load());
      return true;
    }
    case 25: {
      std::lock_guard<std::mutex> g(lock_);
      upload_.stopped = true;
      break;
    }
    case 31:
      Reply(fd, writeLock, q, stop, Percent());
      return true;
    case 27:
      ExportDev62(fd, writeLock, q, stop);
      return true;
    case 29:
      ImportPacket(fd, writeLock, q, stop);
      return true;
    default:
      return false;
  }
  Reply(fd, writeLock, q, stop, {});
  return true;
}

// Returns a copy taken under the lock, so callers can inspect it while an upload continues.
FirstFamilyMaintenance::UploadRecord FirstFamilyMaintenance::Upload() const {
  std::lock_guard<std::mutex> g(lock_);
  return upload_;
}

// Waits until at least count data packets of the current upload were seen, and returns false on
// timeout. A new announcement resets the record, so the count restarts from zero.
bool FirstFamilyMaintenance::WaitForDataPackets(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return upload_.dataPackets.size() >= count; });
}

bool FirstFamilyMaintenance::WaitForAcks(int count, int timeoutMs) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return upload_.acks >= count; });
}

std::vector<uint8_t> FirstFamilyMaintenance::Imported() const {
  std::lock_guard<std::mutex> g(lock_);
  return imported_;
}

int FirstFamilyMaintenance::ImportsCompleted() const {
  std::lock_guard<std::mutex> g(lock_);
  return importsCompleted_;
}

}  // namespace modsim
