#pragma once
#include <map>
#include <string>
#include <utility>

#include "platform/SdlHandles.h"
#include "platform/TextMeasurer.h"

namespace platform {

// The fonts text is drawn with (DejaVu Sans, regular and bold, through SDL2_ttf), opened at a
// font's size in pixels for `scale` pixels per point and kept, and the sizes text takes in them,
// in points. The renderer draws with one; labels lay out with layout(). Main thread only.
class TextMetrics : public TextMeasurer {
 public:
  explicit TextMetrics(double scale = 1);
  ~TextMetrics() override;
  TextMetrics(const TextMetrics&) = delete;
  TextMetrics& operator=(const TextMetrics&) = delete;

  // The metrics labels lay out with: one pixel a point, so lines break alike at every scale the
  // screen is drawn at.
  static TextMetrics& layout();

  double scale() const { return scale_; }
  void setScale(double scale);
  // The size in pixels a font is opened at for the scale.
  int pixelSize(const Font& font) const;
  // The font at a size in pixels; null when it cannot be opened (said once on stderr).
  TTF_Font* font(int pixelSize, bool bold);

  Size measureText(const std::string& text, const Font& font) override;
  double lineHeight(const Font& font) override;

 private:
  bool ttfStarted_ = false;
  double scale_;
  std::map<std::pair<int, bool>, TtfFontPtr> fonts_;
  bool fontMissingLogged_ = false;
};

}  // namespace platform
