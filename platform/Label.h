#pragma once
#include <string>

#include "platform/Font.h"
#include "platform/View.h"

namespace platform {

// One line of text in a font and colour, aligned in the label's bounds; clear background and no
// touch interaction by default. Main thread only.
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

  void draw(DrawContext& ctx) override;

 private:
  std::string text_;
  Font font_;
  Color color_ = Color::black();
  TextAlignment align_ = TextAlignment::Left;
};

}  // namespace platform
