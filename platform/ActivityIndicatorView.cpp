/*
 * Times and draws the spinning wheel. Starting and stopping set the animating flag, change
 * visibility and ask for a redraw; leadingSpoke turns the main-queue time since the last start
 * into the brightest spoke; draw fades the other spokes behind that one. The start time taken by
 * startAnimating is the only reference for the spin, so each new start begins again at spoke 0.
 */
#include "platform/ActivityIndicatorView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/DrawContext.h"
#include "platform/MainQueue.h"

namespace platform {

namespace {

constexpr uint64_t kTurnMs = 1000;  // one turn of the wheel

}  // namespace

Size ActivityIndicatorView::sizeForStyle(ActivityIndicatorViewStyle style) {
  return style == ActivityIndicatorViewStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorViewStyle style)
    : View(Rect{0, 0, sizeForStyle(style).width, sizeForStyle(style).height}), style_(style) {
  // hidesWhenStopped_ is true by default and the view starts stopped, so it begins hidden.
  setHidden(hidesWhenStopped_);
}

void ActivityIndicatorView::startAnimating() {
  if (animating_) return;
  animating_ = true;
  startedMs_ = MainQueue::timerNow();
  setHidden(false);
  setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
  setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  // While animating, the new setting changes nothing at once and applies at the next stop.
  if (!animating_) setHidden(hides);
}

int ActivityIndicatorView::leadingSpoke(uint64_t nowMs) const {
  if (!animating_ || nowMs < startedMs_) return 0;
  // A clock earlier than the start gives 0 instead of a wrapped unsigned difference. For example,
  // 1500 ms after the start: 1500 % 1000 = 500, and 500 * 12 / 1000 = 6.
  return static_cast<int>(((nowMs - startedMs_) % kTurnMs) * kSpokes / kTurnMs);
}

int ActivityIndicatorView::leadingSpoke() const { return leadingSpoke(MainQueue::timerNow()); }

void ActivityIndicatorView::draw(DrawContext& ctx) {
  const Rect b = bounds();
  const double cx = b.width / 2, cy = b.height / 2, r = std::min(b.width, b.height) / 2;
  const bool large = style_ == ActivityIndicatorViewStyle::WhiteLarge;
  const uint8_t shade = style_ == ActivityIndicatorViewStyle::Gray ? 128 : 255;
  const int lead = leadingSpoke();
  for (int i = 0; i < kSpokes; ++i) {
    // Spokes fade behind the leading one, clockwise from the top.
    const int behind = (lead - i + kSpokes) % kSpokes;
    // The leading spoke (behind 0) gets alpha 255, and the one just after it (behind 11) gets 255
    // - 190 = 65.
    const auto alpha = static_cast<uint8_t>(255 - behind * 190 / (kSpokes - 1));
    const double a = 2 * M_PI * i / kSpokes;
    const double sx = std::sin(a), sy = -std::cos(a);
    // Each spoke runs from 45% to 92% of the radius along angle a, with spoke 0 pointing along
    // negative y.
    const std::vector<Point> spoke = {{cx + sx * r * 0.45, cy + sy * r * 0.45}, {cx + sx * r * 0.92, cy + sy * r * 0.92}};
    const double width = large ? 3.5 : 2.0;
    // A dark rim keeps white spokes visible on a light box.
    if (shade == 255) ctx.strokePolyline(spoke, Color{70, 70, 70, static_cast<uint8_t>(alpha * 3 / 4)}, width + 2);
    ctx.strokePolyline(spoke, Color{shade, shade, shade, alpha}, width);
  }
}

}  // namespace platform
