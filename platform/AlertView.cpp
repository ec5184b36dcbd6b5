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

namespace {

// The box: as wide as it was always, within a margin of the screen's edges; its texts a margin in
// from its sides, the title's line and the message's two lines at least, the buttons' row at the
// bottom. It grows down for longer texts, up to the screen's height less the margins.
constexpr double kMaxBoxWidth = 280, kMinBoxHeight = 150, kScreenMargin = 10, kTextInset = 10;
constexpr double kTitleTop = 12, kMinTitleHeight = 26, kTitleGap = 6, kMinMessageHeight = 40, kMessageGap = 16;
constexpr double kButtonHeight = 50;

}  // namespace

void AlertView::build(Rect screen) {
  for (auto& s : std::vector<ViewPtr>(subviews())) s->removeFromSuperview();
  buttons_.clear();
  setFrame(screen);
  setBackgroundColor({0, 0, 0, 102});
  const double w = std::min(kMaxBoxWidth, screen.width - 2 * kScreenMargin), textWidth = w - 2 * kTextInset;
  auto titleLabel = std::make_shared<Label>();
  titleLabel->setText(title_);
  titleLabel->setFont(Font::boldSystemFont(17));
  titleLabel->setTextAlignment(TextAlignment::Center);
  titleLabel->setNumberOfLines(0);
  auto messageLabel = std::make_shared<Label>();
  messageLabel->setText(message_);
  messageLabel->setFont(Font::systemFont(14));
  messageLabel->setTextAlignment(TextAlignment::Center);
  messageLabel->setNumberOfLines(0);
  // The texts end above the buttons, the box inside the screen: a message too long for that is
  // cut with "…" on its last line; a title only where it would leave the message less than its
  // least height.
  const double textBottom = std::max(kMinBoxHeight, screen.height - 2 * kScreenMargin) - kButtonHeight - kMessageGap;
  double titleHeight = 0;
  if (!title_.empty()) {
    const double room = textBottom - kTitleTop - kTitleGap - kMinMessageHeight;
    titleHeight = std::clamp(titleLabel->textHeightForWidth(textWidth), kMinTitleHeight, std::max(kMinTitleHeight, room));
  }
  // Without a title the message takes the title's place.
  const double messageTop = title_.empty() ? kTitleTop : kTitleTop + titleHeight + kTitleGap;
  const double messageHeight = std::clamp(messageLabel->textHeightForWidth(textWidth), kMinMessageHeight,
                                          std::max(kMinMessageHeight, textBottom - messageTop));
  const double h = std::max(kMinBoxHeight, messageTop + messageHeight + kMessageGap + kButtonHeight);
  auto box = std::make_shared<View>(Rect{(screen.width - w) / 2, (screen.height - h) / 2, w, h});
  box->setBackgroundColor({244, 244, 244, 255});
  titleLabel->setFrame({kTextInset, kTitleTop, textWidth, std::max(titleHeight, kMinTitleHeight)});
  messageLabel->setFrame({kTextInset, messageTop, textWidth, messageHeight});
  box->addSubview(titleLabel);
  box->addSubview(messageLabel);
  const int n = std::max(1, numberOfButtons());
  const double bw = w / n;
  for (int i = 0; i < numberOfButtons(); ++i) {
    auto b = std::make_shared<Button>(Rect{i * bw, h - kButtonHeight, bw, kButtonHeight});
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
