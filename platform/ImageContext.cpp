/*
 * An RGB24 canvas that starts black and into which images are scaled with bilinear filtering.
 * makeImage copies the canvas out as an image and leaves the canvas as it is, so drawing can go on
 * afterwards. drawImage overwrites the colour channels, so a later draw covers an earlier one with
 * no blending.
 */
#include "platform/ImageContext.h"

#include <algorithm>
#include <cmath>

namespace platform {

// Negative sizes become zero, which gives an empty buffer. The byte count is multiplied in size_t
// rather than int.
ImageContext::ImageContext(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)),
      rgb_(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 3, 0) {}

void ImageContext::drawImage(const Image& image, Rect dest) {
  if (image.width() <= 0 || image.height() <= 0 || dest.width <= 0 || dest.height <= 0) return;
  const int x0 = std::max(0, static_cast<int>(std::floor(dest.x)));
  const int y0 = std::max(0, static_cast<int>(std::floor(dest.y)));
  const int x1 = std::min(width_, static_cast<int>(std::ceil(dest.x + dest.width)));
  const int y1 = std::min(height_, static_cast<int>(std::ceil(dest.y + dest.height)));
  // Source pixels per canvas pixel. For example, an image 4 wide drawn 8 wide at x 0 gives sx 0.5,
  // so canvas x 3 maps to 3.5·0.5−0.5 = 1.25. That blends source columns 1 and 2 at weights 0.75
  // and 0.25.
  const double sx = image.width() / dest.width;
  const double sy = image.height() / dest.height;
  const int bpp = image.bytesPerPixel();
  const uint8_t* src = image.pixels();
  const int maxX = image.width() - 1, maxY = image.height() - 1;
  for (int y = y0; y < y1; ++y) {
    // Source position of this pixel's centre.
    const double fy = std::clamp((y + 0.5 - dest.y) * sy - 0.5, 0.0, static_cast<double>(maxY));
    const int iy = static_cast<int>(fy);
    const int iy2 = std::min(iy + 1, maxY);
    const double wy = fy - iy;
    const uint8_t* r1 = src + static_cast<size_t>(iy) * image.stride();
    const uint8_t* r2 = src + static_cast<size_t>(iy2) * image.stride();
    uint8_t* out = rgb_.data() + (static_cast<size_t>(y) * width_ + x0) * 3;
    for (int x = x0; x < x1; ++x, out += 3) {
      const double fx = std::clamp((x + 0.5 - dest.x) * sx - 0.5, 0.0, static_cast<double>(maxX));
      const int ix = static_cast<int>(fx);
      const int ix2 = std::min(ix + 1, maxX);
      const double wx = fx - ix;
      // Only the first three channels are read, so the alpha of an RGBA32 source is dropped.
      for (int c = 0; c < 3; ++c) {
        const double top = r1[ix * bpp + c] * (1 - wx) + r1[ix2 * bpp + c] * wx;
        const double bottom = r2[ix * bpp + c] * (1 - wx) + r2[ix2 * bpp + c] * wx;
        out[c] = static_cast<uint8_t>(std::lround(top * (1 - wy) + bottom * wy));
      }
    }
  }
}

ImagePtr ImageContext::makeImage() const {
  return Image::adopt(PixelFormat::RGB24, width_, height_, rgb_, width_ * 3);
}

}  // namespace platform
