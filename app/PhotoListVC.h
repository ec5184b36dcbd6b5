#pragma once
#include <memory>

#include "app/MediaListVC.h"
#include "platform/ImageView.h"

namespace skyhop {

// The photo gallery: the JPEG files under Documents/Image by day folder, each row with its
// picture; a tap shows the photo full screen (viewReview) until its return button. A photo that
// cannot be shown has a row picture that says so, and a tap on it shows an alert with the reason
// instead of the viewer. Loaded from the nib "PhotoListVC". Main thread only.
class PhotoListVC : public MediaListVC {
 public:
  static void registerNib();
  PhotoListVC();

  void loadView() override;
  void TouchUpInsideReturnReview(platform::Button* sender);

  std::shared_ptr<platform::TableView>& tableviewPhotoList = table_;
  std::shared_ptr<platform::View> viewReview;
  std::shared_ptr<platform::ImageView> imgReview;
  std::shared_ptr<platform::Button> btnReturnReview;

 protected:
  void openFile(const camlink::FilePathInfo& file) override;
  void layoutExtra() override;
};

}  // namespace skyhop
