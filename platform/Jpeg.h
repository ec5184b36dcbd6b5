#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Image.h"

namespace platform {

// JPEG through libjpeg-turbo. Library errors come back as results (an empty buffer or a null
// image, with the library's message in *error); nothing here exits or prints.

// Largest picture either direction accepts: each side and the total pixel count.
constexpr int kJpegMaxSide = 16384;
constexpr int64_t kJpegMaxPixels = 40'000'000;

// Baseline JPEG of an RGB24 or RGBA32 image (alpha is dropped); quality 1..100 (clamped).
// Empty on failure.
std::vector<uint8_t> encodeJpeg(const Image& image, int quality, std::string* error = nullptr);

// The same from packed RGB24 rows `stride` bytes apart.
std::vector<uint8_t> encodeJpegRgb24(const uint8_t* rgb, int width, int height, int stride, int quality,
                                     std::string* error = nullptr);

// Decodes a whole JPEG (baseline or progressive, colour or grey) into an RGB24 image. A truncated
// file, corrupt entropy data, a picture beyond the limits above or bytes that are no JPEG give
// null: a damaged picture is never returned as good.
ImagePtr decodeJpeg(const uint8_t* data, size_t size, std::string* error = nullptr);
inline ImagePtr decodeJpeg(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
  return decodeJpeg(bytes.data(), bytes.size(), error);
}

}  // namespace platform
