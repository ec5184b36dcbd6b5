// screens: draws the logo, settings, flight (control off and on) and VR screens of each layout
// class without a window and writes them as PNG files: screens OUTDIR.
// Nothing is sent anywhere: no module is connected, and the control-frame sender points at
// loopback.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/SetupVC.h"
#include "app/Settings.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "platform/Device.h"
#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/UserDefaults.h"
#include "platform/Window.h"

namespace {

struct Layout {
  platform::LayoutClass layout;
  const char* name;
};

class Shooter {
 public:
  Shooter(std::filesystem::path dir, const char* layout) : dir_(std::move(dir)), layout_(layout) {}
  bool shot(platform::TestDriver& drv, const char* screen) {
    platform::MainQueue::drain();
    const std::string path = (dir_ / (std::string(layout_) + "_" + screen + ".png")).string();
    const bool ok = drv.screenshotPng(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.c_str());
    failures_ += ok ? 0 : 1;
    return ok;
  }
  int failures() const { return failures_; }

 private:
  std::filesystem::path dir_;
  const char* layout_;
  int failures_ = 0;
};

int renderLayout(const Layout& l, const std::filesystem::path& out, const std::filesystem::path& home) {
  platform::Device::configure(l.layout);
  platform::Paths::setHome(home / l.name);
  platform::UserDefaults::reopenStandardForTests();
  auto window = std::make_shared<platform::Window>(platform::Device::mainScreenBounds());
  window->setBackgroundColor(platform::Color::white());
  window->makeKeyAndVisible();
  if (!platform::ViewController::hasNib("MainViewController")) skyhop::MainViewController::registerNib();
  auto mvc = platform::ViewController::instantiateAs<skyhop::MainViewController>("MainViewController");
  auto nav = std::make_shared<platform::NavigationController>(mvc);
  nav->setNavigationBarHidden(true);
  window->setRootViewController(nav);
  platform::TestDriver drv(window.get());
  Shooter s(out, l.name);

  s.shot(drv, "logo");
  mvc->TouchUpInside_LogoSetup(nullptr);
  s.shot(drv, "settings");
  if (auto* setup = dynamic_cast<skyhop::SetupVC*>(nav->topViewController())) setup->backToMainVC(nullptr);
  mvc->TouchUpInside_Drone(nullptr);
  s.shot(drv, "flight_off");
  mvc->TouchUpInside_Control(nullptr);
  s.shot(drv, "flight_on");
  mvc->TouchUpInside_VRView(nullptr);
  mvc->topView->SetRecordTimeMinute(0, 0, false);
  s.shot(drv, "vr");
  mvc->removeVRView();
  mvc->TouchUpInside_Return(nullptr);

  window->setRootViewController(nullptr);
  nav.reset();
  mvc.reset();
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
  const std::filesystem::path out = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  const std::filesystem::path home = out / "home";
  camlink::endpoints().udpToUartHost = "127.0.0.1";
  platform::MainQueue::setMainThread();

  const Layout layouts[] = {{platform::LayoutClass::Pad, "pad"},
                            {platform::LayoutClass::FourInch, "4inch"},
                            {platform::LayoutClass::ThreeAndHalfInch, "3.5inch"}};
  int failures = 0;
  for (const Layout& l : layouts) failures += renderLayout(l, out, home);
  std::filesystem::remove_all(home, ec);
  platform::MainQueue::beginShutdown();
  return failures == 0 ? 0 : 1;
}
