#pragma once
#include <cstdint>

#include "DEV_Net_SDK/DeviceObject.h"

namespace devnet {

// The three protocol families' constructors: a cleared DeviceObject with its family code and
// every slot of its family's column of the operation table; null when memory runs out.
DeviceObject* Dev61Create();
DeviceObject* Dev62Create();
DeviceObject* Dev81Create();

// What a family puts into one operation slot.
enum class SlotFill : char {
  kOp = 'O',     // a routine of the family
  kStub = 'S',   // fails with 2015 "Not support"
  kEmpty = 'E',  // no routine: the manager answers 2015
  kNoOp = 'N',   // returns 0 and sets no error
};

struct OpTableRow {
  int slot;
  const char* name;
  SlotFill dev61;
  SlotFill dev62;  // Dev62 and Dev81 fill the same slots
};

// The operation table: one row per slot, 0..129.
extern const OpTableRow kOpTableRows[130];

// Family values used by the operations.
int FamilyUdpBase(int family);        // talk and serial sockets: 8610, 8620, 8810 (settings)
const char* FamilyName(int family);   // "Dev61", "Dev62", "Dev81"
bool IsDev61(const DeviceObject* d);

// One command transaction of the device's family on a socket (AES framing on, the stored
// account, replyTimeoutMs, a time-out reported as 2012). With wait, the reply payload goes to
// reply (4096 bytes) when given and its length to *replyLength.
int DeviceRequest(DeviceObject* d, int socket, uint8_t cls, uint8_t sub, const uint8_t* payload, int length,
                  bool wait, uint8_t* reply = nullptr, int* replyLength = nullptr);

}  // namespace devnet
