#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Image.h"

namespace platform {

// Largest image file read whole.
constexpr size_t kImageFileMaxBytes = 64u << 20;

// An image from encoded bytes, by their signature: JPEG (libjpeg-turbo), PNG (SDL2_image) or
// GIF (its first frame). Null with a reason in *error for anything else or a damaged picture.
ImagePtr imageWithData(const uint8_t* data, size_t size, std::string* error = nullptr);

// The same from a regular file of at most kImageFileMaxBytes (readRegularFile: the open never
// waits). An empty file is null too, with the reason "<path>: the file is empty".
ImagePtr imageWithContentsOfFile(const std::string& path, std::string* error = nullptr);

}  // namespace platform
