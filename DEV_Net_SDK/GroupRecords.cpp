/*
 * Reads and writes a device's group record, text record and two kinds of group list over the
 * command connection. Each type's RecordLayout converts between the caller's layout and the wire.
 * Dev61 uses class 4 and its own table; Dev62/Dev81 use class 2 and the second table, and the
 * lists exist only in that form. Each get decodes only a reply of the exact expected length, and
 * each set encodes into a zeroed buffer before sending. The channel argument is ignored
 * throughout.
 */
#include "DEV_Net_SDK/GroupRecords.h"

#include <cstring>

#include "DEV_Net_SDK/CommandPacket.h"
#include "DEV_Net_SDK/ConfigFields.h"
#include "DEV_Net_SDK/ConfigRecords61.h"
#include "DEV_Net_SDK/ConfigRecords62.h"
#include "DEV_Net_SDK/DeviceRequest.h"
#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"

namespace devnet {
namespace {

// Caller records in a list are 20 bytes apart, whatever their wire size.
constexpr int kListCaller = 20;

int Fail(int code) {
  SetLastError(code);
  return 0;
}

const RecordLayout& Record(bool dev61, int type) {
  // The types used here are in both tables' fixed contents (checked by the record tests).
  return *FindLayout(dev61 ? ConfigRecords61() : ConfigRecords62(), type);
}

// One exchange whose reply must be exactly `expected` bytes.
int ReadExact(DeviceObject* d, uint8_t cls, uint8_t sub, const uint8_t* payload, int length, int expected,
              uint8_t* reply) {
  int n = 0;
  if (!DeviceRequest(d, d->commandSocket, cls, sub, payload, length, true, reply, &n)) return 0;
  // A reply of any other length fails with kErrPacketSize, so a short reply is never decoded.
  if (n != expected) return Fail(kErrPacketSize);
  return 1;
}

int Send(DeviceObject* d, uint8_t cls, uint8_t sub, const uint8_t* payload, int length) {
  return DeviceRequest(d, d->commandSocket, cls, sub, payload, length, true);
}

// The record-list form of a group record: the caller records carry no selector of their own.
RecordLayout WithoutSelector(const RecordLayout& r) {
  RecordLayout copy = r;
  copy.selector = Selector::None;
  return copy;
}

struct ListKind {
  int type;      // the conversion of one record
  int wire;      // bytes per record on the wire
  uint8_t getSub, setSub;
  bool keepByte1;  // get leaves caller byte 1 as it was
};
// Long list: record type 1004, 32 wire bytes each, sub 23 to read and 25 to write. Short list:
// type 1005, 15 bytes each, subs 39 and 41.
constexpr ListKind kLongList{1004, 32, 23, 25, true};
constexpr ListKind kShortList{1005, 15, 39, 41, false};

// Returns the record count, or 0 with kErrIllegalParameter. SelectorCount never returns 0, so a 0
// here always means failure.
int CheckList(DeviceObject* device, const uint8_t* selector, const void* records, int capacity) {
  if (device == nullptr || selector == nullptr || records == nullptr) return Fail(kErrIllegalParameter);
  const int count = SelectorCount(selector);
  if (count > capacity) return Fail(kErrIllegalParameter);
  return count;
}

int GetList(const ListKind& k, DeviceObject* device, const uint8_t* selector, uint8_t* records, int capacity) {
  const int count = CheckList(device, selector, records, capacity);
  if (count == 0) return 0;
  uint8_t reply[kCmdPayloadMax];
  // Example: selector {0, x} asks for 5 records, so a long-list reply must be exactly 160 bytes
  // and a short-list reply 75.
  if (!ReadExact(device, 2, k.getSub, selector, 2, count * k.wire, reply)) return 0;
  const RecordLayout& r = Record(false, k.type);
  for (int i = 0; i < count; ++i) {
    uint8_t* out = records + kListCaller * i;
    // The caller's byte 1 is saved before decoding and, for the long list, put back afterwards.
    const uint8_t kept = out[1];
    DecodeRecord(r, reply + k.wire * i, out);
    if (k.keepByte1) out[1] = kept;
  }
  return 1;
}

int SetList(const ListKind& k, DeviceObject* device, const uint8_t* selector, const uint8_t* records, int capacity) {
  const int count = CheckList(device, selector, records, capacity);
  if (count == 0) return 0;
  uint8_t request[kCmdPayloadMax] = {};
  // The request repeats the selector, then the records back to back: 2 + count × wire bytes in
  // all.
  request[0] = selector[0];
  request[1] = selector[1];
  // Encoded without a selector, since the list carries its single selector up front.
  const RecordLayout r = WithoutSelector(Record(false, k.type));
  for (int i = 0; i < count; ++i) {
    uint8_t* wire = request + 2 + k.wire * i;
    EncodeRecord(r, records + kListCaller * i, wire);
    if (k.keepByte1) std::memset(wire + 4, 0, 4);  // record bytes 4-7 are not written by a list
  }
  return Send(device, 2, k.setSub, request, 2 + k.wire * count);
}

}  // namespace

// Selector {0, x} means 5 records, {1, 0} means 3, and anything else means 1.
int SelectorCount(const uint8_t selector[2]) {
  if (selector[0] == 0) return 5;
  if (selector[0] == 1) return selector[1] == 0 ? 3 : 1;
  return 1;
}

int GetGroupRecord(DeviceObject* device, int /*channel*/, int index, uint8_t* record) {
  if (device == nullptr || record == nullptr) return Fail(kErrIllegalParameter);
  const bool dev61 = IsDev61(device);
  const RecordLayout& r = Record(dev61, 42);
  uint8_t reply[kCmdPayloadMax];
  if (dev61) {
    if (!ReadExact(device, 4, 5, nullptr, 0, r.getWire, reply)) return 0;
  } else {
    // Index 0 is sent as 1. With second byte 1 the selector names one record, sent with the same
    // class and sub as the long-list read.
    const uint8_t selector[2] = {static_cast<uint8_t>(index == 0 ? 1 : index), 1};
    if (!ReadExact(device, 2, 23, selector, 2, r.getWire, reply)) return 0;
  }
  DecodeRecord(r, reply, record);
  return 1;
}

int SetGroupRecord(DeviceObject* device, int /*channel*/, int index, const uint8_t* record) {
  if (device == nullptr || record == nullptr) return Fail(kErrIllegalParameter);
  const bool dev61 = IsDev61(device);
  const RecordLayout& r = Record(dev61, 42);
  uint8_t request[kCmdPayloadMax] = {};
  EncodeRecord(r, record, request);
  if (dev61) return Send(device, 4, 7, request, r.setWire);
  // EncodeRecord has filled the request; only byte 0 is then replaced by the index, with 0 again
  // becoming 1.
  request[0] = static_cast<uint8_t>(index == 0 ? 1 : index);  // the selector {index, 1}
  return Send(device, 2, 25, request, r.setWire);
}

int GetTextRecord(DeviceObject* device, int /*channel*/, int /*index*/, uint8_t* record) {
  if (device == nullptr || record == nullptr) return Fail(kErrIllegalParameter);
  const bool dev61 = IsDev61(device);
  const RecordLayout& r = Record(dev61, 43);
  uint8_t reply[kCmdPayloadMax];
  // Dev61 reads with class 4 sub 25 and writes with sub 27; Dev62/Dev81 use class 2 subs 49 and
  // 51. No selector is sent and the index is ignored.
  if (!ReadExact(device, dev61 ? 4 : 2, dev61 ? 25 : 49, nullptr, 0, r.getWire, reply)) return 0;
  DecodeRecord(r, reply, record);
  return 1;
}

int SetTextRecord(DeviceObject* device, int /*channel*/, int /*index*/, const uint8_t* record) {
  if (device == nullptr || record == nullptr) return Fail(kErrIllegalParameter);
  const bool dev61 = IsDev61(device);
  const RecordLayout& r = Record(dev61, 43);
  uint8_t request[kCmdPayloadMax] = {};
  EncodeRecord(r, record, request);
  return Send(device, dev61 ? 4 : 2, dev61 ? 27 : 51, request, r.setWire);
}

int GetGroupList(DeviceObject* device, int /*channel*/, const uint8_t* selector, uint8_t* records, int capacity) {
  return GetList(kLongList, device, selector, records, capacity);
}

int SetGroupList(DeviceObject* device, int /*channel*/, const uint8_t* selector, const uint8_t* records,
                 int capacity) {
  return SetList(kLongList, device, selector, records, capacity);
}

int GetShortGroupList(DeviceObject* device, int /*channel*/, const uint8_t* selector, uint8_t* records,
                      int capacity) {
  return GetList(kShortList, device, selector, records, capacity);
}

int SetShortGroupList(DeviceObject* device, int /*channel*/, const uint8_t* selector, const uint8_t* records,
                      int capacity) {
  return SetList(kShortList, device, selector, records, capacity);
}

}  // namespace devnet
