#pragma once
#include <memory>
#include <string>

#include "platform/View.h"

namespace platform {

class ImageView;
class Label;

enum class TableViewCellStyle { Default };
enum class TableViewCellSelectionStyle { None, Blue, Gray };
enum class TableViewCellAccessoryType { None, DisclosureIndicator, Checkmark };

// One row of a table view: a content view holding an image view on the left and a text label,
// a selection highlight, and in multi-select edit mode a selection circle on the left that moves
// the content to the right. Main thread only.
class TableViewCell : public View {
 public:
  TableViewCell(TableViewCellStyle style, const std::string& reuseIdentifier);

  const std::string& reuseIdentifier() const { return reuseId_; }
  View* contentView() const { return content_.get(); }
  Label* textLabel() const { return label_.get(); }
  ImageView* imageView() const { return image_.get(); }
  TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
  void setSelectionStyle(TableViewCellSelectionStyle s);
  TableViewCellAccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(TableViewCellAccessoryType a) { accessory_ = a; }
  bool isSelected() const { return selected_; }
  void setSelected(bool on, bool animated = false);
  bool isEditing() const { return editing_; }
  // `showsCircle`: the multi-select circle is drawn and the content indented.
  void setEditing(bool on, bool showsCircle);
  static constexpr double kEditIndent = 38;

  void layoutSubviews() override;
  void draw(DrawContext& ctx) override;

 private:
  std::string reuseId_;
  std::shared_ptr<View> content_;
  std::shared_ptr<Label> label_;
  std::shared_ptr<ImageView> image_;
  TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
  TableViewCellAccessoryType accessory_ = TableViewCellAccessoryType::None;
  bool selected_ = false;
  bool editing_ = false;
  bool circle_ = false;
};

}  // namespace platform
