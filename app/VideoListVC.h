#pragma once
#include <memory>

#include "app/MediaListVC.h"

namespace skyhop {

// The video gallery: the MP4 files under Documents/Video by day folder; a tap plays the file in
// the local player, presented modally. Loaded from the nib "VideoListVC". Main thread only.
class VideoListVC : public MediaListVC {
 public:
  static void registerNib();
  VideoListVC();

  std::shared_ptr<platform::TableView>& tableviewVideoList = table_;

 protected:
  void openFile(const camlink::FilePathInfo& file) override;
};

}  // namespace skyhop
