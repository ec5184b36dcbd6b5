/*
 * Sends single-purpose requests on the device's command socket through Request, returning 1 on
 * success or 0 with the last error set. Replies land in a stack buffer of kCmdPayloadMax bytes and
 * reach the caller only after their length is checked, so a fixed-size read with a wrong-length
 * reply leaves its output untouched. Integers cross the wire little-endian through PutI32 and
 * GetI32. SubmitRecord keeps the last accepted record in the device object so that an unchanged
 * record is not sent again.
 */
#include "DEV_Net_SDK/RecordOps.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

// Records are compared and remembered at 180 bytes, while only the first 177 are sent.
constexpr int kSubmittedRecord = 180;
constexpr int kSubmittedWire = 177;
// Leaves room for the 12-byte {first, second, length} header, so a parameter write still fits in
// one command payload.
constexpr int kParamBlockMax = kCmdPayloadMax - 12;

// Sets the last error and returns 0, so int-returning callers can write return Fail(code).
int Fail(int code) {
  SetLastError(code);
  return 0;
}

// Every request here goes to the command socket; the reply arguments default to null for commands
// whose answer is not read.
int Request(DeviceObject* d, uint8_t cls, uint8_t sub, const uint8_t* payload, int length, uint8_t* reply = nullptr,
            int* replyLength = nullptr) {
  return DeviceRequest(d, d->commandSocket, cls, sub, payload, length, true, reply, replyLength);
}

// Goes through uint32_t so that negative values shift with defined results: -1 becomes FF FF FF
// FF, and 0x01020304 becomes 04 03 02 01.
void PutI32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// A request without payload whose reply must be exactly `expected` bytes, copied to out.
int ReadExact(DeviceObject* d, uint8_t cls, uint8_t sub, const uint8_t* payload, int length, int expected,
              uint8_t* out) {
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!Request(d, cls, sub, payload, length, reply, &n)) return 0;
  // A reply of any other length fails with kErrPacketSize before the copy, for example a 3-byte
  // answer to a 4-byte read.
  if (n != expected) return Fail(kErrPacketSize);
  std::memcpy(out, reply, static_cast<size_t>(expected));
  return 1;
}

int ReadI32(DeviceObject* d, uint8_t cls, uint8_t sub, const uint8_t* payload, int length, int* value) {
  if (value == nullptr) return Fail(kErrIllegalParameter);
  uint8_t v[4];
  if (!ReadExact(d, cls, sub, payload, length, 4, v)) return 0;
  *value = GetI32(v);
  return 1;
}

// Both values are narrowed to uint8_t afterwards; without this check a class of 256 would go out
// as class 0.
bool ValidClassAndSub(int cls, int sub) { return cls >= 0 && cls <= 255 && sub >= 0 && sub <= 255; }

}  // namespace

int MirrorCtrl(DeviceObject* device, int value) {
  // Only the low byte travels, so a value of 257 sends 1.
  const uint8_t b = static_cast<uint8_t>(value);
  return IsDev61(device) ? Request(device, 5, 29, &b, 1) : Request(device, 12, 3, &b, 1);
}

int SaveConfig(DeviceObject* device) { return Request(device, 12, 23, nullptr, 0); }

int RawRequest(DeviceObject* device, int cls, int sub, const uint8_t* request, int requestLength, uint8_t* reply,
               int capacity, int* replyLength) {
  // A negative request length passes this check, but the next line turns it into an empty payload.
  if (!ValidClassAndSub(cls, sub) || requestLength > kCmdPayloadMax) return Fail(kErrIllegalParameter);
  const int length = request != nullptr && requestLength > 0 ? requestLength : 0;
  uint8_t buffer[kCmdPayloadMax];
  int n = 0;
  if (!Request(device, static_cast<uint8_t>(cls), static_cast<uint8_t>(sub), request, length, buffer, &n)) return 0;
  // This is set before the capacity check, so a caller whose buffer is too small still learns the
  // size it needs: a 100-byte reply with capacity 64 stores 100 and returns 0. A null reply buffer
  // fails the same way, even for an empty reply.
  if (replyLength != nullptr) *replyLength = n;
  if (reply == nullptr || capacity < n) return Fail(kErrIllegalParameter);
  if (n > 0) std::memcpy(reply, buffer, static_cast<size_t>(n));
  return 1;
}

int RawCommand(DeviceObject* device, int cls, int sub, const uint8_t* data, int length) {
  if (!ValidClassAndSub(cls, sub) || length > kCmdPayloadMax) return Fail(kErrIllegalParameter);
  return Request(device, static_cast<uint8_t>(cls), static_cast<uint8_t>(sub), data,
                 data != nullptr && length > 0 ? length : 0);
}

int SubmitRecord(DeviceObject* device, const uint8_t* record, int* status) {
  if (record == nullptr || status == nullptr) return Fail(kErrIllegalParameter);
  const bool dev61 = IsDev61(device);
  const uint8_t cls = dev61 ? 2 : 17;
  // An identical record skips the send and goes straight to the status read.
  if (std::memcmp(record, device->lastSubmittedRecord, kSubmittedRecord) != 0) {
    if (!Request(device, cls, 5, record, kSubmittedWire)) return 0;
    // The record is remembered only after the send succeeded.
    std::memcpy(device->lastSubmittedRecord, record, kSubmittedRecord);
  }
  if (!ReadI32(device, cls, 7, nullptr, 0, status)) return 0;
  // Forgetting the copy makes the next call resend the record even when it is unchanged.
  if (*status != 1) std::memset(device->lastSubmittedRecord, 0, kSubmittedRecord);
  return 1;
}

int GetSubmitStatus(DeviceObject* device, int* status) {
  return ReadI32(device, IsDev61(device) ? 2 : 17, 9, nullptr, 0, status);
}

int GetDevBlock(DeviceObject* device, uint8_t* block) {
  if (block == nullptr) return Fail(kErrIllegalParameter);
  return ReadExact(device, 12, 33, nullptr, 0, 12, block);
}

int GetDevPair(DeviceObject* device, int32_t* first, int32_t* second) {
  if (first == nullptr || second == nullptr) return Fail(kErrIllegalParameter);
  uint8_t pair[8];
  if (!ReadExact(device, 16, 41, nullptr, 0, 8, pair)) return 0;
  *first = GetI32(pair);
  *second = GetI32(pair + 4);
  return 1;
}

int GetTalkParam(DeviceObject* device, int* value) {
  return IsDev61(device) ? ReadI32(device, 10, 13, nullptr, 0, value) : ReadI32(device, 15, 13, nullptr, 0, value);
}

int GetParamBlock(DeviceObject* device, int first, int second, int length, uint8_t* buffer) {
  // A zero length with a null buffer is allowed; the reply must then be empty as well.
  if (length < 0 || length > kCmdPayloadMax || (length > 0 && buffer == nullptr)) return Fail(kErrIllegalParameter);
  uint8_t request[12];
  PutI32(request, first);
  PutI32(request + 4, second);
  PutI32(request + 8, length);
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  if (!Request(device, 240, 5, request, sizeof request, reply, &n)) return 0;
  if (n != length) return Fail(kErrPacketSize);
  if (n > 0) std::memcpy(buffer, reply, static_cast<size_t>(n));
  return 1;
}

int SetParamBlock(DeviceObject* device, int first, int second, int length, const uint8_t* bytes) {
  if (length < 0 || length > kParamBlockMax || (length > 0 && bytes == nullptr)) return Fail(kErrIllegalParameter);
  uint8_t request[kCmdPayloadMax] = {};
  PutI32(request, first);
  PutI32(request + 4, second);
  PutI32(request + 8, length);
  if (length > 0) std::memcpy(request + 12, bytes, static_cast<size_t>(length));
  // Only the header and the block go out, so a 100-byte block sends 112 bytes.
  return Request(device, 240, 7, request, 12 + length);
}

int GetSelectedValue(DeviceObject* device, int /*channel*/, int selector, int* value) {
  // channel is ignored; only the selector's low byte is sent, so a selector of 300 goes out as 44.
  const uint8_t s = static_cast<uint8_t>(selector);
  if (value == nullptr) return Fail(kErrIllegalParameter);
  uint8_t reply[kCmdPayloadMax];
  int n = 0;
  // Unlike the fixed-size reads, this accepts a reply longer than four bytes and uses only its
  // first four.
  if (!Request(device, 2, 43, &s, 1, reply, &n)) return 0;
  if (n < 4) return Fail(kErrPacketSize);  // the i32 must have arrived
  *value = GetI32(reply);
  return 1;
}

int SetSelectedValue(DeviceObject* device, int /*channel*/, int selector, const int* value) {
  if (value == nullptr) return Fail(kErrIllegalParameter);
  // The five bytes are the selector's low byte followed by the value as a little-endian i32 at
  // offset 1.
  uint8_t request[5];
  request[0] = static_cast<uint8_t>(selector);
  PutI32(request + 1, *value);
  return Request(device, 2, 45, request, sizeof request);
}

}  // namespace devnet
