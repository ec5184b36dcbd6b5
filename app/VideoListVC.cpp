/*
 * Builds the video gallery on the shared media-list base with the video list kind, registers a
 * factory for it under the nib name, and opens a tapped file in a GlassesPlayerViewController
 * presented modally.
 */
#include "app/VideoListVC.h"

#include "app/GlassesPlayerViewController.h"

namespace skyhop {

namespace {
constexpr MediaListKind kVideoList = {"Video", ".mp4", 100, 60, false, true, false};
}

void VideoListVC::registerNib() {
  platform::ViewController::registerNib("VideoListVC", [] { return std::make_shared<VideoListVC>(); });
}

VideoListVC::VideoListVC() : MediaListVC(kVideoList) { setTitle("Videos"); }

void VideoListVC::openFile(const camlink::FilePathInfo& file) {
  auto player = std::make_shared<GlassesPlayerViewController>();
  player->setMovePath(file.path);
  presentViewController(player, true);
}

}  // namespace skyhop
