// Every app test binary starts with all module endpoints on a loopback address that no fake
// module binds, so a controller a test creates without pointing it anywhere only meets refused
// connections. Tests that run a fake module set its address and ports themselves.
#include "app/Endpoints.h"
#include "camlink/Endpoints.h"

namespace {

struct LoopbackEndpoints {
  LoopbackEndpoints() {
    const char* nowhere = "127.0.0.254";
    skyhop::endpoints().secondFamilyHost = nowhere;
    skyhop::endpoints().firstFamilyHost = nowhere;
    camlink::endpoints().udpToUartHost = nowhere;
    camlink::endpoints().thirdFamilyHost = nowhere;
  }
} loopbackEndpoints;

}  // namespace
