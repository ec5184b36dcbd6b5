#pragma once
#include "platform/Device.h"
#include "platform/MotionManager.h"

namespace platform {

// The desktop's stand-in for tilting the device: the arrow keys (30 degrees each) and a gamepad's
// left stick (up to 50) tilt it the way they point on screen, Right and stick-right to the right,
// Up and stick-up away from the pilot. The attitude is the device's own, so it depends on which
// landscape side is up: a tilt to the right is a positive pitch in landscape-right and a negative
// one in landscape-left, and likewise for roll and up. Main thread.
class DesktopTilt {
 public:
  enum class Key { Up, Down, Left, Right };

  void setKey(Key key, bool down);
  // The left stick's axes as the gamepad reports them: -32768..32767, y growing downwards. A
  // tenth of the travel around the centre counts as centred.
  void setPadX(int value);
  void setPadY(int value);
  // Every key released and the stick centred (the window lost the keyboard and the gamepad).
  void releaseAll();

  // The device's attitude for the keys and the stick, in radians, each angle at most 50 degrees.
  Attitude attitude(InterfaceOrientation o) const;

 private:
  bool up_ = false, down_ = false, left_ = false, right_ = false;
  double padX_ = 0, padY_ = 0;  // -1..1, y growing upwards
};

}  // namespace platform
