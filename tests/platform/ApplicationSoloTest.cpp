#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Button.h"
#include "platform/MainQueue.h"
#include "platform/MotionManager.h"
#include "platform/Timer.h"
#include "platform/ViewController.h"
#include "platform/Window.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

// Builds a window with one red button, records what the loop tells it, and runs a script of
// steps on a timer once launched.
class Recorder : public ApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions() override {
    log.push_back("launch");
    mainThreadOk = MainQueue::isMainThread();
    window = std::make_shared<Window>();
    root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    button = std::make_shared<Button>(Rect{100, 100, 80, 40});
    button->setBackgroundColor(Color::rgb(255, 0, 0));
    button->addTarget(ControlEventTouchUpInside, [this](Button*) { ++presses; });
    root->view()->addSubview(button);
    Timer::scheduled(0.02, false, [this](Timer&) { script(); });
    return true;
  }
  void applicationDidBecomeActive() override { log.push_back("active"); }
  void applicationWillResignActive() override { log.push_back("resign"); }
  void applicationDidEnterBackground() override { log.push_back("background"); }
  void applicationWillEnterForeground() override { log.push_back("foreground"); }
  void applicationWillTerminate() override {
    log.push_back("terminate");
    window.reset();
    root.reset();
    button.reset();
  }
  std::function<void()> script = [] { Application::requestQuit(); };
  std::vector<std::string> log;
  bool mainThreadOk = false;
  int presses = 0;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<Button> button;
};

struct AppFixture : ::testing::Test {
  void TearDown() override { MainQueue::resetForTests(); }
};

}  // namespace

TEST_F(AppFixture, HeadlessRunLaunchesDrawsOnRequestAndShutsTheQueueDown) {
  skyhop_test::TempDir dir;
  const std::string png = dir.str() + "/screen.png";
  Recorder app;
  std::atomic<int> workerResult{-1};
  std::thread worker;
  app.script = [&] {
    EXPECT_EQ(Device::layoutClass(), LayoutClass::Pad);
    EXPECT_TRUE(Application::isRunning());
    ImagePtr shot = Application::screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width(), 1024);
    EXPECT_EQ(shot->pixel(140, 120), Color::rgb(255, 0, 0));
    EXPECT_EQ(shot->pixel(10, 10), Color::white());
    EXPECT_TRUE(Application::saveScreenshot(png));
    // A worker that asks the main queue for work after the loop ended is released.
    worker = std::thread([&] {
      while (Application::isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      workerResult = MainQueue::sync([] {}) ? 1 : 0;
    });
    Application::requestQuit();
  };
  ApplicationOptions opt;
  opt.headless = true;
  opt.layout = LayoutClass::Pad;
  EXPECT_EQ(Application::run(opt, app), 0);
  worker.join();
  EXPECT_EQ(workerResult, 0);
  EXPECT_TRUE(app.mainThreadOk);
  EXPECT_EQ(app.log, (std::vector<std::string>{"launch", "active", "resign", "terminate"}));
  EXPECT_GT(std::filesystem::file_size(png), 100u);
}

TEST_F(AppFixture, WindowedRunTurnsMouseAndFingersIntoTouchesAndTheWindowStateIntoActivity) {
  Recorder app;
  MotionManager motion;
  motion.startDeviceMotionUpdates();
  std::vector<std::pair<double, double>> tilts;
  Application::setMotionHook([&](double p, double r) { tilts.emplace_back(p, r); });
  int step = 0;
  std::vector<std::string> logAtFocusLoss;
  int touchesAtFocusLoss = -1;
  app.script = [&] {
    // Window coordinates equal points at scale 1 (480 x 320).
    auto push = [](SDL_Event e) { SDL_PushEvent(&e); };
    auto windowEvent = [push](Uint8 what) {
      SDL_Event w{};
      w.type = SDL_WINDOWEVENT;
      w.window.event = what;
      push(w);
    };
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 120;
    e.button.y = 110;
    push(e);
    e.type = SDL_MOUSEBUTTONUP;
    push(e);
    SDL_Event f{};
    f.type = SDL_FINGERDOWN;
    f.tfinger.fingerId = 77;
    f.tfinger.x = 130.0f / 480;
    f.tfinger.y = 120.0f / 320;
    push(f);
    f.type = SDL_FINGERUP;
    push(f);
    // A press and a key still held when the focus goes: the touch is cancelled (no third
    // press), the tilt goes back to level, and the application stays active.
    e.type = SDL_MOUSEBUTTONDOWN;
    push(e);
    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    k.key.keysym.sym = SDLK_UP;
    push(k);
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    e.type = SDL_MOUSEBUTTONUP;
    push(e);
    k.type = SDL_KEYUP;
    push(k);
    Timer::scheduled(0.05, false, [&app, &logAtFocusLoss, &touchesAtFocusLoss, windowEvent](Timer&) {
      logAtFocusLoss = app.log;
      touchesAtFocusLoss = app.window->activeTouchCount();
      // Only minimizing or hiding the window takes the activity away.
      windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
      windowEvent(SDL_WINDOWEVENT_MINIMIZED);
      windowEvent(SDL_WINDOWEVENT_RESTORED);
      windowEvent(SDL_WINDOWEVENT_HIDDEN);
      windowEvent(SDL_WINDOWEVENT_MINIMIZED);
      windowEvent(SDL_WINDOWEVENT_RESTORED);  // still hidden
      windowEvent(SDL_WINDOWEVENT_SHOWN);
      windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    });
    Timer::scheduled(0.1, true, [&](Timer& t) {
      if (app.log.size() >= 10 || ++step > 50) {
        t.invalidate();
        Application::requestQuit();
      }
    });
  };
  ApplicationOptions opt;
  opt.layout = LayoutClass::ThreeAndHalfInch;
  const int rc = Application::run(opt, app);
  Application::setMotionHook({});
  if (rc == 1) GTEST_SKIP() << "no SDL video driver here";
  EXPECT_EQ(app.presses, 2);
  EXPECT_EQ(touchesAtFocusLoss, 0);
  EXPECT_EQ(logAtFocusLoss, (std::vector<std::string>{"launch", "active"}));
  // Up arrow held in landscape-right: the device tilts away from the pilot (roll), then levels.
  ASSERT_EQ(tilts.size(), 2u);
  EXPECT_EQ(tilts[0].first, 0);
  EXPECT_GT(tilts[0].second, 0);
  EXPECT_EQ(tilts[1], (std::pair<double, double>{0, 0}));
  EXPECT_EQ(motion.roll(), 0);  // the device's motion follows
  motion.stopDeviceMotionUpdates();
  EXPECT_EQ(app.log, (std::vector<std::string>{"launch", "active", "resign", "background", "foreground", "active",
                                               "resign", "background", "foreground", "active", "resign",
                                               "terminate"}));
}
