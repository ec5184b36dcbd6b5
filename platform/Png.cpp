#include "platform/Png.h"

#include <SDL_image.h>

#include <vector>

#include "platform/FileBytes.h"
#include "platform/SdlSurface.h"

namespace platform {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// True when the chunks after the signature follow each other within the bytes up to an IEND
// chunk. The PNG reader underneath does not notice a short read (it goes on with stale bytes,
// and a huge chunk length then keeps it busy for minutes), so it only gets whole files.
bool wholeChunks(const uint8_t* data, size_t size) {
  size_t pos = 8;
  while (pos + 12 <= size) {
    const uint32_t len = be32(data + pos);
    if (len > 0x7FFFFFFFu || len > size - pos - 12) return false;
    if (SDL_memcmp(data + pos + 4, "IEND", 4) == 0) return true;
    pos += 12 + len;
  }
  return false;
}

template <typename T>
T fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return T{};
}

}  // namespace

bool writePng(const Image& image, const std::string& path, std::string* error) {
  SdlThreadScope tls;
  SurfacePtr surface = surfaceOverImage(image);
  if (!surface) return fail<bool>(error, SDL_GetError());
  if (IMG_SavePNG(surface.get(), path.c_str()) != 0) return fail<bool>(error, IMG_GetError());
  return true;
}

ImagePtr decodePng(const uint8_t* data, size_t size, std::string* error) {
  SdlThreadScope tls;
  // Signature, then the IHDR chunk: length, type, width, height.
  if (data == nullptr || size < 24 || SDL_memcmp(data, kSignature, 8) != 0 || SDL_memcmp(data + 12, "IHDR", 4) != 0)
    return fail<ImagePtr>(error, "not a PNG");
  const uint32_t w = be32(data + 16);
  const uint32_t h = be32(data + 20);
  if (w == 0 || h == 0 || w > kPngMaxSide || h > kPngMaxSide || int64_t{w} * h > kPngMaxPixels)
    return fail<ImagePtr>(error, "PNG picture size out of range");
  if (size > kPngMaxFileBytes) return fail<ImagePtr>(error, "PNG too large");
  if (!wholeChunks(data, size)) return fail<ImagePtr>(error, "PNG truncated or damaged");
  SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
  if (rw == nullptr) return fail<ImagePtr>(error, SDL_GetError());
  SurfacePtr surface(IMG_LoadPNG_RW(rw));
  SDL_RWclose(rw);
  if (!surface) return fail<ImagePtr>(error, IMG_GetError());
  ImagePtr image = imageFromSurface(surface.get());
  if (!image) return fail<ImagePtr>(error, SDL_GetError());
  return image;
}

ImagePtr readPng(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, kPngMaxFileBytes, bytes, error)) return nullptr;
  return decodePng(bytes.data(), bytes.size(), error);
}

}  // namespace platform
