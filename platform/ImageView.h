#pragma once
#include <cstdint>
#include <vector>

#include "platform/Image.h"
#include "platform/View.h"

namespace platform {

class Timer;

// Shows an image, drawn by its content mode (scale to fill by default), or a frame animation: a list
// of images shown in turn, one full cycle per animationDuration seconds, repeatCount cycles
// (0 = without end); the screen is redrawn at each change of frame while the view is shown. No
// touch interaction by default. Main thread only.
class ImageView : public View {
 public:
  explicit ImageView(Rect frame = {});
  explicit ImageView(ImagePtr image);
  ~ImageView() override;

  ImagePtr image() const { return image_; }
  void setImage(ImagePtr image);

  const std::vector<ImagePtr>& animationImages() const { return frames_; }
  void setAnimationImages(std::vector<ImagePtr> frames);
  double animationDuration() const { return duration_; }
  void setAnimationDuration(double seconds);
  int animationRepeatCount() const { return repeat_; }
  void setAnimationRepeatCount(int n) { repeat_ = n; }
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const;

  // What is shown at monotonic time `nowMs`: the animation frame while animating, else the image.
  ImagePtr displayedImage(uint64_t nowMs) const;
  ImagePtr displayedImage() const;

  // Resizes the view to its image's size, keeping the origin.
  void sizeToFit() override;
  void draw(DrawContext& ctx) override;

 private:
  double cycleMs() const;
  // Asks for a redraw at the next change of frame (or at the end of the last cycle).
  void scheduleNextFrame();

  ImagePtr image_;
  std::vector<ImagePtr> frames_;
  double duration_ = 0;
  int repeat_ = 0;
  bool animating_ = false;
  uint64_t startMs_ = 0;
  std::shared_ptr<Timer> frameTimer_;
};

// Where an image of `imageSize` lands in `bounds` under a content mode.
Rect contentRect(ContentMode mode, Size imageSize, Rect bounds);

}  // namespace platform
