#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Image.h"

namespace platform {

// PNG through SDL2_image.

// Largest picture accepted when reading: each side, all pixels, and the size of a PNG file.
constexpr int kPngMaxSide = 16384;
constexpr int64_t kPngMaxPixels = 32'000'000;
constexpr size_t kPngMaxFileBytes = 64u << 20;

// Writes the image (RGB24 or RGBA32) as a PNG file; false when it cannot be written.
bool writePng(const Image& image, const std::string& path, std::string* error = nullptr);

// Reads a PNG file: RGBA32 when it carries transparency, RGB24 otherwise. Null for a missing,
// truncated or corrupt file, or one beyond the limits above.
ImagePtr readPng(const std::string& path, std::string* error = nullptr);

// The same from bytes in memory.
ImagePtr decodePng(const uint8_t* data, size_t size, std::string* error = nullptr);

}  // namespace platform
