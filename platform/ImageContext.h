#pragma once
#include "platform/Geometry.h"
#include "platform/Image.h"

namespace platform {

// An off-screen RGB24 canvas of a fixed pixel size that images are drawn into, scaled with
// bilinear filtering; the result is taken out as an image. Starts black. One thread at a time.
class ImageContext {
 public:
  ImageContext(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  // Draws `image` scaled into `dest` (pixels; clipped to the canvas).
  void drawImage(const Image& image, Rect dest);
  // A copy of the canvas as it stands.
  ImagePtr makeImage() const;

 private:
  int width_;
  int height_;
  std::vector<uint8_t> rgb_;
};

}  // namespace platform
