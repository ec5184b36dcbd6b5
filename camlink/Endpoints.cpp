/*
 * Holds one Endpoints, built on first call and shared by all callers.
 */
#include "camlink/Endpoints.h"

namespace camlink {

Endpoints& endpoints() {
  static Endpoints e;
  return e;
}

}  // namespace camlink
