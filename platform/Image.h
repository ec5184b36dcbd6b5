#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Geometry.h"

namespace platform {

enum class PixelFormat { RGB24, RGBA32 };

class VectorDrawing;

// An immutable pixel image. It owns its pixels or shares them with other images through a
// reference count; it never points into a buffer that somebody else frees.
class Image {
 public:
  // Copies `stride`-spaced rows of `data` (RGB24 or RGBA32) into a new image.
  static std::shared_ptr<const Image> copyOf(PixelFormat fmt, int width, int height, const uint8_t* data, int stride);
  // Takes over a buffer of exactly stride*height bytes.
  static std::shared_ptr<const Image> adopt(PixelFormat fmt, int width, int height, std::vector<uint8_t> pixels,
                                            int stride);
  // A plain image filled with one colour.
  static std::shared_ptr<const Image> filled(int width, int height, Color c);

  int width() const { return width_; }
  int height() const { return height_; }
  int stride() const { return stride_; }
  PixelFormat format() const { return format_; }
  int bytesPerPixel() const { return format_ == PixelFormat::RGB24 ? 3 : 4; }
  const uint8_t* pixels() const { return pixels_->data(); }
  // Colour at (x, y); alpha 255 for RGB24.
  Color pixel(int x, int y) const;
  // True when this image names a placeholder drawn for a missing resource.
  bool isPlaceholder() const { return placeholder_; }
  // The drawing these pixels were rasterized from, null for a bitmap.
  const std::shared_ptr<const VectorDrawing>& drawing() const { return drawing_; }
  // `raster` (sharing its pixels) marked as a picture of `drawing`.
  static std::shared_ptr<const Image> ofDrawing(const std::shared_ptr<const Image>& raster,
                                                std::shared_ptr<const VectorDrawing> drawing);

  Image(PixelFormat fmt, int width, int height, int stride, std::shared_ptr<const std::vector<uint8_t>> pixels,
        bool placeholder = false);

 private:
  PixelFormat format_;
  int width_;
  int height_;
  int stride_;
  std::shared_ptr<const std::vector<uint8_t>> pixels_;
  bool placeholder_;
  std::shared_ptr<const VectorDrawing> drawing_;
};

using ImagePtr = std::shared_ptr<const Image>;

}  // namespace platform
