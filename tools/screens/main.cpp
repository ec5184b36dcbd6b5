// screens: draws every screen of each layout class without a window and writes them as PNG files:
// screens OUTDIR. Each screen at the layout's size in points (OUTDIR/<layout>_<screen>.png) and at
// twice that (OUTDIR/2x/<layout>_<screen>.png): the logo, settings and help screens, the flight
// screen with control off and on, with its states lit, with an alert and with the no-video notice,
// the VR overlay (also with the notice), the gallery choice, the SD-card list and replay, the photo
// and video lists and the player. Exits 1 when a screen could not be drawn or a screen asked for an image
// that has no drawing (it would show a placeholder).
// Nothing is sent anywhere: every module address points at an unused loopback address, and the
// loopback guard linked in aborts the run before anything could leave the machine.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/DevPlaybackView.h"
#include "app/Endpoints.h"
#include "app/GlassesPlayerViewController.h"
#include "app/HelpVC.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/NoControlNotice.h"
#include "app/NoVideoNotice.h"
#include "app/PhotoListVC.h"
#include "app/SetupVC.h"
#include "app/Settings.h"
#include "app/TopView.h"
#include "app/TalvoClient.h"
#include "app/VideoListVC.h"
#include "camlink/Endpoints.h"
#include "platform/AlertView.h"
#include "platform/Device.h"
#include "platform/ImageNamed.h"
#include "platform/Jpeg.h"
#include "platform/LocalizedString.h"
#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/Renderer.h"
#include "platform/ScrollView.h"
#include "platform/TableView.h"
#include "platform/TestDriver.h"
#include "platform/UserDefaults.h"
#include "platform/Window.h"

namespace {

namespace fs = std::filesystem;
using platform::View;

struct Layout {
  platform::LayoutClass layout;
  const char* name;
};

class Shooter {
 public:
  Shooter(fs::path dir, const char* layout) : dir_(std::move(dir)), layout_(layout) {}
  // Writes the window as it is now at 1x and at 2x; `settle` runs the queued work first.
  void shot(platform::Window& window, const char* screen, bool settle = true) {
    if (settle) platform::MainQueue::drain();
    for (double scale : {1.0, 2.0}) {
      const fs::path folder = scale == 1.0 ? dir_ : dir_ / "2x";
      std::error_code ec;
      fs::create_directories(folder, ec);
      const std::string path = (folder / (std::string(layout_) + "_" + screen + ".png")).string();
      auto renderer = platform::Renderer::createHeadless(window.frame().size(), scale);
      bool ok = renderer != nullptr;
      if (ok) {
        renderer->render(window);
        ok = renderer->savePng(path);
      }
      std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
      failures_ += ok ? 0 : 1;
    }
  }
  int failures() const { return failures_; }

 private:
  fs::path dir_;
  const char* layout_;
  int failures_ = 0;
};

// A few photos and recordings in the gallery folders, so the lists have rows.
void fillGallery() {
  const fs::path docs = platform::Paths::documents();
  std::error_code ec;
  const fs::path photos = docs / "Image" / "20250614";
  fs::create_directories(photos, ec);
  for (int i = 0; i < 3; ++i) {
    // A sky over a field, a different light in each.
    std::vector<uint8_t> px(160 * 100 * 3);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 160; ++x) {
        uint8_t* p = &px[(static_cast<size_t>(y) * 160 + x) * 3];
        const bool ground = y > 62 + (x % 40) / 8;
        p[0] = static_cast<uint8_t>(ground ? 40 + i * 20 : 60 + y + i * 30);
        p[1] = static_cast<uint8_t>(ground ? 110 + i * 10 : 120 + y);
        p[2] = static_cast<uint8_t>(ground ? 40 : 200 + i * 15);
      }
    auto img = platform::Image::adopt(platform::PixelFormat::RGB24, 160, 100, std::move(px), 160 * 3);
    const auto jpeg = platform::encodeJpeg(*img, 85);
    const fs::path file = photos / ("12000" + std::to_string(i) + ".jpg");
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
      std::fwrite(jpeg.data(), 1, jpeg.size(), f);
      std::fclose(f);
    }
  }
  const fs::path videos = docs / "Video" / "20250614";
  fs::create_directories(videos, ec);
  for (const char* name : {"120501.mp4", "121733.mp4"})
    if (FILE* f = std::fopen((videos / name).c_str(), "wb")) std::fclose(f);
}

int renderLayout(const Layout& l, const fs::path& out, const fs::path& home) {
  platform::Device::configure(l.layout);
  platform::Paths::setHome(home / l.name);
  platform::UserDefaults::reopenStandardForTests();
  fillGallery();
  auto window = std::make_shared<platform::Window>(platform::Device::mainScreenBounds());
  window->setBackgroundColor(platform::Color::white());
  window->makeKeyAndVisible();
  if (!platform::ViewController::hasNib("MainViewController")) skyhop::MainViewController::registerNib();
  auto mvc = platform::ViewController::instantiateAs<skyhop::MainViewController>("MainViewController");
  auto nav = std::make_shared<platform::NavigationController>(mvc);
  nav->setNavigationBarHidden(true);
  window->setRootViewController(nav);
  Shooter s(out, l.name);
  auto pop = [&] {
    nav->popViewControllerAnimated(false);
    platform::MainQueue::drain();
  };

  s.shot(*window, "logo");
  mvc->TouchUpInside_LogoSetup(nullptr);
  s.shot(*window, "settings");
  pop();
  mvc->TouchUpInside_LogoHelp(nullptr);
  s.shot(*window, "help");
  if (auto* help = dynamic_cast<skyhop::HelpVC*>(nav->topViewController())) {
    help->mySV->setContentOffset({2 * window->frame().width, 0}, false);
    s.shot(*window, "help_3");
  }
  pop();

  mvc->TouchUpInside_Drone(nullptr);
  // Nothing streams here: the no-video notice shows only where asked for, however long the
  // shots take.
  skyhop::NoVideoNotice& noVideo = *mvc->noVideoNotice;
  noVideo.noPictureMs = std::numeric_limits<int>::max();
  auto noVideoShot = [&](const char* screen) {
    noVideo.noPictureMs = 0;
    noVideo.check();
    s.shot(*window, screen);
    noVideo.noPictureMs = std::numeric_limits<int>::max();
    noVideo.check();
  };
  // Nor does any control frame leave: the no-control notice likewise.
  skyhop::NoControlNotice& noControl = *mvc->noControlNotice;
  noControl.noFrameMs = std::numeric_limits<int>::max();
  s.shot(*window, "flight_off");
  mvc->TouchUpInside_Control(nullptr);
  s.shot(*window, "flight_on");
  noVideoShot("flight_no_video");
  noControl.noFrameMs = 0;
  noControl.check();
  s.shot(*window, "flight_no_control");
  noControl.noFrameMs = std::numeric_limits<int>::max();
  noControl.check();
  // The bar's states lit: recording with its time, the card recording, speed, height limit, tilt.
  skyhop::TopView& top = *mvc->topView;
  top.ChangeRecordStatus(true);
  top.SetRecordTimeMinute(1, 23, true);
  top.ChangeSpeedStatus(2);
  top.ChangeHighLimitedStatus(true);
  top.ChangeGyroscopeStatus(true);
  s.shot(*window, "flight_states");
  // A failure while flying: the alert stands under the top bar, beside the sticks and the trims.
  auto alert = std::make_shared<platform::AlertView>(platform::LocalizedString("photoNotSaved_localized"),
                                                     skyhop::kModuleUnreachable, nullptr,
                                                     platform::LocalizedString("ok"));
  alert->show();
  s.shot(*window, "flight_alert");
  alert->dismissWithClickedButtonIndex(0);
  top.ChangeRecordStatus(false);
  top.ClearRecordTime();
  top.StartRecordAnimation();
  top.ChangeSpeedStatus(1);
  s.shot(*window, "flight_card_recording");
  top.StopRecordAnimation();
  top.ChangeSpeedStatus(skyhop::g_speedLevel.load());
  top.ChangeHighLimitedStatus(skyhop::g_highLimited.load() != 0);
  top.ChangeGyroscopeStatus(false);
  mvc->TouchUpInside_VRView(nullptr);
  mvc->topView->SetRecordTimeMinute(0, 0, false);
  s.shot(*window, "vr");
  noVideoShot("vr_no_video");
  mvc->removeVRView();

  mvc->TouchUpInside_Gallery(nullptr);
  s.shot(*window, "gallery");
  // The card list, as the module's listing would fill it.
  mvc->DevHDFileNameArray = {"20250614_120501.mp4", "20250614_121733.mp4", "20250614_123010.mp4"};
  mvc->DevHDFilePathArray = {"/sd/20250614_120501.mp4", "/sd/20250614_121733.mp4", "/sd/20250614_123010.mp4"};
  mvc->DevHDFileArrayStart = {"0", "0", "0"};
  mvc->DevHDFileArrayStop = {"95", "184", "61"};
  mvc->TouchUpInside_DevPlaybackList(nullptr);
  mvc->tableViewDevPlayback->reloadData();
  s.shot(*window, "card_list");
  mvc->TouchUpInside_DevPlaybackReturn(nullptr);
  mvc->AddDevPlaybackView();
  mvc->devPlaybackView->PlaybackCurrentTime(42, 184);
  s.shot(*window, "card_replay");
  mvc->removeDevPlaybackView();
  mvc->TouchUpInside_GalleryPhoto(nullptr);
  s.shot(*window, "photos");
  pop();
  mvc->TouchUpInside_GalleryVideo(nullptr);
  s.shot(*window, "videos");
  pop();

  // The player at the end of a recording. Its file does not exist, so it closes itself once the
  // queued work runs: the shot is taken before that.
  auto player = std::make_shared<skyhop::GlassesPlayerViewController>();
  player->setMovePath((home / "none.mp4").string());
  nav->presentViewController(player, false);
  player->imgPlayerView->setImage(platform::imageNamed("video_null.png"));
  player->btnPlay->setImage(platform::imageNamed("startPlay_H.png"));
  s.shot(*window, "player", false);
  platform::TestDriver::pumpUntil([&] { return nav->presentedViewController() == nullptr; }, 10000);
  mvc->TouchUpInside_PlaybackSelectReturn(nullptr);
  mvc->TouchUpInside_Return(nullptr);

  window->setRootViewController(nullptr);
  nav.reset();
  mvc.reset();
  player.reset();
  platform::MainQueue::drain();
  return s.failures();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: screens OUTDIR\n");
    return 2;
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out, ec);
  const fs::path home = out / "home";
  // Every module address on a loopback address nothing listens on: Enter starts the manage thread,
  // which then only meets refused connections.
  const char* nowhere = "127.0.0.254";
  skyhop::endpoints().secondFamilyHost = nowhere;
  skyhop::endpoints().firstFamilyHost = nowhere;
  camlink::endpoints().udpToUartHost = nowhere;
  camlink::endpoints().thirdFamilyHost = nowhere;
  platform::MainQueue::setMainThread();
  platform::clearImageNamedCache();

  const Layout layouts[] = {{platform::LayoutClass::Pad, "pad"},
                            {platform::LayoutClass::FourInch, "4inch"},
                            {platform::LayoutClass::ThreeAndHalfInch, "3.5inch"}};
  int failures = 0;
  for (const Layout& l : layouts) failures += renderLayout(l, out, home);
  fs::remove_all(home, ec);
  const std::set<std::string> missing = platform::missingImageNames();
  for (const std::string& name : missing) std::printf("NO DRAWING for image \"%s\"\n", name.c_str());
  platform::MainQueue::beginShutdown();
  return failures == 0 && missing.empty() ? 0 : 1;
}
