/*
 * Immutable images over shared pixel buffers. The constructor checks geometry and throws; the
 * factories check first and return null instead. copyOf packs rows tightly, adopt keeps a buffer
 * and stride as given, filled repeats one colour, and ofDrawing shares an existing raster's pixels
 * while attaching a vector drawing.
 */
#include "platform/Image.h"

#include <cstring>
#include <stdexcept>

namespace platform {

Image::Image(PixelFormat fmt, int width, int height, int stride, std::shared_ptr<const std::vector<uint8_t>> pixels,
             bool placeholder)
    : format_(fmt), width_(width), height_(height), stride_(stride), pixels_(std::move(pixels)),
      placeholder_(placeholder) {
  // RGB24 takes three bytes a pixel, the other format four.
  const int bpp = fmt == PixelFormat::RGB24 ? 3 : 4;
  // A 10-pixel RGBA row needs stride of at least 40, and at stride 40 three rows need 120 bytes;
  // zero width or height passes here but not in the factories.
  if (width < 0 || height < 0 || stride < width * bpp || !pixels_ ||
      pixels_->size() < static_cast<size_t>(stride) * static_cast<size_t>(height))
    throw std::invalid_argument("Image: bad geometry");
}

std::shared_ptr<const Image> Image::copyOf(PixelFormat fmt, int width, int height, const uint8_t* data, int stride) {
  const int bpp = fmt == PixelFormat::RGB24 ? 3 : 4;
  if (width <= 0 || height <= 0 || data == nullptr || stride < width * bpp) return nullptr;
  const int row = width * bpp;
  auto buf = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(row) * height);
  // Each source row's padding is dropped: at source stride 48, 40 bytes a row go into a stride-40
  // buffer.
  for (int y = 0; y < height; ++y) std::memcpy(buf->data() + static_cast<size_t>(y) * row, data + static_cast<size_t>(y) * stride, row);
  return std::make_shared<const Image>(fmt, width, height, row, std::move(buf));
}

std::shared_ptr<const Image> Image::adopt(PixelFormat fmt, int width, int height, std::vector<uint8_t> pixels,
                                          int stride) {
  const int bpp = fmt == PixelFormat::RGB24 ? 3 : 4;
  if (width <= 0 || height <= 0 || stride < width * bpp ||
      pixels.size() < static_cast<size_t>(stride) * static_cast<size_t>(height))
    return nullptr;
  return std::make_shared<const Image>(fmt, width, height, stride,
                                       std::make_shared<const std::vector<uint8_t>>(std::move(pixels)));
}

std::shared_ptr<const Image> Image::filled(int width, int height, Color c) {
  if (width <= 0 || height <= 0) return nullptr;
  std::vector<uint8_t> px(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = c.r;
    px[i + 1] = c.g;
    px[i + 2] = c.b;
    px[i + 3] = c.a;
  }
  return adopt(PixelFormat::RGBA32, width, height, std::move(px), width * 4);
}

std::shared_ptr<const Image> Image::ofDrawing(const std::shared_ptr<const Image>& raster,
                                             std::shared_ptr<const VectorDrawing> drawing) {
  if (!raster) return nullptr;
  // The new image points at the same pixel buffer, with the same stride, and only gains the
  // drawing.
  auto img = std::make_shared<Image>(raster->format_, raster->width_, raster->height_, raster->stride_, raster->pixels_);
  img->drawing_ = std::move(drawing);
  return img;
}

Color Image::pixel(int x, int y) const {
  // Outside the image the colour is fully transparent.
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clear();
  const uint8_t* p = pixels() + static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * bytesPerPixel();
  // RGB24 pixels read as opaque.
  return format_ == PixelFormat::RGB24 ? Color{p[0], p[1], p[2], 255} : Color{p[0], p[1], p[2], p[3]};
}

}  // namespace platform
