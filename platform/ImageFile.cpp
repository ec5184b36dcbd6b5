/*
 * Picks a decoder from the first bytes of encoded image data, and reads a whole image file for it;
 * a GIF gives only its first frame.
 */
#include "platform/ImageFile.h"

#include <cstring>
#include <vector>

#include "platform/FileBytes.h"
#include "platform/GifSource.h"
#include "platform/Jpeg.h"
#include "platform/Png.h"

namespace platform {

ImagePtr imageWithData(const uint8_t* data, size_t size, std::string* error) {
  // Each test checks the pointer and length first, so a signature is never read past the end of
  // the buffer; JPEG is recognised by its start-of-image marker alone.
  if (data != nullptr && size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return decodeJpeg(data, size, error);
  if (data != nullptr && size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return decodePng(data, size, error);
  if (data != nullptr && size >= 6 && std::memcmp(data, "GIF8", 4) == 0) {
    auto gif = GifSource::fromData(data, size, error);
    return gif ? gif->frame(0) : nullptr;
  }
  if (error) *error = "unknown image format";
  return nullptr;
}

ImagePtr imageWithContentsOfFile(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!readFileBytes(path, kImageFileMaxBytes, bytes, error)) return nullptr;
  // The read succeeds on an empty file, so that case is reported here with its own reason.
  if (bytes.empty()) {
    if (error) *error = path + ": the file is empty";
    return nullptr;
  }
  return imageWithData(bytes.data(), bytes.size(), error);
}

}  // namespace platform
