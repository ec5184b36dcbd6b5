#pragma once
#include <cstdint>

#include "platform/View.h"

namespace platform {

enum class ActivityIndicatorViewStyle { WhiteLarge, White, Gray };

// A spinning wheel of twelve spokes that shows work in progress. Its size comes from its style
// (37 x 37 points large, 20 x 20 otherwise); it turns once a second while animating and is hidden
// while stopped when hidesWhenStopped is set (the default). Main thread only.
class ActivityIndicatorView : public View {
 public:
  static constexpr int kSpokes = 12;

  explicit ActivityIndicatorView(ActivityIndicatorViewStyle style);

  ActivityIndicatorViewStyle style() const { return style_; }
  // The style's size in points.
  static Size sizeForStyle(ActivityIndicatorViewStyle style);

  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);

  // The spoke drawn brightest at main-queue time `nowMs` (0 while stopped), counted clockwise
  // from the top.
  int leadingSpoke(uint64_t nowMs) const;
  int leadingSpoke() const;

  void draw(DrawContext& ctx) override;

 private:
  ActivityIndicatorViewStyle style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
  uint64_t startedMs_ = 0;
};

}  // namespace platform
