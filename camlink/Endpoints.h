#pragma once
#include <cstdint>
#include <string>

namespace camlink {

// Every address and port the camera link SDK talks to. Defaults are the modules' own;
// the application's command line and the tests override them before any thread starts.
struct Endpoints {
  // Second family: control frames as UDP datagrams.
  std::string udpToUartHost = "192.168.0.1";
  uint16_t udpToUartPort = 50000;
  uint16_t udpToUartLocalPort = 5010;      // bound first
  uint16_t udpToUartRandomLow = 10000;     // fallback range when the local port is taken
  uint16_t udpToUartRandomHigh = 19999;
  // Third family (client not started by the screens).
  std::string thirdFamilyHost = "192.168.10.123";
  uint16_t thirdFamilyStreamPort = 7060;
  uint16_t thirdFamilyCommandPort = 50000;
  uint16_t thirdFamilyCommandLocalPort = 50001;
  uint16_t thirdFamilyKeyLocalPort = 14465;
  uint16_t broadcastListenPort = 4464;
};

// The process-wide endpoints (set before use; read by the SDK's threads).
Endpoints& endpoints();

}  // namespace camlink
