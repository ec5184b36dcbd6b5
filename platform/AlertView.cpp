#include "platform/AlertView.h"

#include <algorithm>
#include <cmath>

#include "platform/Button.h"
#include "platform/Label.h"
#include "platform/Log.h"
#include "platform/TextMetrics.h"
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
constexpr double kButtonHeight = 50, kTitleFont = 17, kMessageFont = 14;

// A box that leaves the screen free: a strip at most this wide, its title and message one under
// the other, its buttons side by side at its right end over its whole height.
constexpr double kFreeMaxWidth = 480, kFreeMinHeight = 30, kFreeTextTop = 2, kFreeTextInset = 8;
constexpr double kFreeMinButtonWidth = 56, kFreeButtonPadding = 12, kFreeTitleFont = 13, kFreeMessageFont = 12;

// The rule every alert on the key window follows now: none, it holds the screen; else the area its
// box stands in. Main thread.
std::optional<Rect> g_freeArea;

}  // namespace

void AlertView::build(Rect screen) {
  for (auto& s : std::vector<ViewPtr>(subviews())) s->removeFromSuperview();
  buttons_.clear();
  setFrame(screen);
  freeArea_ = g_freeArea;
  auto titleLabel = std::make_shared<Label>();
  titleLabel->setText(title_);
  titleLabel->setNumberOfLines(0);
  auto messageLabel = std::make_shared<Label>();
  messageLabel->setText(message_);
  messageLabel->setNumberOfLines(0);
  ViewPtr box;
  if (freeArea_) {
    setBackgroundColor(Color::clear());
    box = buildFree(*freeArea_, titleLabel, messageLabel);
  } else {
    setBackgroundColor({0, 0, 0, 102});
    titleLabel->setFont(Font::boldSystemFont(kTitleFont));
    titleLabel->setTextAlignment(TextAlignment::Center);
    messageLabel->setFont(Font::systemFont(kMessageFont));
    messageLabel->setTextAlignment(TextAlignment::Center);
    const double w = std::min(kMaxBoxWidth, screen.width - 2 * kScreenMargin), textWidth = w - 2 * kTextInset;
    // The texts end above the buttons, the box inside the screen: a message too long for that is
    // cut with "…" on its last line; a title only where it would leave the message less than its
    // least height.
    const double textBottom = std::max(kMinBoxHeight, screen.height - 2 * kScreenMargin) - kButtonHeight - kMessageGap;
    double titleHeight = 0;
    if (!title_.empty()) {
      const double room = textBottom - kTitleTop - kTitleGap - kMinMessageHeight;
      titleHeight =
          std::clamp(titleLabel->textHeightForWidth(textWidth), kMinTitleHeight, std::max(kMinTitleHeight, room));
    }
    // Without a title the message takes the title's place.
    const double messageTop = title_.empty() ? kTitleTop : kTitleTop + titleHeight + kTitleGap;
    const double messageHeight = std::clamp(messageLabel->textHeightForWidth(textWidth), kMinMessageHeight,
                                            std::max(kMinMessageHeight, textBottom - messageTop));
    const double h = std::max(kMinBoxHeight, messageTop + messageHeight + kMessageGap + kButtonHeight);
    box = std::make_shared<View>(Rect{(screen.width - w) / 2, (screen.height - h) / 2, w, h});
    titleLabel->setFrame({kTextInset, kTitleTop, textWidth, std::max(titleHeight, kMinTitleHeight)});
    messageLabel->setFrame({kTextInset, messageTop, textWidth, messageHeight});
    box->addSubview(titleLabel);
    box->addSubview(messageLabel);
    const int n = std::max(1, numberOfButtons());
    const double bw = w / n;
    for (int i = 0; i < numberOfButtons(); ++i) addButton(*box, i, {i * bw, h - kButtonHeight, bw, kButtonHeight});
  }
  box->setBackgroundColor({244, 244, 244, 255});
  for (auto& v : accessories_) box->addSubview(v);
  addSubview(box);
  box_ = box;
}

ViewPtr AlertView::buildFree(Rect area, const std::shared_ptr<Label>& title, const std::shared_ptr<Label>& message) {
  // The held box's fonts where a line of each fits the area, smaller ones where not.
  TextMetrics& m = TextMetrics::layout();
  const bool large = m.lineHeight(Font::boldSystemFont(kTitleFont)) + m.lineHeight(Font::systemFont(kMessageFont)) +
                         2 * kFreeTextTop <=
                     area.height;
  title->setFont(Font::boldSystemFont(large ? kTitleFont : kFreeTitleFont));
  message->setFont(Font::systemFont(large ? kMessageFont : kFreeMessageFont));
  std::vector<double> widths;
  double buttonsWidth = 0;
  for (int i = 0; i < numberOfButtons(); ++i) {
    const double tw = m.measureText(buttonTitles_[static_cast<size_t>(i)], buttonFont(i)).width;
    widths.push_back(std::max(kFreeMinButtonWidth, tw + 2 * kFreeButtonPadding));
    buttonsWidth += widths.back();
  }
  const double w = std::min(kFreeMaxWidth, area.width);
  const double textWidth = std::max(0.0, w - buttonsWidth - 2 * kFreeTextInset);
  // Whole lines: the title's as many as leave the message one, the message's what is left; each
  // text a line at least, cut with "…" where it needs more than the area holds.
  const double room = area.height - 2 * kFreeTextTop;
  auto linesOf = [&](const Label& l, double lineHeight, double height) {
    const double needed = std::round(l.textHeightForWidth(textWidth) / lineHeight);
    return std::max(1.0, std::min(needed, std::floor(height / lineHeight + 1e-6))) * lineHeight;
  };
  const double titleLine = m.lineHeight(title->font()), messageLine = m.lineHeight(message->font());
  const double titleHeight =
      title_.empty() ? 0 : linesOf(*title, titleLine, room - (message_.empty() ? 0 : messageLine));
  const double messageHeight = message_.empty() ? 0 : linesOf(*message, messageLine, room - titleHeight);
  const double h = std::max(kFreeMinHeight, titleHeight + messageHeight + 2 * kFreeTextTop);
  auto box = std::make_shared<View>(Rect{area.x + (area.width - w) / 2, area.y, w, h});
  const double top = (h - titleHeight - messageHeight) / 2;
  title->setFrame({kFreeTextInset, top, textWidth, titleHeight});
  message->setFrame({kFreeTextInset, top + titleHeight, textWidth, messageHeight});
  box->addSubview(title);
  box->addSubview(message);
  double x = w - buttonsWidth;
  for (int i = 0; i < numberOfButtons(); ++i) {
    addButton(*box, i, {x, 0, widths[static_cast<size_t>(i)], h});
    x += widths[static_cast<size_t>(i)];
  }
  return box;
}

Font AlertView::buttonFont(int i) const {
  return i == 0 && hasCancel_ ? Font::boldSystemFont(17) : Font::systemFont(17);
}

void AlertView::addButton(View& box, int i, Rect frame) {
  auto b = std::make_shared<Button>(frame);
  b->setTitle(buttonTitles_[static_cast<size_t>(i)]);
  b->setTitleColor({0, 122, 255, 255});
  b->setTitleFont(buttonFont(i));
  b->setBackgroundColor({234, 234, 234, 255});
  b->addTarget(ControlEventTouchUpInside, [this, i](Button*) { dismissWithClickedButtonIndex(i); });
  box.addSubview(b);
  buttons_.push_back(b);
}

View* AlertView::hitTest(Point p) {
  View* hit = View::hitTest(p);
  return hit == this && freeArea_ ? nullptr : hit;
}

void AlertView::leaveScreenFree(Rect boxArea) {
  g_freeArea = boxArea;
  relayoutShown();
}

void AlertView::holdScreen() {
  g_freeArea.reset();
  relayoutShown();
}

void AlertView::relayoutShown() {
  Window* w = Window::keyWindow();
  if (!w) return;
  for (auto& v : std::vector<ViewPtr>(w->subviews()))
    if (auto* a = dynamic_cast<AlertView*>(v.get()); a && a->freeArea_ != g_freeArea) a->build(w->bounds());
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
