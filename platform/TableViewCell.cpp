/*
 * Builds a row view: a content view holding an image view and a bold label. layoutSubviews places
 * them and shifts the content right by kEditIndent while the multi-select circle shows. draw
 * paints the selection highlight or the circle, then a separator line.
 */
#include "platform/TableViewCell.h"

#include <algorithm>

#include "platform/DrawContext.h"
#include "platform/ImageView.h"
#include "platform/Label.h"

namespace platform {

TableViewCell::TableViewCell(TableViewCellStyle, const std::string& reuseIdentifier)
    : View(Rect{0, 0, 320, 44}), reuseId_(reuseIdentifier) {
  setBackgroundColor(Color::white());
  content_ = std::make_shared<View>();
  image_ = std::make_shared<ImageView>();
  label_ = std::make_shared<Label>();
  label_->setFont(Font::boldSystemFont(17));
  content_->addSubview(image_);
  content_->addSubview(label_);
  addSubview(content_);
  layoutSubviews();
}

void TableViewCell::setSelectionStyle(TableViewCellSelectionStyle s) {
  selectionStyle_ = s;
  setNeedsDisplay();
}

void TableViewCell::setSelected(bool on, bool) {
  if (on == selected_) return;
  selected_ = on;
  setNeedsDisplay();
}

void TableViewCell::setEditing(bool on, bool showsCircle) {
  const bool circle = on && showsCircle;
  // Nothing happens unless editing or circle state changes; the circle can only show while
  // editing.
  if (on == editing_ && circle == circle_) return;
  editing_ = on;
  circle_ = circle;
  layoutSubviews();
  setNeedsDisplay();
}

void TableViewCell::layoutSubviews() {
  const double w = frame().width, h = frame().height;
  const double indent = circle_ ? kEditIndent : 0;
  content_->setFrame({indent, 0, w - indent, h});
  double x = 15;
  // An image gets a square as tall as the cell, and the label starts 10 points after it. Example:
  // 320 by 44 with no circle gives image 44 by 44, label x 54 and width 256; with the circle the
  // width becomes 218.
  if (image_->image()) {
    const double side = h;
    image_->setFrame({0, 0, side, side});
    x = side + 10;
  } else {
    image_->setFrame({0, 0, 0, 0});
  }
  label_->setFrame({x, 0, std::max(0.0, w - indent - x - 10), h});
}

void TableViewCell::draw(DrawContext& ctx) {
  const Rect b{0, 0, frame().width, frame().height};
  // Lay the image out again when it was set after the last layout.
  if ((image_->image() != nullptr) != (image_->frame().width > 0)) layoutSubviews();
  // While the circle shows, it carries the selection and the row highlight is not painted.
  if (selected_ && !circle_ && selectionStyle_ != TableViewCellSelectionStyle::None)
    ctx.fillRect(b, selectionStyle_ == TableViewCellSelectionStyle::Blue ? Color{0, 122, 255, 255} : Color{217, 217, 217, 255});
  if (circle_) {
    const double d = 22;
    const Rect c{(kEditIndent - d) / 2, (b.height - d) / 2, d, d};
    ctx.fillEllipse(c, selected_ ? Color{0, 122, 255, 255} : Color{199, 199, 204, 255});
    // The white inner disc leaves a 2-point ring for an unselected row.
    if (!selected_) ctx.fillEllipse({c.x + 2, c.y + 2, d - 4, d - 4}, Color::white());
  }
  ctx.fillRect({15, b.height - 1, b.width - 15, 1}, {200, 199, 204, 255});
}

}  // namespace platform
