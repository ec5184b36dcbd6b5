#pragma once
#include <cstdint>

namespace camlink {

// Callbacks of iCamera. Every operation is optional: the default does nothing.
class FuncDelegate {
 public:
  virtual ~FuncDelegate() = default;
  // UDP-to-UART sender, on the sender thread, every 40 ms.
  virtual void DidUdpToUartTimer() {}
  // Third-family key polling, on the main thread.
  virtual void DidKey1() {}
  virtual void DidKey2() {}
  virtual void DidKey3() {}
  virtual void DidKey4() {}
  virtual void DidKey5() {}
  virtual void DidKey6() {}
  virtual void DidKey7() {}
  virtual void DidKey8() {}
  // Third-family viewer, on the main thread.
  virtual void DidUpdateImg() {}
  // Broadcast listener, on its thread.
  virtual void DidRecvBroadcastData(const uint8_t* data, int length) {
    (void)data;
    (void)length;
  }
};

}  // namespace camlink
