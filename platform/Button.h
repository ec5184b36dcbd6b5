#pragma once
#include <functional>
#include <map>
#include <string>

#include "platform/Control.h"
#include "platform/Font.h"
#include "platform/Image.h"

namespace platform {

// A custom button: per-state image, background image, title and title colour; highlighted while a
// finger is down inside it. A state without its own value uses the highlighted or selected value
// when that flag is set, else the normal one. Main thread only.
class Button : public Control {
 public:
  explicit Button(Rect frame = {});

  void setImage(ImagePtr image, unsigned state = ControlStateNormal);
  void setBackgroundImage(ImagePtr image, unsigned state = ControlStateNormal);
  void setTitle(const std::string& title, unsigned state = ControlStateNormal);
  void setTitleColor(Color c, unsigned state = ControlStateNormal);
  ImagePtr imageForState(unsigned state) const;
  ImagePtr backgroundImageForState(unsigned state) const;
  std::string titleForState(unsigned state) const;
  Color titleColorForState(unsigned state) const;
  // The values for the current state.
  ImagePtr currentImage() const { return imageForState(state()); }
  ImagePtr currentBackgroundImage() const { return backgroundImageForState(state()); }
  std::string currentTitle() const { return titleForState(state()); }
  Color currentTitleColor() const { return titleColorForState(state()); }

  Font titleFont() const { return font_; }
  void setTitleFont(Font f);

  // Typed form of addTarget for handlers that take the button.
  void addTarget(unsigned events, std::function<void(Button*)> action);
  using Control::addTarget;

  void draw(DrawContext& ctx) override;

 private:
  template <class T>
  static const T* lookup(const std::map<unsigned, T>& m, unsigned state);

  std::map<unsigned, ImagePtr> images_;
  std::map<unsigned, ImagePtr> backgrounds_;
  std::map<unsigned, std::string> titles_;
  std::map<unsigned, Color> titleColors_;
  Font font_ = Font::boldSystemFont(15);
};

}  // namespace platform
