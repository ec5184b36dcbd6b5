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

}  // namespace devnet
