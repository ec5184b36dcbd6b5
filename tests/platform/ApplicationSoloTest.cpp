#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/MainQueue.h"
#include "platform/MotionManager.h"
#include "platform/Renderer.h"
#include "platform/ScrollView.h"
#include "platform/Timer.h"
#include "platform/ViewController.h"
#include "platform/Window.h"
#include "tests/support/ScopedEnv.h"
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

// The application's window (the only one while it runs).
SDL_Window* appWindow() {
  for (Uint32 id = 1; id < 64; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
  return nullptr;
}

void pushEvent(SDL_Event e) { SDL_PushEvent(&e); }

SDL_Event keyDown(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.keysym.sym = sym;
  k.key.keysym.mod = mod;
  return k;
}

SDL_Event mouse(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = x;
  e.button.y = y;
  return e;
}

// Runs `steps` one after another, each on a timer `ms` after the previous one, then quits.
void runSteps(std::vector<std::function<void()>> steps, int ms) {
  auto shared = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
  auto next = std::make_shared<size_t>(0);
  Timer::scheduled(ms / 1000.0, true, [shared, next](Timer& t) {
    if (*next >= shared->size()) {
      t.invalidate();
      Application::requestQuit();
      return;
    }
    (*shared)[(*next)++]();
  });
}

ApplicationOptions windowed() {
  ApplicationOptions opt;
  opt.layout = LayoutClass::ThreeAndHalfInch;
  opt.windowScale = 1;
  return opt;
}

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

// A stop signal that lands during the launch, before the loop's first turn: the loop never turns
// (the script on its first timer never runs), and the quit is orderly. The next run starts afresh.
TEST_F(AppFixture, AQuitAskedForBeforeTheLoopEndsItBeforeItsFirstTurn) {
  ApplicationOptions opt;
  opt.headless = true;
  Recorder early;
  bool turned = false;
  early.script = [&] {
    turned = true;
    Application::requestQuit();
  };
  Application::requestQuit();
  EXPECT_EQ(Application::run(opt, early), 0);
  EXPECT_FALSE(turned) << "the loop ran although a quit was asked for before it";
  EXPECT_EQ(early.log, (std::vector<std::string>{"launch", "active", "resign", "terminate"}));

  MainQueue::resetForTests();
  Recorder next;
  bool nextTurned = false;
  next.script = [&] {
    nextTurned = true;
    Application::requestQuit();
  };
  EXPECT_EQ(Application::run(opt, next), 0);
  EXPECT_TRUE(nextTurned) << "the earlier quit leaked into the next run";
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
  opt.windowScale = 1;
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

// The window is drawn when something shown changed, once, and not while nothing does.
TEST_F(AppFixture, WindowIsDrawnOnceAfterAChangeAndNeverWhileNothingChanges) {
  Recorder app;
  std::vector<uint64_t> counts;
  std::shared_ptr<ImageView> blink;
  auto count = [&] { counts.push_back(Application::framesPresented()); };
  app.script = [&] {
    runSteps({count,                                                          // 0: launched and drawn
              count,                                                          // 1: idle
              [&] { count(); app.button->setBackgroundColor(Color::rgb(0, 0, 255)); },  // 2
              count,                                                          // 3: one drawing
              [&] { count(); app.button->setHidden(true); app.button->setHidden(false); },  // 4
              count,                                                          // 5: one drawing for both
              [&] {
                blink = std::make_shared<ImageView>(Rect{0, 0, 10, 10});
                blink->setAnimationImages({Image::filled(1, 1, Color::white()), Image::filled(1, 1, Color::black())});
                blink->setAnimationDuration(0.1);  // a change every 50 ms
                blink->setHidden(true);
                app.root->view()->addSubview(blink);
                blink->startAnimating();
                count();
              },
              count,                                                          // 7: hidden: nothing
              [&] { blink->setHidden(false); count(); },                      // 8
              count,                                                          // 9: animating
              [&] { count(); blink->stopAnimating(); },                     // 10
              count,                                                          // 11
              count},                                                         // 12: still again
             250);
  };
  const int rc = Application::run(windowed(), app);
  if (rc == 1) GTEST_SKIP() << "no SDL video driver here";
  ASSERT_EQ(counts.size(), 13u);
  EXPECT_GE(counts[0], 1u);
  EXPECT_EQ(counts[1], counts[0]);
  EXPECT_EQ(counts[2], counts[1]);
  EXPECT_EQ(counts[3], counts[2] + 1);
  EXPECT_EQ(counts[5], counts[4] + 1);
  EXPECT_EQ(counts[7], counts[6]);       // a hidden view added and animating: nothing to draw
  EXPECT_GE(counts[9], counts[8] + 3);  // about five changes of frame in 250 ms
  EXPECT_EQ(counts[12], counts[11]);
}

// Ctrl+Q puts on the queue the quit event that the window's close button gives, and the loop ends
// as it does for that event; no key without the modifier quits.
TEST_F(AppFixture, CtrlQQuitsAsTheCloseButtonAndNoLetterAloneDoes) {
  struct Watch {
    int quits = 0;
    static int count(void* self, SDL_Event* e) {
      if (e->type == SDL_QUIT) ++static_cast<Watch*>(self)->quits;
      return 1;
    }
  };
  struct Run {
    std::vector<std::string> log;
    int quitEvents = 0;
    bool runningAfterLetters = false;
    bool endedByTheKey = false;
  };
  auto run = [](std::function<void()> quit) {
    MainQueue::resetForTests();  // each run is a process's one loop
    Run out;
    Recorder app;
    Watch watch;
    bool timedOut = false;
    app.script = [&] {
      SDL_AddEventWatch(&Watch::count, &watch);
      // Letters and other modifiers first: nothing happens.
      for (SDL_Event k : {keyDown(SDLK_q), keyDown(SDLK_q, KMOD_LSHIFT), keyDown(SDLK_q, KMOD_LALT), keyDown(SDLK_w, KMOD_LCTRL)})
        pushEvent(k);
      Timer::scheduled(0.3, false, [&, quit](Timer&) {
        out.runningAfterLetters = Application::isRunning() && watch.quits == 0;
        quit();
        Timer::scheduled(3.0, false, [&](Timer&) {
          timedOut = true;
          Application::requestQuit();
        });
      });
    };
    const int rc = Application::run(windowed(), app);
    SDL_DelEventWatch(&Watch::count, &watch);
    out.log = app.log;
    out.quitEvents = rc == 0 ? watch.quits : -1;
    out.endedByTheKey = !timedOut;
    return out;
  };
  const Run closed = run([] {
    SDL_Event q{};
    q.type = SDL_QUIT;
    pushEvent(q);
  });
  if (closed.quitEvents < 0) GTEST_SKIP() << "no SDL video driver here";
  for (Uint16 mod : {KMOD_LCTRL, KMOD_RCTRL}) {
    const Run keyed = run([mod] { pushEvent(keyDown(SDLK_q, mod)); });
    EXPECT_TRUE(keyed.runningAfterLetters) << mod;
    EXPECT_TRUE(keyed.endedByTheKey) << mod;
    EXPECT_EQ(keyed.quitEvents, closed.quitEvents) << mod;
    EXPECT_EQ(keyed.quitEvents, 1) << mod;
    ASSERT_GE(keyed.log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(keyed.log.end() - 2, keyed.log.end()),
              std::vector<std::string>(closed.log.end() - 2, closed.log.end()));
  }
}

// F11 switches fullscreen on and off; touches land on the same points in the fitted screen. While
// a touch is down it does nothing.
TEST_F(AppFixture, F11TogglesFullscreenAndTouchesFollowTheFittedScreen) {
  Recorder app;
  bool fullAfterFirst = false, fullWhileHeld = false, fullAfterLast = true;
  int pressesAt1x = -1, pressesAfterRawClick = -1;
  // The button's centre (140, 120) in window pixels for the window's size now.
  auto buttonCentre = [] {
    int w = 0, h = 0;
    SDL_GetWindowSize(appWindow(), &w, &h);
    const Renderer::Fit f = Renderer::fitInto({480, 320}, w, h);
    return std::make_pair(static_cast<int>(f.viewport.x + 140 * f.scale), static_cast<int>(f.viewport.y + 120 * f.scale));
  };
  auto click = [](std::pair<int, int> at) {
    pushEvent(mouse(SDL_MOUSEBUTTONDOWN, at.first, at.second));
    pushEvent(mouse(SDL_MOUSEBUTTONUP, at.first, at.second));
  };
  auto isFull = [] { return (SDL_GetWindowFlags(appWindow()) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP; };
  app.script = [&] {
    runSteps({[&] { click({140, 120}); },
              [&] {
                pressesAt1x = app.presses;
                pushEvent(keyDown(SDLK_F11));
              },
              [&] {
                fullAfterFirst = isFull();
                click({140, 120});  // now on another point
              },
              [&] {
                pressesAfterRawClick = app.presses;
                click(buttonCentre());
              },
              [&] {
                pushEvent(mouse(SDL_MOUSEBUTTONDOWN, 2, 2));  // a touch held down
                pushEvent(keyDown(SDLK_F11));
              },
              [&] {
                fullWhileHeld = isFull();
                pushEvent(mouse(SDL_MOUSEBUTTONUP, 2, 2));
                pushEvent(keyDown(SDLK_F11));
              },
              [&] { fullAfterLast = isFull(); }},
             200);
  };
  const int rc = Application::run(windowed(), app);
  if (rc == 1) GTEST_SKIP() << "no SDL video driver here";
  EXPECT_EQ(pressesAt1x, 1);
  EXPECT_TRUE(fullAfterFirst);
  EXPECT_EQ(pressesAfterRawClick, 1);
  EXPECT_EQ(app.presses, 2);
  EXPECT_TRUE(fullWhileHeld);
  EXPECT_FALSE(fullAfterLast);
}

// The wheel scrolls the view under the pointer, found through the window's scale and its bars
// (the layout letterboxed in a fullscreen window), by the wheel's fine amounts where SDL gives them.
TEST_F(AppFixture, WheelScrollsTheViewUnderThePointerInTheFittedScreen) {
  Recorder app;
  std::shared_ptr<ScrollView> list;
  Renderer::Fit fit;
  double offset = -1;
  auto wheel = [](int x, int y, int steps, float precise) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = steps;
    e.wheel.preciseY = precise;
    e.wheel.mouseX = x;
    e.wheel.mouseY = y;
    pushEvent(e);
  };
  app.script = [&] {
    list = std::make_shared<ScrollView>(Rect{240, 0, 240, 320});  // the right half, 2000 high
    list->setContentSize({240, 2000});
    app.root->view()->addSubview(list);
    runSteps({[&] { pushEvent(keyDown(SDLK_F11)); },
              [&] {
                int w = 0, h = 0;
                SDL_GetWindowSize(appWindow(), &w, &h);
                fit = Renderer::fitInto({480, 320}, w, h);
                auto at = [&](double px, double py) {
                  return std::make_pair(static_cast<int>(fit.viewport.x + px * fit.scale),
                                        static_cast<int>(fit.viewport.y + py * fit.scale));
                };
                const auto inList = at(360, 160);
                wheel(inList.first, inList.second, -1, -1.0f);  // one step: 40 points
                wheel(inList.first, inList.second, 0, -0.5f);   // a touchpad's half step
                wheel(inList.first, fit.viewport.y / 2, -1, -1.0f);  // in the bar above the screen
                wheel(360, 160, -1, -1.0f);  // window pixels read as points would be in the list
              },
              [&] { offset = list->contentOffset().y; }},
             200);
  };
  const int rc = Application::run(windowed(), app);
  if (rc == 1) GTEST_SKIP() << "no SDL video driver here";
  ASSERT_GT(fit.viewport.y, 1) << "the fullscreen window has no bars above and below the layout";
  EXPECT_GT(fit.scale, 1);
  EXPECT_EQ(offset, 1.5 * ScrollView::kWheelStepPoints);
}

// The title names the screen shown: the shown controller's title.
TEST_F(AppFixture, WindowTitleNamesTheScreenShown) {
  Recorder app;
  std::vector<std::string> titles;
  auto player = std::make_shared<ViewController>();
  player->setTitle("Player");
  auto title = [&] { titles.push_back(SDL_GetWindowTitle(appWindow())); };
  app.script = [&] {
    runSteps({title, [&] { app.root->setTitle("Flight"); }, title,
              [&] { app.root->presentViewController(player, false); }, title,
              [&] { player->dismissViewControllerAnimated(false); }, title},
             100);
  };
  const int rc = Application::run(windowed(), app);
  if (rc == 1) GTEST_SKIP() << "no SDL video driver here";
  EXPECT_EQ(titles, (std::vector<std::string>{"skyhop", "skyhop - Flight", "skyhop - Player", "skyhop - Flight"}));
}

// Without a display and without a driver the user chose, SDL falls back by itself to one that shows
// nothing; a windowed run then ends at once instead of running with a window no one sees.
TEST_F(AppFixture, AWindowedRunWithoutADisplayEndsBeforeItLaunches) {
  skyhop_test::ScopedEnv noDriver("SDL_VIDEODRIVER", nullptr), noX("DISPLAY", nullptr),
      noWayland("WAYLAND_DISPLAY", nullptr);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const std::string picked = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  if (picked != "offscreen" && picked != "dummy")
    GTEST_SKIP() << "SDL picks the driver " << picked << " here without a display";
  Recorder app;
  testing::internal::CaptureStderr();
  const int rc = Application::run(windowed(), app);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(app.log.empty()) << "launched on " << picked;
  EXPECT_NE(err.find("no display found (" + picked + "); --headless runs without one"), std::string::npos) << err;
}

TEST(WindowScale, LargestWholeScaleThatFitsComfortably) {
  struct Case {
    Size layout, desktop;
    int scale;
  };
  const Case cases[] = {
      {{568, 320}, {1600, 1000}, 2},  // 3x would be 1704 wide
      {{1024, 768}, {1600, 1000}, 1},
      {{480, 320}, {1600, 1000}, 2},   // 3x: 960 high, more than 90% of 1000
      {{480, 320}, {1600, 1080}, 3},
      {{568, 320}, {800, 480}, 1},     // the layout's 1x even where it barely fits
      {{1024, 768}, {800, 600}, 1},    // and where it does not
      {{568, 320}, {3840, 2160}, 6},
      {{480, 320}, {20000, 20000}, 8},  // at most 8
  };
  for (const Case& c : cases)
    EXPECT_EQ(Application::wholeScaleThatFits(c.layout, c.desktop), c.scale)
        << c.layout.width << " on " << c.desktop.width << "x" << c.desktop.height;
}
