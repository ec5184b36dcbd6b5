#include "platform/AlertView.h"

#include <algorithm>

#include "platform/Button.h"
#include "platform/Label.h"
#include "platform/Log.h"
#include "platform/Window.h"

namespace platform {

AlertView::AlertView(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
                     const std::string& cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(title), message_(message), delegate_(delegate), hasCancel_(!cancelButtonTitle.empty()) {
  if (hasCancel_) buttonTitles_.push_back(cancelButtonTitle);
  for (auto& t : otherButtonTitles) buttonTitles_.push_back(t);
}

std::string AlertView::buttonTitleAtIndex(int i) const {
  return i >= 0 && i < numberOfButtons() ? buttonTitles_[static_cast<size_t>(i)] : std::string();
}

Button* AlertView::buttonAtIndex(int i) const {
  return i >= 0 && i < static_cast<int>(buttons_.size()) ? buttons_[static_cast<size_t>(i)].get() : nullptr;
}

void AlertView::build(Rect screen) {
  for (auto& s : std::vector<ViewPtr>(subviews())) s->removeFromSuperview();
  buttons_.clear();
  setFrame(screen);
  setBackgroundColor({0, 0, 0, 102});
  const double w = std::min(280.0, screen.width - 20), h = 150;
  auto box = std::make_shared<View>(Rect{(screen.width - w) / 2, (screen.height - h) / 2, w, h});
  box->setBackgroundColor({244, 244, 244, 255});
  auto titleLabel = std::make_shared<Label>(Rect{10, 12, w - 20, 26});
  titleLabel->setText(title_);
  titleLabel->setFont(Font::boldSystemFont(17));
  titleLabel->setTextAlignment(TextAlignment::Center);
  // Without a title the message takes the title's place.
  auto messageLabel = std::make_shared<Label>(Rect{10, title_.empty() ? 12.0 : 44.0, w - 20, 40});
  messageLabel->setText(message_);
  messageLabel->setFont(Font::systemFont(14));
  messageLabel->setTextAlignment(TextAlignment::Center);
  box->addSubview(titleLabel);
  box->addSubview(messageLabel);
  const int n = std::max(1, numberOfButtons());
  const double bw = w / n;
  for (int i = 0; i < numberOfButtons(); ++i) {
    auto b = std::make_shared<Button>(Rect{i * bw, h - 50, bw, 50});
    b->setTitle(buttonTitles_[static_cast<size_t>(i)]);
    b->setTitleColor({0, 122, 255, 255});
    b->setTitleFont(i == 0 && hasCancel_ ? Font::boldSystemFont(17) : Font::systemFont(17));
    b->setBackgroundColor({234, 234, 234, 255});
    b->addTarget(ControlEventTouchUpInside, [this, i](Button*) { dismissWithClickedButtonIndex(i); });
    box->addSubview(b);
    buttons_.push_back(b);
  }
  for (auto& v : accessories_) box->addSubview(v);
  addSubview(box);
  box_ = box;
}

void AlertView::addAccessoryView(ViewPtr v) {
  if (!v) return;
  accessories_.push_back(v);
  if (box_) box_->addSubview(v);
}

bool AlertView::show() {
  Window* w = Window::keyWindow();
  if (!w) return false;
  build(w->bounds());
  w->addSubview(sharedSelf());
  LogShown(title_, message_);
  return true;
}

bool AlertView::showMessage(const std::string& title, const std::string& message, const std::string& buttonTitle) {
  return std::make_shared<AlertView>(title, message, nullptr, buttonTitle)->show();
}

void AlertView::dismissWithClickedButtonIndex(int index) {
  auto self = sharedSelf();  // the window held the last reference
  removeFromSuperview();
  if (delegate_) delegate_->alertViewClickedButtonAtIndex(this, index);
}

}  // namespace platform
