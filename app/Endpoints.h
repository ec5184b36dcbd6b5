#pragma once
#include <cstdint>
#include <string>

namespace skyhop {

// Every module address and port the flight application uses directly. Defaults are the
// modules' own; `skyhop --second-family-host ...` and the tests override them at start-up.
// (The UDP control sender's endpoints live in camlink::Endpoints; the device SDK's in its settings.)
struct Endpoints {
  std::string secondFamilyHost = "192.168.0.1";
  uint16_t secondFamilyStreamPort = 7060;   // live stream, heartbeat, replay, download
  uint16_t secondFamilyCommandPort = 8060;  // one-shot commands
  std::string firstFamilyHost = "172.16.10.1";
  uint16_t firstFamilyPort = 8888;
};

Endpoints& endpoints();

}  // namespace skyhop
