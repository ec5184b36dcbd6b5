#include "app/NoVideoNotice.h"

#include <algorithm>

#include "app/LayoutClass.h"
#include "platform/LocalizedString.h"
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
  return byLayout<BadgeLook>({420, 96, {0, 6, 420, 46}, {0, 52, 420, 36}, 34, 22},
                             {230, 52, {0, 3, 230, 26}, {0, 29, 230, 19}, 18, 12},
                             {230, 52, {0, 3, 230, 26}, {0, 29, 230, 19}, 18, 12});
}

// Where a badge sits over a picture: centred across it, a third of the way down (clear of the top
// bars above and the message line at the screen's centre), never wider than the picture.
Rect badgeFrame(const BadgeLook& look, Rect picture) {
  const double w = std::min(look.width, std::max(0.0, picture.width - 8));
  const double cy = picture.y + picture.height * 0.3;
  return {picture.x + (picture.width - w) / 2, cy - look.height / 2, w, look.height};
}

}  // namespace

NoVideoNotice::NoVideoNotice(Rect frame, std::function<uint64_t()> pictures,
                             std::function<std::vector<Rect>()> pictureFrames)
    : platform::View(frame), pictures_(std::move(pictures)), pictureFrames_(std::move(pictureFrames)) {
  setUserInteractionEnabled(false);
  setHidden(true);
  const BadgeLook look = badgeLook();
  for (int i = 0; i < 2; ++i) {
    Badge b;
    b.box = std::make_shared<platform::View>(Rect{0, 0, look.width, look.height});
    b.box->setBackgroundColor({115, 10, 10, 235});  // dark over any picture, white text on it
    b.title = std::make_shared<platform::Label>(look.title);
    b.title->setFont(platform::Font::boldSystemFont(look.titleFont));
    b.title->setText(titleText());
    b.line = std::make_shared<platform::Label>(look.line);
    b.line->setFont(platform::Font::systemFont(look.lineFont));
    b.line->setText(lineText());
    for (auto* l : {&b.title, &b.line}) {
      (*l)->setTextColor(platform::Color::white());
      (*l)->setTextAlignment(platform::TextAlignment::Center);
      b.box->addSubview(*l);
    }
    addSubview(b.box);
    badges_.push_back(std::move(b));
  }
}

NoVideoNotice::~NoVideoNotice() {
  if (timer_) timer_->invalidate();
}

std::string NoVideoNotice::titleText() { return platform::LocalizedString("noVideo_localized"); }

std::string NoVideoNotice::lineText() { return platform::LocalizedString("noVideoLine_localized"); }

void NoVideoNotice::startWatching() {
  lastCount_ = pictures_ ? pictures_() : 0;
  lastPictureMs_ = platform::MainQueue::timerNow();
  hide();
  if (!timer_)
    timer_ = platform::Timer::scheduled(kNoVideoCheckMs / 1000.0, true, [this](platform::Timer&) { check(); });
}

void NoVideoNotice::stopWatching() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  hide();
}

void NoVideoNotice::check() {
  if (!watching()) return;
  const uint64_t now = platform::MainQueue::timerNow();
  const uint64_t count = pictures_ ? pictures_() : 0;
  if (count != lastCount_) {
    lastCount_ = count;
    lastPictureMs_ = now;
  }
  if (now - lastPictureMs_ >= static_cast<uint64_t>(std::max(0, noPictureMs)))
    show();
  else
    hide();
}

void NoVideoNotice::show() {
  if (hidden()) {
    setHidden(false);
    platform::LogShown(titleText(), lineText());
  }
  // Views added since (the sticks, an overlay) come up behind the notice.
  if (View* parent = superview())
    if (parent->subviews().back().get() != this) parent->bringSubviewToFront(this);
  place();
}

void NoVideoNotice::hide() {
  if (hidden()) return;
  setHidden(true);
  platform::LogShown(titleText(), "ended");
}

void NoVideoNotice::place() {
  const std::vector<Rect> pictures = pictureFrames_ ? pictureFrames_() : std::vector<Rect>{};
  const BadgeLook look = badgeLook();
  for (size_t i = 0; i < badges_.size(); ++i) {
    const Badge& b = badges_[i];
    const bool used = i < pictures.size();
    b.box->setHidden(!used);
    if (!used) continue;
    Rect picture = pictures[i];  // into the notice's own points
    picture.x -= frame().x;
    picture.y -= frame().y;
    const Rect f = badgeFrame(look, picture);
    b.box->setFrame(f);
    b.title->setFrame({look.title.x, look.title.y, f.width, look.title.height});
    b.line->setFrame({look.line.x, look.line.y, f.width, look.line.height});
  }
}

}  // namespace skyhop
