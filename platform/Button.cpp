/*
 * Stores each per-state value in a map keyed by the control-state bit mask, and resolves a state
 * to a value through lookup's fallback chain. Every setter marks the button for redraw. draw
 * layers the background image, the image, the title and, when disabled, a translucent white veil,
 * all from the current state's values.
 */
#include "platform/Button.h"

#include <algorithm>

#include "platform/DrawContext.h"

namespace platform {

Button::Button(Rect frame) : Control(frame) {}

// Tries the exact state first, then Disabled, Highlighted and Selected when those bits are set,
// then Normal. For Highlighted|Selected (5) with only Selected and Normal entries, 5 and 1 miss
// and 4 is found. Returns null when nothing matches.
template <class T>
const T* Button::lookup(const std::map<unsigned, T>& m, unsigned state) {
  auto find = [&](unsigned s) -> const T* {
    auto it = m.find(s);
    return it == m.end() ? nullptr : &it->second;
  };
  if (const T* v = find(state)) return v;
  if (state & ControlStateDisabled)
    if (const T* v = find(ControlStateDisabled)) return v;
  if (state & ControlStateHighlighted)
    if (const T* v = find(ControlStateHighlighted)) return v;
  if (state & ControlStateSelected)
    if (const T* v = find(ControlStateSelected)) return v;
  return find(ControlStateNormal);
}

void Button::setImage(ImagePtr image, unsigned state) {
  images_[state] = std::move(image);
  setNeedsDisplay();
}
void Button::setBackgroundImage(ImagePtr image, unsigned state) {
  backgrounds_[state] = std::move(image);
  setNeedsDisplay();
}
void Button::setTitle(const std::string& title, unsigned state) {
  titles_[state] = title;
  setNeedsDisplay();
}
void Button::setTitleColor(Color c, unsigned state) {
  titleColors_[state] = c;
  setNeedsDisplay();
}
void Button::setTitleFont(Font f) {
  font_ = f;
  setNeedsDisplay();
}

ImagePtr Button::imageForState(unsigned state) const {
  const ImagePtr* p = lookup(images_, state);
  return p ? *p : nullptr;
}
ImagePtr Button::backgroundImageForState(unsigned state) const {
  const ImagePtr* p = lookup(backgrounds_, state);
  return p ? *p : nullptr;
}
std::string Button::titleForState(unsigned state) const {
  const std::string* p = lookup(titles_, state);
  return p ? *p : std::string();
}
Color Button::titleColorForState(unsigned state) const {
  const Color* p = lookup(titleColors_, state);
  // White when no colour is set for the state or for Normal.
  return p ? *p : Color::white();
}

void Button::addTarget(unsigned events, std::function<void(Button*)> action) {
  // Empty actions are dropped here, because the wrapping lambda would never be empty.
  if (!action) return;
  // The cast holds because Control passes itself as the sender.
  Control::addTarget(events, [action = std::move(action)](Control* c) { action(static_cast<Button*>(c)); });
}

void Button::draw(DrawContext& ctx) {
  const Rect b{0, 0, frame().width, frame().height};
  if (auto bg = currentBackgroundImage()) ctx.drawImage(bg, b);
  const std::string title = currentTitle();
  if (auto img = currentImage()) {
    if (title.empty()) {
      ctx.drawImage(img, b);
    } else {
      // Image at its size on the left of the title, both centred as a group.
      const double w = std::min<double>(img->width(), b.width), h = std::min<double>(img->height(), b.height);
      ctx.drawImage(img, {0, (b.height - h) / 2, w, h});
    }
  }
  if (!title.empty()) ctx.drawText(title, font_, currentTitleColor(), b, TextAlignment::Center);
  // Alpha 96 of 255 lightens everything drawn above it.
  if (!enabled()) ctx.fillRect(b, {255, 255, 255, 96});
}

}  // namespace platform
