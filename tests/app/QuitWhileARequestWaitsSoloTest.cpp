// A quit asked while a request waits for a module that holds it (the program's window on SDL's
// dummy driver): whichever way the quit comes (the window's close, Ctrl+Q, SIGTERM, SIGINT,
// SIGHUP), the window is gone before the quit waits for the request, and what the module delivers
// meanwhile is kept. Each run is a child process (the application loop, SDL and the signal
// routing are process-wide), forked from this one, which must stay without other threads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/AppDelegate.h"
#include "app/Endpoints.h"
#include "app/LogoView.h"
#include "app/QuitSignals.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/app/TimedSteps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

namespace fs = std::filesystem;

enum class Request { Photo, CameraFlip, CardList };
enum class Quit { WindowClose, CtrlQ, Signal };

struct Case {
  const char* what;
  Request request;
  Quit quit;
  int sig;  // with Quit::Signal
};

// What the child saw, written to the parent at its end.
struct Report {
  uint8_t held = 0;            // the module held the request and the quit was asked
  uint8_t shownBefore = 0;     // the window was on screen while the request waited
  uint8_t shownAtWait = 0;     // the window was on screen when the quit began to wait
  uint8_t heldAtWait = 0;      // the request was still held then
  int32_t photos = 0;          // photos under Documents/Image at the end
  int32_t albumPhotos = 0;     // and in the album
};

// Failures of the test running now, the parent's from before the fork included.
int failuresSoFar() {
  const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed() ? 1 : 0;
  return n;
}

int filesUnder(const fs::path& dir, const std::string& extension) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().extension() == extension) ++n;
  return n;
}

// The program flying the module: Enter, connected with nothing asked of the module any more,
// then the request with the module holding commands; once the module holds it, the quit is
// asked (`quit`). When the quit begins to wait, the hold ends: the module answers now.
class HeldRequestQuit : public skyhop::AppDelegate {
 public:
  HeldRequestQuit(modsim::SecondModule& module, Request request, std::function<void()> quit)
      : module_(module), request_(request), quit_(std::move(quit)) {}

  bool didFinishLaunchingWithOptions() override {
    const bool ok = AppDelegate::didFinishLaunchingWithOptions();
    platform::Timer::scheduled(0.01, true, [this](platform::Timer& t) { turn(t); });
    return ok;
  }

  void applicationWillTerminate() override {
    report.shownAtWait = platform::Application::windowOnScreen();
    report.heldAtWait = module_.stats().commandsHeld >= 1;
    module_.holdCommands(false);
    AppDelegate::applicationWillTerminate();
  }

  Report report;

 private:
  // Connected, its card state read, no step of the screens left.
  bool settled() {
    skyhop::MainViewController& mvc = *mainViewController;
    return mvc.g_connect.load() == skyhop::kConnectSecondFamily && module_.stats().heartbeats > 0 &&
           mvc.modules->getCardStatus() && mvc.moduleSteps.pending() == 0 && mvc.snap_finished.load();
  }

  void holdAndPress(platform::Button* b) {
    module_.holdCommands(true);
    platform::TestDriver drv(window.get());
    EXPECT_TRUE(drv.press(b));
  }

  void turn(platform::Timer& t) {
    skyhop::MainViewController& mvc = *mainViewController;
    platform::TestDriver drv(window.get());
    std::vector<skyhop_test::TimedStep> steps = {
        {"the logo screen", [] { return true; }, [&] { EXPECT_TRUE(drv.press(mvc.logoView->btnEnter.get())); }},
    };
    if (request_ == Request::CardList) {
      steps.push_back({"connected", [&] { return settled(); },
                       [&] { EXPECT_TRUE(drv.press(mvc.topView->btnGallery.get())); }});
      steps.push_back({"the gallery's steps ended", [&] { return settled(); },
                       [&] { holdAndPress(mvc.btnGalleryCard.get()); }});
    } else {
      platform::Button* b = request_ == Request::Photo ? mvc.topView->btnPhoto.get() : mvc.topView->btnFlipScreen.get();
      steps.push_back({"connected", [&] { return settled(); }, [this, b] { holdAndPress(b); }});
    }
    steps.push_back({"the request held", [&] { return module_.stats().commandsHeld >= 1; },
                     [&] {
                       report.held = 1;
                       report.shownBefore = platform::Application::windowOnScreen();
                       quit_();
                     }});
    steps_.turn(t, steps);
  }

  modsim::SecondModule& module_;
  Request request_;
  std::function<void()> quit_;
  skyhop_test::TimedSteps steps_;
};

void pushQuit(Quit how) {
  SDL_Event e{};
  if (how == Quit::WindowClose) {
    e.type = SDL_QUIT;  // what the window's close button sends
  } else {
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = SDLK_q;
    e.key.keysym.mod = KMOD_LCTRL;
  }
  SDL_PushEvent(&e);
}

// The child: what main does (the signal routing first), the windowed loop with `c`'s request
// held. Writes 'H' once the request is held (the parent then signals, for a signal's case), then
// its report.
int runChild(const std::string& home, const Case& c, int out) {
  skyhop::QuitSignals quitSignals;
  const int failedBefore = failuresSoFar();
  platform::Paths::setHome(home);
  platform::UserDefaults::reopenStandardForTests();
  // Reply limits far beyond the checks made while the request is held.
  skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, 8000, 8000, 1000};
  modsim::SecondModule::Options mo;
  mo.host = "127.0.0.133";
  mo.clip = skyhop_test::clipUnits("320x240");
  mo.recordings = {{"/mnt/sd/rec/20240101/120000.mp4", 1000, 30}};
  modsim::SecondModule module(std::move(mo));
  if (!module.start()) return 3;
  skyhop::endpoints().secondFamilyHost = "127.0.0.133";
  skyhop::endpoints().secondFamilyStreamPort = module.streamPort();
  skyhop::endpoints().secondFamilyCommandPort = module.commandPort();
  skyhop::endpoints().firstFamilyHost = "127.0.0.134";  // nobody there
  camlink::endpoints().udpToUartHost = "127.0.0.133";
  camlink::endpoints().udpToUartPort = module.controlPort();
  int status = 0;
  Report report;
  {
    HeldRequestQuit app(module, c.request, [&c, out] {
      (void)!write(out, "H", 1);
      if (c.quit != Quit::Signal) pushQuit(c.quit);
    });
    status = platform::Application::run(platform::ApplicationOptions{}, app);
    report = app.report;
  }
  report.photos = filesUnder(fs::path(home) / "Documents" / "Image", ".jpg");
  report.albumPhotos = filesUnder(fs::path(home) / "Album", ".jpg");
  (void)!write(out, &report, sizeof report);
  return status == 0 && failuresSoFar() == failedBefore ? 0 : 4;
}

void quitWhileHeld(const Case& c) {
  skyhop_test::TempDir home;
  const std::string homeText = home.str();
  int readFd = -1;
  const pid_t pid = skyhop_test::forkWithPipe([&](int out) { return runChild(homeText, c, out); }, &readFd);
  ASSERT_GT(pid, 0) << "no child: run this test alone, the child is forked";
  char held = 0;
  const bool wasHeld = skyhop_test::readWithin(readFd, &held, 1, 60000);
  if (wasHeld && c.quit == Quit::Signal) {
    EXPECT_EQ(kill(pid, c.sig), 0);  // our own child, not reaped yet
  }
  int status = 0;
  if (!skyhop_test::waitChild(pid, 60000, &status)) {
    kill(pid, SIGKILL);  // still our unreaped child
    skyhop_test::waitChild(pid, 5000, &status);
    close(readFd);
    FAIL() << "no end after the quit";
  }
  Report r;
  const bool reported = skyhop_test::readWithin(readFd, &r, sizeof r, 1000);
  close(readFd);
  ASSERT_TRUE(wasHeld) << "the request was never held";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(reported);
  EXPECT_TRUE(r.held);
  EXPECT_TRUE(r.shownBefore) << "the window was not on screen to begin with: the check proves nothing";
  EXPECT_TRUE(r.heldAtWait) << "the module answered before the quit waited: the check proves nothing";
  EXPECT_FALSE(r.shownAtWait) << "the window stood on screen while the quit waited for the module";
  if (c.request == Request::Photo) {
    // Delivered while the quit waited: saved and in the album.
    EXPECT_EQ(r.photos, 1);
    EXPECT_EQ(r.albumPhotos, 1);
  }
}

}  // namespace

TEST(QuitWhileARequestWaits, TheWindowGoesBeforeTheQuitWaitsForTheModule) {
  const Case cases[] = {
      {"photo, window closed", Request::Photo, Quit::WindowClose, 0},
      {"photo, Ctrl+Q", Request::Photo, Quit::CtrlQ, 0},
      {"photo, SIGTERM", Request::Photo, Quit::Signal, SIGTERM},
      {"photo, SIGINT", Request::Photo, Quit::Signal, SIGINT},
      {"photo, SIGHUP", Request::Photo, Quit::Signal, SIGHUP},
      {"camera flip, window closed", Request::CameraFlip, Quit::WindowClose, 0},
      {"card list, Ctrl+Q", Request::CardList, Quit::CtrlQ, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    quitWhileHeld(c);
  }
}
