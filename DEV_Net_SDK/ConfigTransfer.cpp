/*
 * Transfers a device's whole configuration as one opaque blob over its own TCP connection. An
 * export sends one request and then collects replies into an ExportSink, either the caller's
 * buffer or a file, following the Dev61 echo protocol or the Dev62/Dev81 stream protocol. An
 * import sends a 4-byte size packet and then the data in 1024-byte packets, waiting only for the
 * reply to the last one. Exchange wraps every packet and picks class and sub-code by family, Link
 * closes the connection on every return, and configTuning's maxConfigBytes bounds both file export
 * and file import.
 */
#include "DEV_Net_SDK/ConfigTransfer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LocalFile.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"
#include "DEV_Net_SDK/Sockets.h"

namespace devnet {
namespace {

// For example, a 2500-byte import is sent as a size packet, two 1024-byte packets and a final
// 452-byte packet.
constexpr int kImportChunk = 1024;

// Every Exchange takes its class from here, so Dev61 transfers use class 12 and the other families
// use class 7.
uint8_t ConfigClass(const DeviceObject* d) { return IsDev61(d) ? 12 : 7; }
uint8_t ExportSub(const DeviceObject* d) { return IsDev61(d) ? 15 : 27; }
uint8_t ImportSub(const DeviceObject* d) { return IsDev61(d) ? 13 : 29; }

// Closes the connection when the owning function returns, whichever return it takes.
struct Link {
  int fd;
  ~Link() { SocketClose(fd); }
};

// One packet on the transfer connection with the request's continuation byte; the reply's
// payload (4096 bytes) and continuation byte when awaited.
int Exchange(DeviceObject* d, int fd, uint8_t sub, const uint8_t* data, int length, uint8_t continuation, int mode,
             uint8_t* reply = nullptr, int* replyLength = nullptr, uint8_t* replyContinuation = nullptr) {
  // SendCommand reads the request from this buffer and writes the reply back into it, so data is
  // copied here first; length must not exceed kCmdPayloadMax.
  uint8_t buffer[kCmdPayloadMax];
  if (length > 0) std::memcpy(buffer, data, static_cast<size_t>(length));
  int len = length;
  uint8_t cont = continuation;
  const int ok = SendCommand(d->familyCode, fd, 1, mode, d->user, d->password, ConfigClass(d), sub, 0, 0, buffer, &len,
                             &cont, sdkSettings().replyTimeoutMs.load(std::memory_order_relaxed), true);
  // Outputs are filled only when the mode waits for a reply; a failed exchange reports length 0
  // and copies nothing.
  if (mode & kCmdWait) {
    if (replyContinuation != nullptr) *replyContinuation = cont;
    if (replyLength != nullptr) *replyLength = ok ? len : 0;
    if (reply != nullptr && ok && len > 0) std::memcpy(reply, buffer, static_cast<size_t>(len));
  }
  return ok;
}

// Where the exported bytes go: the caller's buffer or a file.
class ExportSink {
 public:
  virtual ~ExportSink() = default;
  // false when the bytes would go past the limit (the error is set).
  virtual bool Put(const uint8_t* data, int n) = 0;
  // Dev61: the announced total; false with 2004 when it cannot be held.
  virtual bool Announce(uint32_t total) = 0;
  // Called once after the first reply; false with the error set.
  virtual bool Begin() { return true; }
  virtual bool Finish() { return true; }
  // Counts the bytes accepted by Put so far; ExportDev61 compares it with the announced total to
  // decide when to stop.
  uint64_t stored = 0;
};

class BufferSink : public ExportSink {
 public:
  BufferSink(uint8_t* buffer, uint32_t capacity, uint32_t* length) : buffer_(buffer), capacity_(capacity), length_(length) {}
  // Stores the total in *length even when it is too large, so a caller learns the size to
  // allocate. For example, announcing 1500 against a capacity of 1000 sets *length to 1500 and
  // fails with kErrIllegalParameter.
  bool Announce(uint32_t total) override {
    *length_ = total;
    if (total > capacity_) {
      SetLastError(kErrIllegalParameter);
      return false;
    }
    return true;
  }
  bool Put(const uint8_t* data, int n) override {
    // Computed in 64 bits so that stored plus n cannot wrap before the comparison.
    if (stored + static_cast<uint64_t>(n) > capacity_) {
      SetLastError(kErrPacketSize);
      return false;
    }
    if (n > 0) std::memcpy(buffer_ + stored, data, static_cast<size_t>(n));
    stored += static_cast<uint64_t>(n);
    return true;
  }
  // Replaces any announced total with the count actually stored; for Dev62/Dev81, which announce
  // nothing, this is the only place *length is set.
  bool Finish() override {
    *length_ = static_cast<uint32_t>(stored);
    return true;
  }

 private:
  uint8_t* buffer_;
  uint32_t capacity_;
  uint32_t* length_;
};

class FileSink : public ExportSink {
 public:
  // The limit is read once here, so a change to maxConfigBytes during an export does not affect
  // this sink.
  explicit FileSink(const char* path) : path_(path), limit_(configTuning().maxConfigBytes.load()) {}
  bool Announce(uint32_t total) override {
    if (total > limit_) {
      SdkLog(kLogError, "ExportConfigFile: %u bytes announced, more than %llu\n", total,
             static_cast<unsigned long long>(limit_));
      SetLastError(kErrIllegalParameter);
      return false;
    }
    return true;
  }
  // Called only after the first reply, so a connection or first-request failure never opens the
  // file.
  bool Begin() override {
    if (file_.Open(path_)) return true;
    SetLastError(kErrIllegalParameter);
    return false;
  }
  bool Put(const uint8_t* data, int n) override {
    if (stored + static_cast<uint64_t>(n) > limit_) {
      SetLastError(kErrPacketSize);
      return false;
    }
    if (!file_.Write(data, static_cast<size_t>(n))) {
      SdkLog(kLogError, "ExportConfigFile: write failed\n");
      SetLastError(kErrPacketSize);
      return false;
    }
    stored += static_cast<uint64_t>(n);
    return true;
  }
  // Commit happens only here; an export that returns early never reaches it.
  bool Finish() override {
    if (file_.Commit()) return true;
    SdkLog(kLogError, "ExportConfigFile: the file could not be completed\n");
    SetLastError(kErrPacketSize);
    return false;
  }

 private:
  const char* path_;
  uint64_t limit_;
  LocalFileWriter file_;
};

// An empty reply that does not end the transfer moves nothing on: a loop on it would not end.
bool Stalled(int n, uint8_t continuation) {
  // A zero-length reply with continuation 0 fails with kErrPacketSize, while a zero-length reply
  // with continuation 1 is accepted as the end.
  if (n > 0 || continuation == 1) return false;
  SetLastError(kErrPacketSize);
  return true;
}

// Dev61: the first reply announces the total; each later request echoes the previous reply's
// payload and is answered with the next piece.
int ExportDev61(DeviceObject* d, int fd, ExportSink& sink) {
  std::vector<uint8_t> reply(kCmdPayloadMax), previous;
  int n = 0;
  uint8_t cont = 0;
  // The opening request carries no payload and continuation 1, and its reply must be exactly the
  // 4-byte little-endian total.
  if (!Exchange(d, fd, ExportSub(d), nullptr, 0, 1, kCmdSend | kCmdWait, reply.data(), &n, &cont)) return 0;
  if (n != 4) {
    SetLastError(kErrPacketSize);
    return 0;
  }
  const uint32_t total = ReadLe32(reply.data());
  if (!sink.Announce(total) || !sink.Begin()) return 0;
  // The first follow-up request therefore echoes the 4-byte total itself.
  previous.assign(reply.begin(), reply.begin() + n);
  // A total of 0 skips the loop. A reply with continuation 1 ends it even when fewer than total
  // bytes have arrived.
  while (sink.stored < total) {
    if (!Exchange(d, fd, ExportSub(d), previous.data(), static_cast<int>(previous.size()), 0, kCmdSend | kCmdWait,
                  reply.data(), &n, &cont))
      return 0;
    // Never more than the device announced.
    if (sink.stored + static_cast<uint64_t>(n) > total) {
      SetLastError(kErrPacketSize);
      return 0;
    }
    if (Stalled(n, cont)) return 0;
    if (!sink.Put(reply.data(), n)) return 0;
    previous.assign(reply.begin(), reply.begin() + n);
    if (cont == 1) break;
  }
  return sink.Finish() ? 1 : 0;
}

// Dev62/Dev81: the first reply already carries data; further replies follow unasked until one
// carries continuation byte 1.
int ExportDev62(DeviceObject* d, int fd, ExportSink& sink) {
  std::vector<uint8_t> reply(kCmdPayloadMax);
  int n = 0;
  uint8_t cont = 0;
  // The first reply may already hold data and, if it carries continuation 1, the whole blob.
  if (!Exchange(d, fd, ExportSub(d), nullptr, 0, 1, kCmdSend | kCmdWait, reply.data(), &n, &cont)) return 0;
  if (!sink.Begin() || !sink.Put(reply.data(), n)) return 0;
  while (cont != 1) {
    // The mode has kCmdWait without kCmdSend, so nothing goes out; the call only collects the next
    // reply.
    if (!Exchange(d, fd, ExportSub(d), nullptr, 0, 0, kCmdWait, reply.data(), &n, &cont)) return 0;
    if (Stalled(n, cont) || !sink.Put(reply.data(), n)) return 0;
  }
  return sink.Finish() ? 1 : 0;
}

int ExportOn(DeviceObject* d, int fd, ExportSink& sink) {
  return IsDev61(d) ? ExportDev61(d, fd, sink) : ExportDev62(d, fd, sink);
}

int Export(DeviceObject* d, ExportSink& sink) {
  Link link{ConnectToDevice(d)};
  if (link.fd < 0) return 0;
  return ExportOn(d, link.fd, sink);
}

bool ExportArgumentsOk(const uint8_t* buffer, uint32_t capacity, const uint32_t* length) {
  // length must be given, and buffer may be null only when capacity is 0. With Dev61 this lets a
  // caller query the size, since Announce stores the total before failing.
  if (length != nullptr && (buffer != nullptr || capacity == 0)) return true;
  SetLastError(kErrIllegalParameter);
  return false;
}

}  // namespace

// Created on first use and shared by every later call.
ConfigTuning& configTuning() {
  static ConfigTuning t;
  return t;
}

int ConnectToDevice(const DeviceObject* d) {
  // An empty local address passes no bind address.
  const char* bind = d->localAddress[0] != '\0' ? d->localAddress : nullptr;
  return TCPSocketCreate(d->address, d->port, bind, d->localPort);
}

int ExportConfig(DeviceObject* device, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  if (!ExportArgumentsOk(buffer, capacity, length)) return 0;
  BufferSink sink(buffer, capacity, length);
  return Export(device, sink);
}

// Runs on a connection the caller already holds; no Link is made, so the socket stays open.
int ExportConfigOn(DeviceObject* device, int fd, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
  if (!ExportArgumentsOk(buffer, capacity, length)) return 0;
  BufferSink sink(buffer, capacity, length);
  return ExportOn(device, fd, sink);
}

int ExportConfigFile(DeviceObject* device, const char* path) {
  if (path == nullptr || path[0] == '\0') {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  FileSink sink(path);
  return Export(device, sink);
}

int ImportConfig(DeviceObject* device, const uint8_t* bytes, uint32_t size) {
  if (bytes == nullptr && size > 0) {
    SetLastError(kErrIllegalParameter);
    return 0;
  }
  Link link{ConnectToDevice(device)};
  if (link.fd < 0) return 0;
  uint8_t head[4];
  WriteLe32(head, size);
  if (!Exchange(device, link.fd, ImportSub(device), head, 4, 1, kCmdSend)) return 0;
  // Drops one full chunk when the size is an exact multiple, so the waited-for last packet is
  // never empty unless the blob is. For example, 2048 bytes gives one full packet and a 1024-byte
  // last packet.
  uint32_t full = size / kImportChunk;
  if (size > 0 && size % kImportChunk == 0) --full;
  uint64_t at = 0;
  for (uint32_t i = 0; i < full; ++i, at += kImportChunk)
    if (!Exchange(device, link.fd, ImportSub(device), bytes + at, kImportChunk, 0, kCmdSend)) return 0;
  // last is between 1 and 1024 for any non-empty blob, and 0 only for an empty one, which sends a
  // final packet with no data.
  const int last = static_cast<int>(size - at);
  return Exchange(device, link.fd, ImportSub(device), last > 0 ? bytes + at : nullptr, last, 0, kCmdSend | kCmdWait);
}

int ImportConfigFile(DeviceObject* device, const char* path) {
  std::vector<uint8_t> blob;
  // The blob's size goes out as a u32. An empty file is an empty blob: its size packet {0} and an
  // empty last packet.
  const uint64_t limit = std::min<uint64_t>(configTuning().maxConfigBytes.load(), 0xFFFFFFFFu);
  // The cap at 0xFFFFFFFF keeps the blob's size representable in the u32 size packet.
  const LocalFileResult r = ReadLocalFile(path, 0, limit, &blob);
  if (r != LocalFileResult::kOk) {
    SdkLog(kLogError, "ImportConfigFile(%s): %s\n", path != nullptr ? path : "", LocalFileResultText(r));
    // A file that cannot be opened counts as a bad argument, and any other read failure gives
    // kErrOpenFile.
    SetLastError(r == LocalFileResult::kOpenFailed ? kErrIllegalParameter : kErrOpenFile);
    return 0;
  }
  const int ok = ImportConfig(device, blob.data(), static_cast<uint32_t>(blob.size()));
  std::fill(blob.begin(), blob.end(), 0);  // the blob may hold the device's passwords
  return ok;
}

}  // namespace devnet
