/*
 * Sets up the photo gallery on MediaListVC with the photo list kind, plus a full-screen viewer
 * over it. loadView builds the viewer once; layoutExtra sizes it to the screen and hides it;
 * openFile loads the tapped file and shows it, or logs and alerts with the loader's error; the
 * viewer's return button hides it again.
 */
#include "app/PhotoListVC.h"

#include <string>

#include "app/MainViewController.h"
#include "platform/ImageFile.h"
#include "platform/ImageNamed.h"
#include "platform/Log.h"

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
  // The viewer's return button takes the frame of the list's own return button, so both sit in the
  // same place.
  btnReturnReview->setFrame(btnReturn->frame());
  btnReturnReview->setImage(platform::imageNamed("return.png"));
  // Hidden at every layout, so a relayout also closes a photo being viewed.
  viewReview->setHidden(true);
}

void PhotoListVC::openFile(const camlink::FilePathInfo& file) {
  std::string error;
  platform::ImagePtr photo = platform::imageWithContentsOfFile(file.path, &error);
  if (!photo) {
    // The gallery stays as it is, the file and its row with it.
    const std::string named = file.path + ": ";
    // Strips a leading "path: " from the error so the alert does not repeat the file name, e.g.
    // "/a.jpg: bad data" becomes "bad data".
    if (error.rfind(named, 0) == 0) error.erase(0, named.size());
    platform::Log("photo %s cannot be shown: %s", file.path.c_str(), error.c_str());
    MainViewController::showFailureAlert("cannotShow_localized", error);
    return;
  }
  imgReview->setImage(photo);
  viewReview->setHidden(false);
}

void PhotoListVC::TouchUpInsideReturnReview(platform::Button*) { viewReview->setHidden(true); }

}  // namespace skyhop
