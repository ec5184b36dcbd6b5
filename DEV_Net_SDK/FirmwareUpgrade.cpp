/*
 * Uploads a firmware image to a device over a connection of its own, using one worker thread per
 * upload. StartUpgrade reads and checks the image and announces it. It then fills an
 * UpgradeHandle, starts the family's worker and lists the handle on the device. The Dev61 worker
 * sends the image in blocks of the device's chosen size and waits for an acknowledgement after
 * each block. The Dev62/Dev81 worker sends each part as a head, data packets and a part end, then
 * sends a finish. Workers publish progress and state through atomics that GetUpgradeProgress
 * reads, and StopUpgrade stops, joins and frees the handle.
 */
#include "DEV_Net_SDK/FirmwareUpgrade.h"

#include <sys/socket.h>

#include <cstring>
#include <new>
#include <system_error>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ConfigTransfer.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LocalFile.h"
#include "DEV_Net_SDK/SdkClock.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

// Dev61 data packets carry at most 1024 bytes. A shorter packet, even an empty one, marks the
// image's end.
constexpr int kDev61Chunk = 1024;
// Dev62/Dev81 data packets carry at most 4080 bytes of one part.
constexpr int kDev62Chunk = 4080;
// The counter restarts with each block, so the tenth time-out within one acknowledgement wait
// fails the upload.
constexpr int kAckTimeoutsAllowed = 10;
// Part table geometry: 28-byte entries start at image offset 20, after 16 bytes and the u32 part
// count at offset 16.
constexpr int kPartEntry = 28;
constexpr int kPartTableStart = 20;

// Dev61 class 12, Dev62/Dev81 class 7.
constexpr uint8_t k61Class = 12, k61Announce = 5, k61Stop = 7, k61Data = 9, k61Progress = 11;
constexpr uint8_t k62Class = 7, k62Announce = 15, k62PartHead = 17, k62Data = 19, k62PartEnd = 21, k62Finish = 23,
                  k62Stop = 25, k62Progress = 31;

// Read at each call, so a changed setting applies to the next receive.
int ReplyTimeout() { return sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed); }

// One packet of the worker on the upgrade connection, with the account copied into the handle.
// mode kCmdSend sends only; kCmdWait receives the reply of sub (sub + 1) only.
int Exchange(UpgradeHandle* h, int fd, uint8_t cls, uint8_t sub, const uint8_t* data, int length, int mode,
             int timeoutMs, uint8_t* continuation = nullptr) {
  // SendCommand takes a writable buffer and a length by pointer, so the caller's const payload is
  // copied first.
  uint8_t buffer[kCmdPayloadMax];
  if (length > 0) std::memcpy(buffer, data, static_cast<size_t>(length));
  int len = length;
  uint8_t cont = 0;
  const int ok = SendCommand(h->family, fd, 1, mode, h->user, h->password, cls, sub, 0, 0, buffer, &len, &cont,
                             timeoutMs, true);
  // On a failed receive the continuation byte tells apart a time-out (0xFF with kErrRecvTimeout),
  // a device refusal (not 0xFF) and a lost connection.
  if (continuation != nullptr) *continuation = cont;
  return ok;
}

// A failed receive that was a time-out (and not a closed or broken connection).
bool TimedOut(uint8_t continuation) { return continuation == 0xFF && GetLastError() == kErrRecvTimeout; }

// Taken under socketLock, so the worker's close and StopUpgrade's shutdown never touch the socket
// at the same moment.
void CloseUpgradeSocket(UpgradeHandle* h) {
  std::lock_guard<std::mutex> g(h->socketLock);
  SocketRelease(h->socket, 0);
}

// Thread entry: the family copied into the handle picks the worker.
void RunWorker(UpgradeHandle* h) {
  if (h->family == kFamilyDev61)
    UpgradeThreadBody(h);
  else
    UpgradePartsThread(h);
}

// Logs the refusal with the path, sets the error and returns false, so callers can return its
// result directly.
bool Refuse(int code, const char* path, const char* why) {
  SdkLog(kLogError, "StartUpgrade(%s): %s\n", path, why);
  SetLastError(code);
  return false;
}

// Reads and checks the image; false with the last error.
bool LoadImage(const char* path, bool dev61, std::vector<uint8_t>* image, PartImageLayout* layout) {
  // The limit is clipped to 32 bits because the handle keeps the image size as a u32.
  const uint64_t maxBytes = upgradeTuning().maxImageBytes.load(std::memory_order_relaxed);
  const LocalFileResult r = ReadLocalFile(path, dev61 ? 20 : 28, maxBytes < 0xFFFFFFFFu ? maxBytes : 0xFFFFFFFFu,
                                          image);
  // The null check only keeps the log line printable.
  if (r != LocalFileResult::kOk) return Refuse(kErrOpenFile, path != nullptr ? path : "", LocalFileResultText(r));
  // Only the Dev62/Dev81 image carries a part table; the Dev61 image is sent unchanged.
  if (!dev61 && !CheckPartImage(image->data(), image->size(), layout))
    return Refuse(kErrOpenFile, path, "part table does not match the image");
  return true;
}

}  // namespace

UpgradeTuning& upgradeTuning() {
  static UpgradeTuning t;
  return t;
}

// Wipes the handle's password copy; explicit_bzero keeps the write from being optimised away.
UpgradeHandle::~UpgradeHandle() { explicit_bzero(password, sizeof password); }

// Example: N = 2 gives a header of 20 + 2*28 = 76 bytes. With part lengths 1000 and 500 the image
// must hold 76 + 1500 bytes, and the 77-byte announcement must fit in one packet.
bool CheckPartImage(const uint8_t* image, size_t size, PartImageLayout* out) {
  if (image == nullptr || size < static_cast<size_t>(kPartTableStart)) return false;
  const uint32_t n = ReadLe32(image + 16);
  // The announcement carries a flag byte and the whole table in one packet.
  const uint64_t header = kPartTableStart + static_cast<uint64_t>(n) * kPartEntry;
  if (header > size || header + 1 > static_cast<uint64_t>(kCmdPayloadMax)) return false;
  uint64_t data = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const int32_t length = static_cast<int32_t>(ReadLe32(image + kPartTableStart + k * kPartEntry + 4));
    // A length with the top bit set reads as negative and fails, instead of being added as a huge
    // size.
    if (length < 0) return false;
    data += static_cast<uint64_t>(length);
  }
  // Cannot underflow, since header <= size was checked above. Bytes after the last part are
  // allowed.
  if (data > size - header) return false;
  if (out != nullptr) {
    out->partCount = n;
    out->headerLength = static_cast<uint32_t>(header);
    out->dataLength = data;
  }
  return true;
}

UpgradeHandle* StartUpgrade(DeviceObject* device, const char* path, int flag) {
  // Only one upgrade may run per device; an already listed handle makes a second start fail with
  // kErrHandleCountMax.
  if (GetHandleCount(device, kHandleUpgrade) > 0) {
    SetLastError(kErrHandleCountMax);
    return nullptr;
  }
  const bool dev61 = IsDev61(device);
  std::vector<uint8_t> image;
  PartImageLayout layout;
  if (!LoadImage(path, dev61, &image, &layout)) return nullptr;

  // The upload has its own connection, so the command connection stays free for stop and progress
  // requests.
  const int fd = ConnectToDevice(device);
  if (fd < 0) return nullptr;

  uint8_t request[kCmdPayloadMax];
  uint32_t blockSize = 0;
  if (dev61) {
    // Dev61 announcement: the u32 at image offset 12, then the image size. The 4-byte reply is the
    // block size, the number of bytes sent between acknowledgements.
    WriteLe32(request, ReadLe32(image.data() + 12));
    WriteLe32(request + 4, static_cast<uint32_t>(image.size()));
    uint8_t reply[kCmdPayloadMax];
    int n = 0;
    if (!DeviceRequest(device, fd, k61Class, k61Announce, request, 8, true, reply, &n)) {
      SocketClose(fd);
      return nullptr;
    }
    // A block size of 0 would never move the upload on.
    if (n != 4 || (blockSize = ReadLe32(reply)) == 0) {
      SetLastError(kErrPacketSize);
      SocketClose(fd);
      return nullptr;
    }
  } else {
    // Dev62/Dev81 announcement: one flag byte, then the image's first 20 + 28N bytes, which
    // CheckPartImage made sure fit in one packet.
    request[0] = flag != 0 ? 1 : 0;
    std::memcpy(request + 1, image.data(), layout.headerLength);
    if (!DeviceRequest(device, fd, k62Class, k62Announce, request, static_cast<int>(layout.headerLength) + 1, true)) {
      SocketClose(fd);
      return nullptr;
    }
  }

  UpgradeHandle* h = new (std::nothrow) UpgradeHandle();
  if (h == nullptr) {
    SetLastError(kErrAllocMemory);
    SocketClose(fd);
    return nullptr;
  }
  h->socket = fd;
  // Fits 32 bits because LoadImage caps the read at 0xFFFFFFFF bytes.
  h->imageSize = static_cast<uint32_t>(image.size());
  h->image = std::move(image);
  h->blockSize = blockSize;
  h->partCount = layout.partCount;
  h->device = device;
  h->family = device->familyCode;
  CopyTextField(h->user, sizeof h->user, device->user);
  CopyTextField(h->password, sizeof h->password, device->password);
  // Both flags are set before the thread exists. The worker's first check of running then passes,
  // and StopUpgrade waits for it.
  h->running = 1;
  h->workerActive = 1;
  try {
    h->thread = std::thread(RunWorker, h);
  } catch (const std::system_error&) {
    h->running = 0;
    SocketRelease(h->socket, 0);
    delete h;
    SetLastError(kErrUnknown);
    return nullptr;
  }
  if (!AddHandle(device, kHandleUpgrade, h)) {
    // With a null device, StopUpgrade skips validation and removal but still stops, joins and
    // frees.
    StopUpgrade(nullptr, h, 0);  // not listed: stops and releases it all the same
    SetLastError(kErrAllocMemory);
    return nullptr;
  }
  return h;
}

// States: 2 sending, 3 awaiting acknowledgement, 4 failed, 1 done. Example with size 2048 and
// block 1024: two rounds send offsets 0 and 1024 and are acknowledged. A third round sends an
// empty chunk at 2048. After its acknowledgement, acked becomes 3072 > 2048, so the upload ends in
// state 1.
void UpgradeThreadBody(UpgradeHandle* h) {
  const int fd = h->socket;
  const uint64_t size = h->imageSize;
  const uint64_t block = h->blockSize;
  h->progress = 0;
  h->state = 2;
  uint64_t acked = 0;  // A
  while (h->running) {
    uint64_t sent = 0;  // S
    bool failed = false;
    while (sent < block) {
      const uint64_t at = acked + sent;
      // Clipped to the image's end; the chunk is empty when the image ends exactly on a chunk
      // boundary.
      const uint64_t chunk = at + kDev61Chunk <= size ? kDev61Chunk : size - at;
      if (!Exchange(h, fd, k61Class, k61Data, h->image.data() + at, static_cast<int>(chunk), kCmdSend, 0)) {
        SdkLog(kLogError, "UpgradeThreadBody send fail, %d\n", GetLastError());
        failed = true;
        break;
      }
      sent += chunk;
      // One point is subtracted and the result floored at 0, so sending tops out at 99 and only
      // the finish sets 100. For example, 1024 of 2048 bytes gives 49.
      const int64_t percent = static_cast<int64_t>((acked + sent) * 100 / size) - 1;
      h->progress = static_cast<int>(percent < 0 ? 0 : percent);
      // A short chunk ends the block early, even below the block size.
      if (chunk < kDev61Chunk) break;
    }
    if (failed) {
      h->state = 4;
      break;
    }
    SdkLog(kLogTrace, "UpgradeThreadBody wait...\n");
    h->state = 3;
    int timeouts = 0;
    while (h->running) {
      uint8_t cont = 0;
      const int ackMs = upgradeTuning().ackTimeoutMs.load(std::memory_order_relaxed);
      // One reply acknowledges the whole block. Time-outs are waited out up to the limit; any
      // other failure sets state 4.
      if (Exchange(h, fd, k61Class, k61Data, nullptr, 0, kCmdWait, ackMs, &cont)) break;
      if (TimedOut(cont)) {
        if (++timeouts < kAckTimeoutsAllowed) continue;
        h->state = 4;
        break;
      }
      SdkLog(kLogError, "UpgradeThreadBody recv fail, %d\n", GetLastError());
      h->state = 4;
      break;
    }
    // Leaving because running was cleared keeps the current state.
    if (!h->running || h->state == 4) break;
    h->state = 2;
    acked += block;
    // Strictly greater, so an image ending on a block boundary needs one more round with an empty
    // chunk.
    if (acked > size) {
      SdkLog(kLogTrace, "UpgradeThreadBody finish\n");
      h->progress = 100;
      h->state = 1;
      break;
    }
  }
  // This worker releases the connection and the image itself. Clearing workerActive last tells
  // StopUpgrade the handle is no longer touched.
  CloseUpgradeSocket(h);
  std::vector<uint8_t>().swap(h->image);
  h->workerActive = 0;
}

// For each part: the head entry is sent and answered, the data goes in 4080-byte packets paced by
// 1 ms sleeps, and the part end is sent and its reply awaited. A finish follows the last part.
// States: 2 sending, 3 finishing, 5 failed, 4 when running is cleared while the finish reply is
// awaited; end(0) keeps the state. The connection and image are left to StopUpgrade.
void UpgradePartsThread(UpgradeHandle* h) {
  const int fd = h->socket;
  const uint8_t* start = h->image.data();
  const double size = static_cast<double>(h->imageSize);
  // Part data lies back to back after the table, so one running offset walks through all the
  // parts.
  uint64_t data = kPartTableStart + static_cast<uint64_t>(h->partCount) * kPartEntry;  // D
  h->progress = 0;
  h->state = 2;
  auto end = [h](int state) {
    if (state != 0) h->state = state;
    h->workerActive = 0;
  };
  for (uint32_t k = 0; k < h->partCount; ++k) {
    if (!h->running) return end(0);
    h->state = 2;
    const uint8_t* entry = start + kPartTableStart + k * kPartEntry;
    if (!Exchange(h, fd, k62Class, k62PartHead, entry, kPartEntry, kCmdSend | kCmdWait, ReplyTimeout()))
      return end(5);
    if (!h->running) return end(0);
    // CheckPartImage checked this length at start, so the reads below stay inside the image.
    uint64_t left = static_cast<uint32_t>(ReadLe32(entry + 4));  // checked non-negative and in the image
    while (left > 0) {
      const int chunk = left < static_cast<uint64_t>(kDev62Chunk) ? static_cast<int>(left) : kDev62Chunk;
      if (!Exchange(h, fd, k62Class, k62Data, start + data, chunk, kCmdSend, 0)) return end(5);
      SdkSleep(1);
      data += static_cast<uint64_t>(chunk);
      // Progress counts the table as already sent. For example, a 10000-byte image with a 76-byte
      // table reads 41 after its first 4080-byte chunk.
      h->progress = static_cast<int>(static_cast<double>(data) / size * 100.0);
      left -= static_cast<uint64_t>(chunk);
      if (!h->running) return end(0);
    }
    if (!Exchange(h, fd, k62Class, k62PartEnd, nullptr, 0, kCmdSend, 0)) return end(5);
    if (!h->running) return end(0);
    const uint32_t since = SdkGetTickCount();
    // Time-outs are retried until SdkTickElapsed reports that this deadline has passed since the
    // part end was sent.
    const uint32_t deadline = static_cast<uint32_t>(upgradeTuning().partReplyDeadlineMs.load(std::memory_order_relaxed));
    for (;;) {
      uint8_t cont = 0;
      if (Exchange(h, fd, k62Class, k62PartEnd, nullptr, 0, kCmdWait, ReplyTimeout(), &cont)) break;
      // A refusal or a lost connection fails the part at once; only silence is waited out.
      if (!TimedOut(cont) || !h->running || SdkTickElapsed(SdkGetTickCount(), since, deadline)) return end(5);
    }
  }
  h->progress = 100;
  // Set before the finish goes out, so GetUpgradeProgress starts asking the device for its own
  // percentage.
  h->state = 3;
  if (!Exchange(h, fd, k62Class, k62Finish, nullptr, 0, kCmdSend, 0)) return end(5);
  if (!h->running) return end(0);
  while (h->running) {
    h->finishWaits.fetch_add(1);
    uint8_t cont = 0;
    if (Exchange(h, fd, k62Class, k62Finish, nullptr, 0, kCmdWait, ReplyTimeout(), &cont)) return end(3);
    if (TimedOut(cont)) continue;
    // The device refused the image: failed. The device closed the connection (it may be
    // restarting into the new image): state 3 stays, and its own progress tells the rest.
    return end(cont != 0xFF ? 5 : 0);
  }
  end(4);
}

int StopUpgrade(DeviceObject* device, UpgradeHandle* h, int sendStop) {
  // A null device is StartUpgrade releasing a handle it could not list.
  if (device != nullptr) {
    if (!IsHandleValid(device, kHandleUpgrade, h)) return 0;
    if (sendStop) {
      const bool dev61 = IsDev61(device);
      if (!DeviceRequest(device, device->commandSocket, dev61 ? k61Class : k62Class, dev61 ? k61Stop : k62Stop,
                         nullptr, 0, true))
        SdkLog(kLogError, "StopUpgrade fail, %d\n", GetLastError());
    }
  }
  if (h->running) {
    h->running = 0;
    // Waits up to turns × 10 ms: with the defaults, 3 s for Dev61 and 10 s for Dev62/Dev81.
    const int turns = h->family == kFamilyDev61 ? upgradeTuning().stopWaitTurnsDev61.load()
                                                : upgradeTuning().stopWaitTurnsDev62.load();
    for (int i = 0; i < turns && h->workerActive; ++i) SdkSleep(10);
    SdkLog(kLogSocket, h->workerActive ? "StopUpgradeThread() return fail\n" : "StopUpgradeThread() return suc\n");
  }
  // The handle goes only once the worker cannot touch it: a worker still inside a socket wait
  // is woken, then joined.
  if (h->workerActive) {
    std::lock_guard<std::mutex> g(h->socketLock);
    if (h->socket > 0) shutdown(h->socket, SHUT_RDWR);
  }
  if (h->thread.joinable()) h->thread.join();
  CloseUpgradeSocket(h);
  if (device != nullptr) RemoveHandle(device, kHandleUpgrade, h);
  delete h;
  return 1;
}

// Outside state 3 the handle's own values are returned with no device traffic. In state 3 the
// device is asked on the command connection, and its 4-byte percentage replaces the handle's; 100
// turns the state to 1.
int GetUpgradeProgress(DeviceObject* device, UpgradeHandle* h, int* progress, int* state) {
  if (!IsHandleValid(device, kHandleUpgrade, h)) return 0;
  if (progress == nullptr || state == nullptr) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  *state = h->state;
  *progress = h->progress;
  if (*state != 3) return 1;
  const bool dev61 = IsDev61(device);
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!DeviceRequest(device, device->commandSocket, dev61 ? k61Class : k62Class, dev61 ? k61Progress : k62Progress,
                     nullptr, 0, true, reply, &n))
    return 0;
  if (n != 4) {
    SetLastError(kErrPacketSize);
    return 0;
  }
  *progress = static_cast<int32_t>(ReadLe32(reply));
  if (*progress == 100) *state = 1;
  return 1;
}

}  // namespace devnet
