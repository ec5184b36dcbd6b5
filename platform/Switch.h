#pragma once
#include <functional>

#include "platform/Control.h"

namespace platform {

// An on/off switch of the fixed size 51 x 31 points; a tap toggles it and reports ValueChanged.
// Main thread only.
class Switch : public Control {
 public:
  static constexpr double kWidth = 51;
  static constexpr double kHeight = 31;
  explicit Switch(Rect frame = {});

  bool isOn() const { return on_; }
  // Sends no event.
  void setOn(bool on, bool animated = false);
  // The size stays 51 x 31 whatever the frame asks for.
  void setFrame(Rect frame) override;

  void addTarget(unsigned events, std::function<void(Switch*)> action);
  using Control::addTarget;

  void draw(DrawContext& ctx) override;

 protected:
  void endTracking(Touch& t) override;

 private:
  bool on_ = false;
  Color onTint_ = {76, 217, 100, 255};
};

}  // namespace platform
