#pragma once
#include <cstdint>

namespace devnet {

// Title glyphs of the Dev61 overlay: 12 x 18 one-bit bitmaps of 27 bytes, one per GB2312
// double-byte character, read from the glyph file (sdkSettings().fontPath, "Font.bin" by
// default). The file holds the GB2312 table in row-major order, 94 glyphs a row, starting with
// the character 0xA1 0xA1.
constexpr int kGlyphBytes = 27;
constexpr int kGlyphWidth = 12;
constexpr int kGlyphHeight = 18;
constexpr int kGlyphsPerRow = 94;

// Renders the title (at most textLength bytes, up to its NUL) into buffer: each pair of a lead
// byte of 0x80 or above and its trail byte gives 27 bytes at the count, which grows by 27 per
// pair as long as it stays within capacity, whether or not the glyph could be read (a missing
// file or a glyph outside it leaves its bytes as they were). Bytes below 0x80 give no glyph.
// Returns 1 when every glyph was read, else 0; *glyphBytes is 0 for an empty title.
int LoadGlyphs(const uint8_t* text, int textLength, uint8_t* buffer, int capacity, int* glyphBytes);

// The offset of a character's glyph in the file; negative for a pair before the table's start.
long GlyphOffset(uint8_t lead, uint8_t trail);

}  // namespace devnet
