#pragma once

namespace skyhop {

// Callbacks of a stick (PanControlView).
class FuncPanDelegate {
 public:
  virtual ~FuncPanDelegate() = default;
  // The tilt thread has ended (main thread).
  virtual void DidStopGyroscope() {}
};

}  // namespace skyhop
