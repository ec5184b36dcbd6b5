// The program's own delegate and flight screen in a window (SDL's dummy driver), flown with a
// simulated second-family module on loopback: what the window does decides whether control
// frames leave. This binary is its own process (the application loop and SDL are process-wide).
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/Endpoints.h"
#include "app/LogoView.h"
#include "app/PanControlView.h"
#include "app/Settings.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "camlink/Endpoints.h"
#include "platform/Application.h"
#include "platform/Paths.h"
#include "platform/TestDriver.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "tests/app/DecodeTestSupport.h"
#include "tests/support/TempDir.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

using Clock = std::chrono::steady_clock;

// Steps run one after the other on the application loop: each waits for its condition (at most
// 10 s), then acts. A step that times out fails the test and ends the loop.
class Script {
 public:
  struct Step {
    std::string what;
    std::function<bool()> ready;
    std::function<void()> act;
  };
  void add(std::string what, std::function<bool()> ready, std::function<void()> act = [] {}) {
    steps_.push_back({std::move(what), std::move(ready), std::move(act)});
  }
  void start() {
    since_ = Clock::now();
    platform::Timer::scheduled(0.01, true, [this](platform::Timer& t) { turn(t); });
  }
  bool finished() const { return next_ == steps_.size(); }

 private:
  void turn(platform::Timer& t) {
    if (next_ < steps_.size() && steps_[next_].ready()) {
      steps_[next_].act();
      ++next_;
      since_ = Clock::now();
    } else if (next_ < steps_.size() && Clock::now() - since_ > std::chrono::seconds(10)) {
      ADD_FAILURE() << "timed out waiting for: " << steps_[next_].what;
      next_ = steps_.size() + 1;
    }
    if (next_ >= steps_.size()) {
      t.invalidate();
      platform::Application::requestQuit();
    }
  }
  std::vector<Step> steps_;
  size_t next_ = 0;
  Clock::time_point since_;
};

void push(const SDL_Event& e) {
  SDL_Event copy = e;
  SDL_PushEvent(&copy);
}

void pushWindowEvent(Uint8 what) {
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.event = what;
  push(e);
}

// Window pixels are points at scale 1.
void pushMouse(Uint32 type, platform::Point p) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.x = static_cast<int>(p.x);
    e.motion.y = static_cast<int>(p.y);
    e.motion.state = SDL_BUTTON_LMASK;
  } else {
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = static_cast<int>(p.x);
    e.button.y = static_cast<int>(p.y);
  }
  push(e);
}

void pushKey(Uint32 type, SDL_Keycode key) {
  SDL_Event e{};
  e.type = type;
  e.key.keysym.sym = key;
  push(e);
}

// The program's delegate, with the script started once it has launched.
class ScriptedApp : public skyhop::AppDelegate {
 public:
  explicit ScriptedApp(Script& s) : script_(s) {}
  bool didFinishLaunchingWithOptions() override {
    const bool ok = AppDelegate::didFinishLaunchingWithOptions();
    script_.start();
    return ok;
  }

 private:
  Script& script_;
};

TEST(DesktopActivity, FocusLossReleasesTheSticksAndFramesGoOnMinimizedTheyStopRestoredTheyResume) {
  skyhop_test::TempDir home;
  platform::Paths::setHome(home.str());
  platform::UserDefaults::reopenStandardForTests();
  skyhop::talvo_timeouts() = skyhop::TalvoTimeouts{1000, 1500, 1500, 1000};
  modsim::SecondModule::Options mo;
  mo.host = "127.0.0.121";
  mo.clip = skyhop_test::clipUnits("640x360");
  modsim::SecondModule module(std::move(mo));
  ASSERT_TRUE(module.start());
  skyhop::endpoints().secondFamilyHost = "127.0.0.121";
  skyhop::endpoints().secondFamilyStreamPort = module.streamPort();
  skyhop::endpoints().secondFamilyCommandPort = module.commandPort();
  camlink::endpoints().udpToUartHost = "127.0.0.121";
  camlink::endpoints().udpToUartPort = module.controlPort();
  auto frames = [&] { return module.stats().controlFrames; };
  auto lastFrame = [&] {
    const modsim::SecondModule::Stats s = module.stats();
    return std::vector<uint8_t>(s.lastControlFrame, s.lastControlFrame + 8);
  };

  Script script;
  auto app = std::make_unique<ScriptedApp>(script);
  std::unique_ptr<platform::TestDriver> drv;
  skyhop::MainViewController* mvc = nullptr;
  uint64_t mark = 0;
  Clock::time_point lastChange;
  uint64_t lastCount = 0;
  // True once no frame has come for `ms`.
  auto quietFor = [&](int ms) {
    const uint64_t n = frames();
    if (n != lastCount) {
      lastCount = n;
      lastChange = Clock::now();
    }
    return Clock::now() - lastChange > std::chrono::milliseconds(ms);
  };

  script.add("the flight screen", [&] { return app->mainViewController && app->window; }, [&] {
    mvc = app->mainViewController.get();
    drv = std::make_unique<platform::TestDriver>(app->window.get());
    ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
  });
  script.add("the second family connected", [&] { return mvc->g_connect.load() == skyhop::kConnectSecondFamily; },
             [&] {
               ASSERT_TRUE(drv->press(mvc->topView->btnControl.get()));
               mark = frames();
             });
  script.add("frames with control on", [&] { return frames() >= mark + 3; }, [&] {
    // Tilt on with the Right arrow held (the right stick's knob follows it), and the left stick
    // held to the right with the mouse (rudder).
    ASSERT_TRUE(drv->press(mvc->topView->btnGyroscope.get()));
    pushKey(SDL_KEYDOWN, SDLK_RIGHT);
    const skyhop::PanControlView& left = *mvc->leftPanControlView;
    const platform::Point knob = left.convertPointToWindow(left.knobCenter());
    pushMouse(SDL_MOUSEBUTTONDOWN, knob);
    for (int i = 1; i <= 6; ++i) pushMouse(SDL_MOUSEMOTION, {knob.x + 12 * i, knob.y});
  });
  script.add("aileron and rudder to the right",
             [&] {
               const std::vector<uint8_t> f = lastFrame();
               return f[1] > 0x80 && f[4] > 0x80;
             },
             [&] {
               EXPECT_EQ(mvc->leftPanControlView->window()->activeTouchCount(), 1);
               mark = frames();
               pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
             });
  script.add("both sticks released, frames going on",
             [&] {
               const std::vector<uint8_t> f = lastFrame();
               return frames() >= mark + 6 && f[1] == 0x80 && f[4] == 0x80;
             },
             [&] {
               EXPECT_EQ(skyhop::g_appActive.load(), 1);
               EXPECT_EQ(app->window->activeTouchCount(), 0);
               pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
               lastChange = Clock::now();
             });
  script.add("no frame for 400 ms while minimized", [&] { return quietFor(400); }, [&] {
    EXPECT_EQ(skyhop::g_appActive.load(), 0);
    mark = frames();
    pushWindowEvent(SDL_WINDOWEVENT_RESTORED);
  });
  script.add("frames again once restored", [&] { return frames() >= mark + 3; }, [&] {
    EXPECT_EQ(skyhop::g_appActive.load(), 1);
    ASSERT_TRUE(drv->press(mvc->topView->btnReturn.get()));
  });

  platform::ApplicationOptions options;
  options.layout = platform::LayoutClass::ThreeAndHalfInch;
  const int rc = platform::Application::run(options, *app);
  drv.reset();
  app.reset();  // the controller ends and joins its stream thread before the socket is closed here
  skyhop::CloseTcpSocket();
  if (rc == 1) GTEST_SKIP() << "no SDL video driver here";
  EXPECT_TRUE(script.finished());
}

}  // namespace
