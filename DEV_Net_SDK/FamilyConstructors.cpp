#include "DEV_Net_SDK/FamilyConstructors.h"

namespace devnet {

const DeviceConstructors& FamilyConstructors() {
  static const DeviceConstructors constructors{};
  return constructors;
}

}  // namespace devnet
