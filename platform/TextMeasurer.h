#pragma once
#include <string>

#include "platform/Font.h"
#include "platform/Geometry.h"

namespace platform {

// Sizes of text in points, as it would be drawn on one line.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Width and height the text takes on one line; zero for empty text.
  virtual Size measureText(const std::string& text, const Font& font) = 0;
  // How far apart the lines of a text stand.
  virtual double lineHeight(const Font& font) = 0;
};

}  // namespace platform
