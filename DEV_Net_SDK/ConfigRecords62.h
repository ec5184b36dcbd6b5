#pragma once
#include <span>

#include "DEV_Net_SDK/ConfigFields.h"

namespace devnet {

// The configuration records of the Dev62 and Dev81 families (the serial settings aside): every
// type with a single wire record, its sizes and its field map.
std::span<const RecordLayout> ConfigRecords62();

}  // namespace devnet
