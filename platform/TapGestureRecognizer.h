#pragma once
#include "platform/GestureRecognizer.h"

namespace platform {

// One finger down and up without moving more than 10 points: recognised (state Ended) at lift-off.
// A control under the finger (a button, a slider, a switch) takes the tap instead.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  static constexpr double kAllowableMovement = 10;
  bool yieldsToControls() const override { return true; }

 protected:
  void touchBegan(Touch& t) override;
  void touchMoved(Touch& t) override;
  void touchEnded(Touch& t) override;
  bool acceptsTouch(const Touch&) const override { return true; }

 private:
  Point start_;
};

}  // namespace platform
