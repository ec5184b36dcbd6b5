#pragma once

#include "DEV_Net_SDK/SdkTypes.h"

namespace devnet {

// Builds a cleared DeviceObject of one family with its operation slots filled; null when memory
// runs out (no last error set).
using DeviceConstructor = DeviceObject* (*)();

// The constructor the login probe picks for each family. An absent one fails that family's login
// as a failed constructor would.
struct DeviceConstructors {
  DeviceConstructor dev61 = nullptr;
  DeviceConstructor dev62 = nullptr;
  DeviceConstructor dev81 = nullptr;
};

// The process's family constructors: Dev61Create, Dev62Create and Dev81Create as the families
// are built in.
const DeviceConstructors& FamilyConstructors();

}  // namespace devnet
