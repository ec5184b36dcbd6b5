#include "platform/Label.h"

#include "platform/DrawContext.h"

namespace platform {

Label::Label(Rect frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  setNeedsDisplay();
}
void Label::setFont(Font f) {
  font_ = f;
  setNeedsDisplay();
}
void Label::setTextColor(Color c) {
  color_ = c;
  setNeedsDisplay();
}
void Label::setTextAlignment(TextAlignment a) {
  align_ = a;
  setNeedsDisplay();
}

void Label::draw(DrawContext& ctx) {
  if (!text_.empty()) ctx.drawText(text_, font_, color_, {0, 0, frame().width, frame().height}, align_);
}

}  // namespace platform
