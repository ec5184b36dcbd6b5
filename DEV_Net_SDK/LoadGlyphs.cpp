#include "DEV_Net_SDK/LoadGlyphs.h"

#include <cstdio>
#include <string>

#include "DEV_Net_SDK/SdkSettings.h"

namespace devnet {
namespace {

// Owns the glyph file while one title is rendered.
struct GlyphFile {
  ~GlyphFile() {
    if (file != nullptr) std::fclose(file);
  }
  bool Open() {
    if (file == nullptr) file = std::fopen(sdkSettings().fontPath.Get().c_str(), "rb");
    return file != nullptr;
  }
  // Reads the glyph at offset into out; false when it is not all there.
  bool Read(long offset, uint8_t* out) {
    if (offset < 0 || std::fseek(file, offset, SEEK_SET) != 0) return false;
    return std::fread(out, 1, kGlyphBytes, file) == static_cast<size_t>(kGlyphBytes);
  }
  FILE* file = nullptr;
};

}  // namespace

long GlyphOffset(uint8_t lead, uint8_t trail) {
  return ((static_cast<long>(lead) - 0xA1) * kGlyphsPerRow + (static_cast<long>(trail) - 0xA1)) * kGlyphBytes;
}

int LoadGlyphs(const uint8_t* text, int textLength, uint8_t* buffer, int capacity, int* glyphBytes) {
  if (glyphBytes != nullptr) *glyphBytes = 0;
  if (text == nullptr || glyphBytes == nullptr || textLength <= 0 || text[0] == 0) return 0;
  if (buffer == nullptr || capacity < 0) capacity = 0;
  int result = 1;
  GlyphFile font;
  for (int i = 0; i < textLength && text[i] != 0;) {
    const uint8_t lead = text[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if (i + 1 >= textLength || text[i + 1] == 0) break;  // a lead byte without its trail
    const uint8_t trail = text[i + 1];
    i += 2;
    if (*glyphBytes + kGlyphBytes > capacity) {
      result = 0;  // no room: the count never claims more than the buffer holds
      break;
    }
    if (!font.Open() || !font.Read(GlyphOffset(lead, trail), buffer + *glyphBytes)) result = 0;
    *glyphBytes += kGlyphBytes;
  }
  return result;
}

}  // namespace devnet
