#pragma once

namespace platform {

// A system font of a size in points, regular or bold.
struct Font {
  double size = 17;
  bool bold = false;
  bool operator==(const Font&) const = default;
  static Font systemFont(double size) { return {size, false}; }
  static Font boldSystemFont(double size) { return {size, true}; }
};

enum class TextAlignment { Left, Center, Right };

}  // namespace platform
