/*
 * Holds arrow-key and left-stick state and turns it into an attitude on demand. The setters only
 * record the input, and attitude combines keys and stick per axis, clamps the result and flips its
 * sign for landscape-left.
 */
#include "platform/DesktopTilt.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

constexpr double kKeyTilt = 30.0 * M_PI / 180.0;
constexpr double kPadTilt = 50.0 * M_PI / 180.0;
constexpr double kPadDeadZone = 0.1;

double padFraction(int value) {
  // Dividing -32768 by 32767 lands just below -1, hence the clamp. 3000 gives about 0.092, inside
  // the dead zone, so it reads as 0.
  const double v = std::clamp(value / 32767.0, -1.0, 1.0);
  return std::fabs(v) < kPadDeadZone ? 0 : v;
}

}  // namespace

void DesktopTilt::setKey(Key key, bool down) {
  switch (key) {
    case Key::Up: up_ = down; break;
    case Key::Down: down_ = down; break;
    case Key::Left: left_ = down; break;
    case Key::Right: right_ = down; break;
  }
}

void DesktopTilt::setPadX(int value) { padX_ = padFraction(value); }

// Negated because the gamepad's y grows downwards and padY_ grows upwards.
void DesktopTilt::setPadY(int value) { padY_ = -padFraction(value); }

void DesktopTilt::releaseAll() {
  up_ = down_ = left_ = right_ = false;
  padX_ = padY_ = 0;
}

Attitude DesktopTilt::attitude(InterfaceOrientation o) const {
  // On screen: x to the right, y upwards.
  const double x = (right_ ? kKeyTilt : 0) - (left_ ? kKeyTilt : 0) + padX_ * kPadTilt;
  const double y = (up_ ? kKeyTilt : 0) - (down_ ? kKeyTilt : 0) + padY_ * kPadTilt;
  // Turning the device to the other landscape side turns its axes half round.
  const double side = o == InterfaceOrientation::LandscapeLeft ? -1 : 1;
  // Right plus the stick fully right gives 30 + 50 = 80 degrees, clamped to 50, and to -50 in
  // landscape-left.
  return {side * std::clamp(x, -kPadTilt, kPadTilt), side * std::clamp(y, -kPadTilt, kPadTilt)};
}

}  // namespace platform
