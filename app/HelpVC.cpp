/*
 * Builds the help screen in code. loadView creates the root view, a full-size scroll view and a
 * back button. viewDidLoad sizes the view by device layout, lays kHelpPages localized pictures
 * side by side in the scroll view and adds left and right arrows. The arrows move the content
 * offset by one view width, and scrollViewDidScroll shows or hides them so the left one is hidden
 * on the first page and the right one on the last. Back pops the navigation controller.
 */
#include "app/HelpVC.h"

#include <string>

#include "app/LayoutClass.h"
#include "app/SetupVC.h"
#include "platform/Device.h"
#include "platform/ImageNamed.h"
#include "platform/ImageView.h"
#include "platform/LocalizedString.h"
#include "platform/NavigationController.h"

namespace skyhop {

using platform::Rect;

namespace {
// Pages are named with the localized prefix followed by 1 through this count.
constexpr int kHelpPages = 5;
// Both arrows share one action; the tag tells them apart.
enum ArrowTag { kArrowLeft = 0, kArrowRight = 1 };
}  // namespace

void HelpVC::registerNib() {
  platform::ViewController::registerNib("HelpVC", [] { return std::make_shared<HelpVC>(); });
}

void HelpVC::loadView() {
  auto root = std::make_shared<platform::View>(platform::Device::mainScreenBounds());
  root->setBackgroundColor(platform::Color::white());
  mySV = std::make_shared<platform::ScrollView>(root->bounds());
  btnBack = std::make_shared<platform::Button>(Rect{2, -4, 53, 34});
  btnBack->setImage(platform::imageNamed("return.png", btnBack->frame().size()));
  btnBack->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* b) { backToMainVC(b); });
  root->addSubview(mySV);
  root->addSubview(btnBack);
  setView(root);
}

void HelpVC::viewDidLoad() {
  setTitle("Help");
  // Every page computation below and in the scroll methods uses this count.
  help_page_number = kHelpPages;
  const bool pad = isPadLayout();
  platform::View* v = view();
  // The page width w comes from this frame, so every page starts at a multiple of it: with a
  // 568-wide frame, the third page (i = 2) starts at x = 1136.
  v->setFrame(byLayout<Rect>({0, 0, 1024, 768}, {0, 0, 568, 320}, {0, 0, 480, 320}));
  const double w = v->frame().width;
  const double h = v->frame().height;
  if (pad) {
    // The pad layout doubles the back button and loads its image again at the new size.
    btnBack->setFrame({4, 0, 106, 72});
    btnBack->setImage(platform::imageNamed("return.png", btnBack->frame().size()));
  }
  mySV->setFrame(v->bounds());
  const std::string prefix = platform::LocalizedString("helpinfo");
  for (int i = 0; i < help_page_number; ++i) {
    const Rect page{i * w, 0, w, h};
    auto img = std::make_shared<platform::ImageView>(
        platform::imageNamed(prefix + std::to_string(i + 1), page.size()));
    img->setFrame(page);
    mySV->addSubview(img);
  }
  mySV->setPagingEnabled(true);
  // Paging snaps the offset to multiples of the scroll view's width, which is the view's bounds
  // and therefore w.
  mySV->setContentSize({help_page_number * w, h});
  mySV->setShowsHorizontalScrollIndicator(false);
  mySV->setDelegate(this);

  // The arrows are vertically centred on the page for each layout; the right one is placed from
  // the right edge.
  leftBtn = std::make_shared<platform::Button>(pad ? Rect{4, 380, 58, 84} : Rect{4, 151, 29, 42});
  rightBtn = std::make_shared<platform::Button>(pad ? Rect{w - 60, 380, 58, 84} : Rect{w - 30, 151, 29, 42});
  leftBtn->setBackgroundImage(platform::imageNamed("helpLeft", leftBtn->frame().size()));
  rightBtn->setBackgroundImage(platform::imageNamed("helpRight", rightBtn->frame().size()));
  leftBtn->setTag(kArrowLeft);
  rightBtn->setTag(kArrowRight);
  for (auto* b : {leftBtn.get(), rightBtn.get()}) {
    b->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* s) { scrollImageViewAction(s); });
    v->addSubview(b->sharedSelf());
  }
  // The view opens on the first page, so only the right arrow shows.
  leftBtn->setHidden(true);
  rightBtn->setHidden(false);
}

void HelpVC::scrollImageViewAction(platform::Button* sender) {
  const double w = view()->frame().width;
  platform::Point offset = mySV->contentOffset();
  if (sender->tag() == kArrowRight) {
    // The offset moves only while it is short of the last page: with 5 pages and w = 480, it stops
    // at 1920.
    if (offset.x < (help_page_number - 1) * w) offset.x += w;
  } else if (sender->tag() == kArrowLeft) {
    if (offset.x > 0) offset.x -= w;
  }
  // The animated move makes the scroll view call scrollViewDidScroll, which updates the arrows.
  mySV->setContentOffset(offset, true);
}

void HelpVC::scrollViewDidScroll(platform::ScrollView* sv) {
  // Scrolling can be reported before viewDidLoad has made the arrows.
  if (!leftBtn || !rightBtn) return;
  const double x = sv->contentOffset().x;
  const double w = view()->frame().width;
  // The exact comparisons match only at page boundaries; while the view is between pages both
  // arrows show.
  if (x == 0) {
    leftBtn->setHidden(true);
    rightBtn->setHidden(false);
  } else {
    rightBtn->setHidden(x == (help_page_number - 1) * w);
    leftBtn->setHidden(false);
  }
}

void HelpVC::backToMainVC(platform::Button*) {
  // Does nothing when the screen is not inside a navigation controller.
  if (platform::NavigationController* nav = navigationController()) nav->popViewControllerAnimated(true);
}

unsigned HelpVC::supportedInterfaceOrientations() { return landscapeMask(); }

bool HelpVC::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) { return landscapeAllows(o); }

}  // namespace skyhop
