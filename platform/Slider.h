#pragma once
#include <functional>

#include "platform/Control.h"

namespace platform {

// A horizontal slider from minimumValue to maximumValue (0..1 by default). Dragging moves the thumb
// to the finger and reports ValueChanged on every movement (or once at the end when not
// continuous). Main thread only.
class Slider : public Control {
 public:
  explicit Slider(Rect frame = {});

  double value() const { return value_; }
  // Clamped to the range; sends no event.
  void setValue(double v);
  double minimumValue() const { return min_; }
  double maximumValue() const { return max_; }
  void setMinimumValue(double v);
  void setMaximumValue(double v);
  bool continuous() const { return continuous_; }
  void setContinuous(bool on) { continuous_ = on; }
  Color minimumTrackColor() const { return minTrack_; }
  void setMinimumTrackColor(Color c) { minTrack_ = c; }

  void addTarget(unsigned events, std::function<void(Slider*)> action);
  using Control::addTarget;

  void draw(DrawContext& ctx) override;
  bool blocksAncestorTaps() const override { return false; }
  static constexpr double kThumbSize = 22;

 protected:
  void beginTracking(Touch& t) override;
  void continueTracking(Touch& t) override;
  void endTracking(Touch& t) override;
  void cancelTracking(Touch& t) override;

 private:
  void trackTo(const Touch& t);
  double value_ = 0;
  double min_ = 0;
  double max_ = 1;
  bool continuous_ = true;
  Color minTrack_ = {0, 122, 255, 255};
};

}  // namespace platform
