/*
 * Measures text with SDL_ttf at scale pixels per point and converts the results back to points.
 * Opened fonts are cached by pixel size and weight, and layout() offers a shared instance at scale
 * 1.
 */
#include "platform/TextMetrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {
namespace {

const char* kFontRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kFontBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

}  // namespace

// A non-positive scale becomes 1. If TTF_Init fails, every font lookup returns null.
TextMetrics::TextMetrics(double scale) : ttfStarted_(TTF_Init() == 0), scale_(scale > 0 ? scale : 1) {}

TextMetrics::~TextMetrics() {
  fonts_.clear();
  if (ttfStarted_) TTF_Quit();
}

TextMetrics& TextMetrics::layout() {
  static TextMetrics metrics(1);
  return metrics;
}

void TextMetrics::setScale(double scale) {
  if (scale > 0) scale_ = scale;
}

int TextMetrics::pixelSize(const Font& font) const {
  // Rounded and at least 1; 17 points at scale 2 gives 34 pixels.
  return std::max(1, static_cast<int>(std::lround(font.size * scale_)));
}

TTF_Font* TextMetrics::font(int pixelSize, bool bold) {
  if (!ttfStarted_) return nullptr;
  // Sizes are clamped to 1 to 512. Failed opens are not cached, so they are retried on each call
  // but logged once.
  pixelSize = std::clamp(pixelSize, 1, 512);
  auto key = std::make_pair(pixelSize, bold);
  auto it = fonts_.find(key);
  if (it != fonts_.end()) return it->second.get();
  TtfFontPtr f(TTF_OpenFont(bold ? kFontBold : kFontRegular, pixelSize));
  if (!f && !fontMissingLogged_) {
    fontMissingLogged_ = true;
    std::fprintf(stderr, "font not available: %s\n", TTF_GetError());
  }
  TTF_Font* raw = f.get();
  if (f) fonts_[key] = std::move(f);
  return raw;
}

Size TextMetrics::measureText(const std::string& text, const Font& font) {
  TTF_Font* f = this->font(pixelSize(font), font.bold);
  int w = 0, h = 0;
  // Empty text, a missing font or a failed measurement all give a zero size.
  if (!f || text.empty() || TTF_SizeUTF8(f, text.c_str(), &w, &h) != 0) return {};
  return {w / scale_, h / scale_};
}

double TextMetrics::lineHeight(const Font& font) {
  TTF_Font* f = this->font(pixelSize(font), font.bold);
  // Without the font, the size asked for is as good a guess as any.
  return f ? TTF_FontLineSkip(f) / scale_ : font.size * 1.2;
}

}  // namespace platform
