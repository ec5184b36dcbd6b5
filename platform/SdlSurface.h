#pragma once
#include <memory>

#include <SDL.h>

#include "platform/Image.h"

namespace platform {

// Frees what SDL keeps per thread (its error text) when the scope ends: SDL never frees it for a
// thread it did not start. Copy SDL_GetError() before the scope ends.
struct SdlThreadScope {
  SdlThreadScope() = default;
  SdlThreadScope(const SdlThreadScope&) = delete;
  SdlThreadScope& operator=(const SdlThreadScope&) = delete;
  ~SdlThreadScope() { SDL_TLSCleanup(); }
};

struct SdlSurfaceDeleter {
  void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
// Owner of one SDL surface.
using SurfacePtr = std::unique_ptr<SDL_Surface, SdlSurfaceDeleter>;

// A copy of the surface's pixels as an image: RGBA32 when the surface has alpha or a colour key,
// RGB24 otherwise. Null when the surface cannot be converted.
ImagePtr imageFromSurface(SDL_Surface* surface, bool placeholder = false);

// A surface over the image's own pixels (no copy; RGB24 or RGBA32 byte order). The surface must
// not outlive the image and must not be drawn into.
SurfacePtr surfaceOverImage(const Image& image);

}  // namespace platform
