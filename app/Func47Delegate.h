#pragma once
#include <cstdint>

namespace skyhop {

// Callbacks of the first-family controller (KZ47Control). Every operation is optional.
class Func47Delegate {
 public:
  virtual ~Func47Delegate() = default;
  // Command thread, every 50 ms: build a control frame and send it with SendUartData.
  virtual void DidUdpToUartTimer47() {}
  // Device SDK stream thread: one live H.264 frame, for recording.
  virtual void DidFrameData47(const uint8_t* data, int length) {
    (void)data;
    (void)length;
  }
  // The same frame with its time stamp from the frame record, in microseconds: what the
  // controller sends. Unless overridden, DidFrameData47 without the stamp.
  virtual void DidStampedFrameData47(const uint8_t* data, int length, uint64_t microseconds) {
    (void)microseconds;
    DidFrameData47(data, length);
  }
  // Main queue: the module's snapshot key or record key was pressed.
  virtual void DidKeySnap47() {}
  virtual void DidKeyRecord47() {}
};

}  // namespace skyhop
