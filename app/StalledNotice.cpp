/*
 * Raises a stall notice from a count. Each timer tick calls check(), which compares the count with
 * the last value seen. Once the count has stood still for stalledMs(), check() shows the view,
 * logs the change, lifts it above later sibling views and lets the subclass lay out its badges
 * through place(). Any move of the count hides it again. Badges are built once in the constructor;
 * placeBadge only moves and narrows them.
 */
#include "app/StalledNotice.h"

#include <algorithm>

#include "app/LayoutClass.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

namespace skyhop {

namespace {

using platform::Rect;

struct BadgeLook {
  double width, height;
  Rect title, line;  // in the box, before the box is narrowed
  double titleFont, lineFont;
};

BadgeLook badgeLook() {
  // Three looks, the second and third the same. The label rects are in box points and keep their x
  // and y when placeBadge narrows the box.
  return byLayout<BadgeLook>({420, 96, {0, 6, 420, 46}, {0, 52, 420, 36}, 34, 22},
                             {230, 52, {0, 3, 230, 26}, {0, 29, 230, 19}, 18, 12},
                             {230, 52, {0, 3, 230, 26}, {0, 29, 230, 19}, 18, 12});
}

}  // namespace

StalledNotice::StalledNotice(Rect frame, std::function<uint64_t()> count, std::string title, std::string line,
                             int badges)
    : platform::View(frame), count_(std::move(count)), title_(std::move(title)), line_(std::move(line)) {
  // Takes no touches, so input reaches the views beneath; it starts hidden until a stall is seen.
  setUserInteractionEnabled(false);
  setHidden(true);
  const BadgeLook look = badgeLook();
  for (int i = 0; i < badges; ++i) {
    Badge b;
    b.box = std::make_shared<platform::View>(Rect{0, 0, look.width, look.height});
    b.box->setBackgroundColor({115, 10, 10, 235});  // dark over any picture, white text on it
    b.title = std::make_shared<platform::Label>(look.title);
    b.title->setFont(platform::Font::boldSystemFont(look.titleFont));
    b.title->setText(title_);
    b.line = std::make_shared<platform::Label>(look.line);
    b.line->setFont(platform::Font::systemFont(look.lineFont));
    b.line->setText(line_);
    for (auto* l : {&b.title, &b.line}) {
      (*l)->setTextColor(platform::Color::white());
      (*l)->setTextAlignment(platform::TextAlignment::Center);
      b.box->addSubview(*l);
    }
    addSubview(b.box);
    badges_.push_back(std::move(b));
  }
}

StalledNotice::~StalledNotice() {
  // The timer's block captures this, so it must stop before the view goes.
  if (timer_) timer_->invalidate();
}

void StalledNotice::startWatching() {
  // Taking the count now means only standing still from this moment counts; a second call resets
  // the baseline without adding a timer.
  lastCount_ = count_ ? count_() : 0;
  lastMoveMs_ = platform::MainQueue::timerNow();
  hide();
  if (!timer_)
    timer_ = platform::Timer::scheduled(kNoticeCheckMs / 1000.0, true, [this](platform::Timer&) { check(); });
}

void StalledNotice::stopWatching() {
  if (timer_) timer_->invalidate();
  // Clearing the pointer makes watching() false, so a tick already queued returns at once in
  // check().
  timer_.reset();
  hide();
}

void StalledNotice::check() {
  if (!watching()) return;
  const uint64_t now = platform::MainQueue::timerNow();
  const uint64_t count = count_ ? count_() : 0;
  if (count != lastCount_) {
    lastCount_ = count;
    lastMoveMs_ = now;
  }
  // Clock values are unsigned, and a negative stalledMs() is taken as 0. Example: with stalledMs()
  // 2000 and ticks every 100 ms, the 20th tick after the last move shows it.
  if (now - lastMoveMs_ >= static_cast<uint64_t>(std::max(0, stalledMs())))
    show();
  else
    hide();
}

void StalledNotice::show() {
  // Logs only on the change from hidden to shown; later ticks just recheck order and layout.
  if (hidden()) {
    setHidden(false);
    platform::LogShown(title_, line_);
  }
  // Views added since (the sticks, an overlay) come up behind the notice.
  if (View* parent = superview()) {
    const auto& views = parent->subviews();
    auto self = std::find_if(views.begin(), views.end(), [this](const auto& v) { return v.get() == this; });
    // Views later in the list draw above this one. Only those that are not notices count as
    // covering.
    const bool covered = self != views.end() && std::any_of(std::next(self), views.end(), [](const auto& v) {
                           return dynamic_cast<const StalledNotice*>(v.get()) == nullptr;
                         });
    if (covered) parent->bringSubviewToFront(this);
  }
  place();
}

void StalledNotice::hide() {
  // Hiding a notice that is already hidden logs nothing.
  if (hidden()) return;
  setHidden(true);
  platform::LogShown(title_, "ended");
}

void StalledNotice::placeBadge(size_t i, Rect area, double heightFraction) {
  if (i >= badges_.size()) return;
  const Badge& b = badges_[i];
  const BadgeLook look = badgeLook();
  area.x -= frame().x;  // into the notice's own points
  area.y -= frame().y;
  // Keeps 4 points of margin on each side. Example with look width 230: an area 200 wide gives w =
  // min(230, 192) = 192 and x = area.x + 4; an area 500 wide gives w = 230 and x = area.x + 135.
  const double w = std::min(look.width, std::max(0.0, area.width - 8));
  const double cy = area.y + area.height * heightFraction;
  const Rect f{area.x + (area.width - w) / 2, cy - look.height / 2, w, look.height};
  b.box->setHidden(false);
  b.box->setFrame(f);
  // The labels take the narrowed width, so centred text stays centred in the box.
  b.title->setFrame({look.title.x, look.title.y, f.width, look.title.height});
  b.line->setFrame({look.line.x, look.line.y, f.width, look.line.height});
}

void StalledNotice::hideBadge(size_t i) {
  // An index out of range is ignored, as in placeBadge.
  if (i < badges_.size()) badges_[i].box->setHidden(true);
}

}  // namespace skyhop
