#pragma once
#include <string>
#include <vector>

#include "platform/Font.h"
#include "platform/View.h"

namespace platform {

class TextMeasurer;

// Text in a font and colour, aligned in the label's bounds and vertically centred there; clear
// background and no touch interaction by default. One line (clipped to the bounds) unless told to
// take more: then it breaks lines at spaces, at '\n', and inside a word longer than a line where
// it must, laid out in points with TextMetrics::layout(), and ends the last line that fits with
// "…" when text is left over. Main thread only.
class Label : public View {
 public:
  explicit Label(Rect frame = {});

  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  Font font() const { return font_; }
  void setFont(Font f);
  Color textColor() const { return color_; }
  void setTextColor(Color c);
  TextAlignment textAlignment() const { return align_; }
  void setTextAlignment(TextAlignment a);
  // How many lines the text may take: 1 (the default) one line, 0 as many as the bounds hold,
  // n at most n (and at most as many as the bounds hold).
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n);

  // The height the text needs at `width`, with the font and the number of lines.
  double textHeightForWidth(double width) const;
  // The lines drawn in the bounds as they are now.
  std::vector<std::string> lines() const;

  // Breaks `text` into lines of at most `width` points in `font`: at most `maxLines` (0: no
  // limit), the last ending in "…" when text is left over. Spaces where a line breaks are dropped;
  // a line holds one character at least.
  static std::vector<std::string> wrap(const std::string& text, const Font& font, double width, int maxLines,
                                       TextMeasurer& measurer);

  void draw(DrawContext& ctx) override;

 private:
  std::string text_;
  Font font_;
  Color color_ = Color::black();
  TextAlignment align_ = TextAlignment::Left;
  int lines_ = 1;
  // The lines last laid out, and for what.
  struct Layout {
    bool valid = false;
    Size size;
    std::vector<std::string> lines;
  };
  mutable Layout layout_;
};

}  // namespace platform
