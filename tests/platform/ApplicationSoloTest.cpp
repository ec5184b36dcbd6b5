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

TEST_F(AppFixture, WindowedRunTurnsMouseAndFingersIntoTouchesAndFocusIntoActivity) {
  Recorder app;
  MotionManager motion;
  motion.startDeviceMotionUpdates();
  std::vector<std::pair<double, double>> tilts;
  Application::setMotionHook([&](double p, double r) { tilts.emplace_back(p, r); });
  int step = 0;
  app.script = [&] {
    // Window coordinates equal points at scale 1 (480 x 320).
    auto push = [](SDL_Event e) { SDL_PushEvent(&e); };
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
    SDL_Event k{};
    k.type = SDL_KEYDOWN;
    k.key.keysym.sym = SDLK_UP;
    push(k);
    SDL_Event w{};
    w.type = SDL_WINDOWEVENT;
    w.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    push(w);
    w.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    push(w);
    Timer::scheduled(0.1, true, [&](Timer& t) {
      if (app.presses >= 2 || ++step > 50) {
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
  ASSERT_FALSE(tilts.empty());
  EXPECT_LT(tilts.front().first, 0);  // up arrow: nose down
  EXPECT_NEAR(motion.pitch(), tilts.back().first, 1e-9);  // the device's motion follows
  motion.stopDeviceMotionUpdates();
  // The window's own focus events may add pairs; ours are in order in between.
  ASSERT_GE(app.log.size(), 6u);
  EXPECT_EQ(app.log.front(), "launch");
  EXPECT_EQ(app.log[1], "active");
  EXPECT_NE(std::find(app.log.begin(), app.log.end(), "resign"), app.log.end());
  EXPECT_EQ(app.log.back(), "terminate");
}
