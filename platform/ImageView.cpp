/*
 * Shows one image or cycles through frames. startAnimating records a start time, and
 * displayedImage works out the frame from the time elapsed since then, so the time of drawing
 * alone decides what is seen. A one-shot timer is rearmed at each frame boundary only to ask for a
 * redraw. It stops once the last repeat ends, when the plain image shows again.
 */
#include "platform/ImageView.h"

#include <algorithm>
#include <cmath>

#include "platform/DrawContext.h"
#include "platform/MainQueue.h"
#include "platform/Timer.h"

namespace platform {

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : ImageView(Rect{}) {
  image_ = std::move(image);
  sizeToFit();
}

ImageView::~ImageView() {
  if (frameTimer_) frameTimer_->invalidate();
}

void ImageView::setImage(ImagePtr image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setAnimationImages(std::vector<ImagePtr> frames) {
  frames_ = std::move(frames);
  // Null frames are removed; if none are left, any running animation stops.
  frames_.erase(std::remove(frames_.begin(), frames_.end(), nullptr), frames_.end());
  if (frames_.empty()) stopAnimating();
  else if (animating_) scheduleNextFrame();
  setNeedsDisplay();
}

void ImageView::setAnimationDuration(double seconds) {
  duration_ = seconds;
  if (animating_) scheduleNextFrame();
}

void ImageView::startAnimating() {
  if (frames_.empty() || animating_) return;
  animating_ = true;
  startMs_ = MainQueue::timerNow();
  setNeedsDisplay();
  scheduleNextFrame();
}

void ImageView::stopAnimating() {
  if (frameTimer_) frameTimer_->invalidate();
  frameTimer_.reset();
  if (!animating_) return;
  animating_ = false;
  setNeedsDisplay();
}

// With no duration set, the animation runs at 30 frames a second, so 15 frames make a 500 ms
// cycle.
double ImageView::cycleMs() const { return (duration_ > 0 ? duration_ : frames_.size() / 30.0) * 1000.0; }

bool ImageView::isAnimating() const {
  if (!animating_) return false;
  if (repeat_ <= 0) return true;
  return static_cast<double>(MainQueue::timerNow() - startMs_) < cycleMs() * repeat_;
}

void ImageView::scheduleNextFrame() {
  if (frameTimer_) frameTimer_->invalidate();
  frameTimer_.reset();
  if (frames_.empty()) return;
  const double frameMs = cycleMs() / static_cast<double>(frames_.size());
  if (!(frameMs > 0)) return;
  const uint64_t now = MainQueue::timerNow();
  const double elapsed = now > startMs_ ? static_cast<double>(now - startMs_) : 0.0;
  // Next frame boundary: with a 500 ms cycle of 5 frames, frameMs is 100, so at 250 ms elapsed the
  // timer fires in 50 ms.
  const double next = (std::floor(elapsed / frameMs) + 1) * frameMs;
  // The timer holds only a weak reference, so it does not keep a removed view alive. The cast
  // relies on this view being an ImageView.
  std::weak_ptr<View> weak = weak_from_this();
  frameTimer_ = Timer::scheduled(std::ceil(next - elapsed) / 1000.0, false, [weak](Timer&) {
    auto self = std::static_pointer_cast<ImageView>(weak.lock());
    if (!self) return;
    self->setNeedsDisplay();
    if (self->isAnimating()) self->scheduleNextFrame();
    else self->frameTimer_.reset();
  });
}

ImagePtr ImageView::displayedImage(uint64_t nowMs) const {
  if (!animating_ || frames_.empty()) return image_;
  const double cycle = cycleMs();
  const double elapsed = nowMs > startMs_ ? static_cast<double>(nowMs - startMs_) : 0.0;
  // Past the last repeat the plain image is shown, even though animating_ stays true.
  if (repeat_ > 0 && elapsed >= cycle * repeat_) return image_;
  const double phase = cycle > 0 ? std::fmod(elapsed, cycle) / cycle : 0;
  size_t i = static_cast<size_t>(phase * static_cast<double>(frames_.size()));
  // The min keeps the index in range if floating-point rounding makes phase times size reach the
  // frame count.
  return frames_[std::min(i, frames_.size() - 1)];
}

ImagePtr ImageView::displayedImage() const { return displayedImage(MainQueue::timerNow()); }

void ImageView::sizeToFit() {
  if (!image_) return;
  const Rect f = frame();
  setFrame({f.x, f.y, static_cast<double>(image_->width()), static_cast<double>(image_->height())});
}

Rect contentRect(ContentMode mode, Size img, Rect b) {
  if (img.width <= 0 || img.height <= 0) return b;
  switch (mode) {
    case ContentMode::ScaleToFill: return b;
    case ContentMode::AspectFit:
    case ContentMode::AspectFill: {
      // For example, a 200 by 100 image in a 100 by 100 box: AspectFit scales by 0.5 to 100 by 50
      // at y 25, while AspectFill scales by 1 to 200 by 100 at x −50, overflowing the box.
      const double sx = b.width / img.width, sy = b.height / img.height;
      const double s = mode == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy);
      const double w = img.width * s, h = img.height * s;
      return {b.x + (b.width - w) / 2, b.y + (b.height - h) / 2, w, h};
    }
    case ContentMode::Center:
      // Center keeps the image's own size, so an image larger than the box gets negative offsets.
      return {b.x + (b.width - img.width) / 2, b.y + (b.height - img.height) / 2, img.width, img.height};
  }
  return b;
}

void ImageView::draw(DrawContext& ctx) {
  ImagePtr img = displayedImage();
  if (!img) return;
  const Rect b{0, 0, frame().width, frame().height};
  ctx.drawImage(img, contentRect(contentMode(), {double(img->width()), double(img->height())}, b));
}

}  // namespace platform
