#pragma once
#include "platform/Device.h"

namespace skyhop {

// Picks one of three values by the current layout class (pad, 4-inch, 3.5-inch).
template <class T>
T byLayout(const T& pad, const T& fourInch, const T& threeAndHalfInch) {
  switch (platform::Device::layoutClass()) {
    case platform::LayoutClass::Pad: return pad;
    case platform::LayoutClass::FourInch: return fourInch;
    default: return threeAndHalfInch;
  }
}

inline bool isPadLayout() { return platform::Device::layoutClass() == platform::LayoutClass::Pad; }

}  // namespace skyhop
