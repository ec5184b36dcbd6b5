/*
 * Converts between SDL surfaces and Image: imageFromSurface copies pixels into a packed RGBA32 or
 * RGB24 buffer, and surfaceOverImage wraps an image's existing bytes without copying.
 */
#include "platform/SdlSurface.h"

#include <vector>

namespace platform {

ImagePtr imageFromSurface(SDL_Surface* surface, bool placeholder) {
  if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return nullptr;
  // A colour key counts as alpha, so the result keeps a channel for it.
  const bool alpha = surface->format->Amask != 0 || SDL_HasColorKey(surface) == SDL_TRUE;
  const Uint32 target = alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24;
  SurfacePtr converted(SDL_ConvertSurfaceFormat(surface, target, 0));
  if (!converted) return nullptr;
  const PixelFormat fmt = alpha ? PixelFormat::RGBA32 : PixelFormat::RGB24;
  // Rows are packed without padding (width 10 in RGBA gives 40 bytes), while the surface's pitch
  // may be larger, so rows are copied one at a time.
  const int row = converted->w * (alpha ? 4 : 3);
  std::vector<uint8_t> pixels(static_cast<size_t>(row) * converted->h);
  // On a failed lock, SurfacePtr still frees the converted surface.
  if (SDL_LockSurface(converted.get()) != 0) return nullptr;
  const auto* src = static_cast<const uint8_t*>(converted->pixels);
  for (int y = 0; y < converted->h; ++y)
    SDL_memcpy(pixels.data() + static_cast<size_t>(y) * row, src + static_cast<size_t>(y) * converted->pitch, row);
  SDL_UnlockSurface(converted.get());
  auto buf = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
  return std::make_shared<const Image>(fmt, converted->w, converted->h, row, std::move(buf), placeholder);
}

SurfacePtr surfaceOverImage(const Image& image) {
  const Uint32 fmt = image.format() == PixelFormat::RGBA32 ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24;
  const int depth = image.format() == PixelFormat::RGBA32 ? 32 : 24;
  return SurfacePtr(SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(image.pixels()), image.width(),
                                                       image.height(), depth, image.stride(), fmt));
}

}  // namespace platform
