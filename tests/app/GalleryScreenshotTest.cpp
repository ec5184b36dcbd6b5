#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/DevPlaybackView.h"
#include "app/GlassesPlayerViewController.h"
#include "app/PhotoListVC.h"
#include "app/VideoListVC.h"
#include "platform/Jpeg.h"
#include "platform/NavigationController.h"
#include "tests/app/GalleryFixture.h"

namespace fs = std::filesystem;

namespace {

// PNGs of the gallery screens, the player and the replay overlay in every layout class, written
// under $SKYHOP_SCREENSHOTS or ./screenshots (the test's build folder).
class GalleryScreenshots : public skyhop_test::GalleryFixture {
 protected:
  static fs::path outDir() {
    const char* env = std::getenv("SKYHOP_SCREENSHOTS");
    // An empty SKYHOP_SCREENSHOTS counts as unset, so the default folder is used.
    fs::path d = env && *env ? fs::path(env) : fs::current_path() / "screenshots";
    fs::create_directories(d);
    return d;
  }
  // Fails the test at once if the driver cannot write the PNG, then checks the file is not empty.
  void shoot(const std::string& name) {
    const fs::path p = outDir() / (name + ".png");
    ASSERT_TRUE(drv->screenshotPng(p.string())) << p;
    EXPECT_GT(fs::file_size(p), 0u);
  }
};

const char* layoutName(platform::LayoutClass c) {
  switch (c) {
    case platform::LayoutClass::Pad: return "pad";
    case platform::LayoutClass::FourInch: return "4inch";
    // Any other class, ThreeAndHalfInch here, is named 3.5inch.
    default: return "3.5inch";
  }
}

}  // namespace

TEST_F(GalleryScreenshots, EveryScreenInEveryLayout) {
  // Registered once before the loop, as setUpScreen does not register nibs.
  skyhop::VideoListVC::registerNib();
  skyhop::PhotoListVC::registerNib();
  for (auto layout : {platform::LayoutClass::Pad, platform::LayoutClass::FourInch,
                      platform::LayoutClass::ThreeAndHalfInch}) {
    setUpScreen(layout);
    const std::string suffix = std::string("-") + layoutName(layout);
    const fs::path docs = documents();
    // Only this file is a real one-second movie at 10 frames per second, for the player to show;
    // the other videos only need to exist as rows.
    ASSERT_TRUE(makeMp4(docs / "Video" / "20240101" / "1200000.mp4", 1, 10));
    writeFile(docs / "Video" / "20240101" / "1210300.mp4", "x");
    writeFile(docs / "Video" / "20240102" / "0930150.mp4", "x");
    fs::create_directories(docs / "Video" / "Download");
    for (int i = 0; i < 3; ++i) {
      const auto jpeg = platform::encodeJpeg(
          *platform::Image::filled(64, 48, platform::Color::rgb(60 * i, 120, 200 - 50 * i)), 90);
      writeFile(docs / "Image" / "20240101" / ("120000" + std::to_string(i) + ".jpg"),
                std::string(jpeg.begin(), jpeg.end()));
    }
    writeFile(docs / "Image" / "20240101" / "1200000_01.jpg", "");  // a photo that cannot be shown

    auto nav = std::make_shared<platform::NavigationController>(root);
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);

    auto video = platform::ViewController::instantiateAs<skyhop::VideoListVC>("VideoListVC");
    nav->pushViewController(video, true);
    platform::MainQueue::drain();
    shoot("gallery-video" + suffix);
    // Enters edit mode and selects section 0, row 1 so the edit shot shows a selection; Cancel
    // later leaves edit mode before the list is popped.
    video->TouchUpInsideDelete(nullptr);
    video->tableviewVideoList->userTappedRow({0, 1});
    shoot("gallery-video-edit" + suffix);
    video->TouchUpInsideCancel(nullptr);
    nav->popViewControllerAnimated(false);

    auto photo = platform::ViewController::instantiateAs<skyhop::PhotoListVC>("PhotoListVC");
    nav->pushViewController(photo, true);
    platform::MainQueue::drain();
    shoot("gallery-photo" + suffix);
    photo->tableviewPhotoList->userTappedRow({0, 0});
    shoot("gallery-photo-review" + suffix);
    nav->popViewControllerAnimated(false);

    auto player = std::make_shared<skyhop::GlassesPlayerViewController>();
    player->setMovePath((docs / "Video" / "20240101" / "1200000.mp4").string());
    nav->presentViewController(player, false);
    // Waits, within a limit of 10000, until the player has shown at least three pictures, then
    // asks it to go back and waits for its worker to stop, so the next shots see a still frame.
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return player->picturesShown() >= 3; }, 10000));
    player->TouchUpInside_backVideoList();
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return !player->workerRunning(); }, 10000));
    shoot("player" + suffix);
    player->TouchUpInside_glassesSwitch(nullptr);
    shoot("player-split" + suffix);
    // The split shot is taken while the player is still presented; this wait makes sure it has
    // gone before the overlay is added to the navigation view.
    ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return nav->presentedViewController() == nullptr; }, 10000));

    auto overlay = std::make_shared<skyhop::DevPlaybackView>();
    // Fixes the replay position at 125 of 600 so the overlay draws set values in every layout.
    overlay->PlaybackCurrentTime(125, 600);
    nav->view()->addSubview(overlay);
    shoot("card-replay" + suffix);
    overlay->removeFromSuperview();
    fs::remove_all(docs);
  }
}
