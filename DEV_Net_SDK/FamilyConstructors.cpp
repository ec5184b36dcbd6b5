/*
 * Hands out one shared table of the three family constructors, built on first call.
 */
#include "DEV_Net_SDK/FamilyConstructors.h"

#include "DEV_Net_SDK/FamilyOps.h"

namespace devnet {

const DeviceConstructors& FamilyConstructors() {
  static const DeviceConstructors constructors{&Dev61Create, &Dev62Create, &Dev81Create};
  return constructors;
}

}  // namespace devnet
