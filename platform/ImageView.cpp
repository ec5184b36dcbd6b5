#include "platform/ImageView.h"

#include <algorithm>
#include <cmath>

#include "platform/DrawContext.h"
#include "platform/MainQueue.h"

namespace platform {

ImageView::ImageView(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

ImageView::ImageView(ImagePtr image) : ImageView(Rect{}) {
  image_ = std::move(image);
  sizeToFit();
}

void ImageView::setImage(ImagePtr image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setAnimationImages(std::vector<ImagePtr> frames) {
  frames_ = std::move(frames);
  frames_.erase(std::remove(frames_.begin(), frames_.end(), nullptr), frames_.end());
  if (frames_.empty()) animating_ = false;
  setNeedsDisplay();
}

void ImageView::startAnimating() {
  if (frames_.empty() || animating_) return;
  animating_ = true;
  startMs_ = MainQueue::timerNow();
  setNeedsDisplay();
}

void ImageView::stopAnimating() {
  if (!animating_) return;
  animating_ = false;
  setNeedsDisplay();
}

bool ImageView::isAnimating() const {
  if (!animating_) return false;
  if (repeat_ <= 0) return true;
  const double cycle = duration_ > 0 ? duration_ : frames_.size() / 30.0;
  return (MainQueue::timerNow() - startMs_) < static_cast<uint64_t>(cycle * 1000.0 * repeat_);
}

ImagePtr ImageView::displayedImage(uint64_t nowMs) const {
  if (!animating_ || frames_.empty()) return image_;
  const double cycleMs = (duration_ > 0 ? duration_ : frames_.size() / 30.0) * 1000.0;
  const double elapsed = nowMs > startMs_ ? static_cast<double>(nowMs - startMs_) : 0.0;
  if (repeat_ > 0 && elapsed >= cycleMs * repeat_) return image_;
  const double phase = cycleMs > 0 ? std::fmod(elapsed, cycleMs) / cycleMs : 0;
  size_t i = static_cast<size_t>(phase * static_cast<double>(frames_.size()));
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
      const double sx = b.width / img.width, sy = b.height / img.height;
      const double s = mode == ContentMode::AspectFit ? std::min(sx, sy) : std::max(sx, sy);
      const double w = img.width * s, h = img.height * s;
      return {b.x + (b.width - w) / 2, b.y + (b.height - h) / 2, w, h};
    }
    case ContentMode::Center:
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
