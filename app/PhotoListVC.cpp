#include "app/PhotoListVC.h"

#include "platform/ImageFile.h"
#include "platform/ImageNamed.h"

namespace skyhop {

namespace {
constexpr MediaListKind kPhotoList = {"Image", ".jpg", 150, 100, true, false, true};
}

void PhotoListVC::registerNib() {
  platform::ViewController::registerNib("PhotoListVC", [] { return std::make_shared<PhotoListVC>(); });
}

PhotoListVC::PhotoListVC() : MediaListVC(kPhotoList) { setTitle("Photos"); }

void PhotoListVC::loadView() {
  MediaListVC::loadView();
  viewReview = std::make_shared<platform::View>();
  viewReview->setBackgroundColor(platform::Color::black());
  imgReview = std::make_shared<platform::ImageView>();
  imgReview->setContentMode(platform::ContentMode::AspectFit);
  btnReturnReview = std::make_shared<platform::Button>();
  btnReturnReview->addTarget(platform::ControlEventTouchUpInside,
                             [this](platform::Button* b) { TouchUpInsideReturnReview(b); });
  viewReview->addSubview(imgReview);
  viewReview->addSubview(btnReturnReview);
  view()->addSubview(viewReview);
}

void PhotoListVC::layoutExtra() {
  const platform::Rect screen = view()->bounds();
  viewReview->setFrame(screen);
  imgReview->setFrame(screen);
  btnReturnReview->setFrame(btnReturn->frame());
  btnReturnReview->setImage(platform::imageNamed("return.png"));
  viewReview->setHidden(true);
}

void PhotoListVC::openFile(const camlink::FilePathInfo& file) {
  imgReview->setImage(platform::imageWithContentsOfFile(file.path));
  viewReview->setHidden(false);
}

void PhotoListVC::TouchUpInsideReturnReview(platform::Button*) { viewReview->setHidden(true); }

}  // namespace skyhop
