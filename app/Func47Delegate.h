#pragma once
#include <cstdint>

namespace skyhop {

// What the first-family controller is about to ask the module for (Func47Delegate::MayStart47).
enum class Start47 { Login, LiveView, SerialChannel };

// Callbacks of the first-family controller (KZ47Control). Every operation is optional.
class Func47Delegate {
 public:
  virtual ~Func47Delegate() = default;
  // Manage thread, before each login attempt, live-view start, serial-channel start and the serial
  // port's settings (SerialChannel): false when it is not asked for (the flight it was for has
  // ended, or another module is flown). A live view that is allowed makes this module the one flown.
  virtual bool MayStart47(Start47 what) {
    (void)what;
    return true;
  }
  // Device SDK stream thread, for each live frame: false when it goes neither to the frame queue
  // nor to DidFrameData47 (the module is not the one flown). Must not block.
  virtual bool MayQueueFrame47() { return true; }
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
