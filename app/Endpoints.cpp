/*
 * Returns one Endpoints, built on the first call; callers override its fields in place.
 */
#include "app/Endpoints.h"

namespace skyhop {

Endpoints& endpoints() {
  static Endpoints e;
  return e;
}

}  // namespace skyhop
