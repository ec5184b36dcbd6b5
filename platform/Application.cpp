#include "platform/Application.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>

#include "platform/DesktopTilt.h"
#include "platform/MainQueue.h"
#include "platform/MotionManager.h"
#include "platform/Renderer.h"
#include "platform/SdlHandles.h"
#include "platform/Tick.h"
#include "platform/View.h"
#include "platform/Window.h"
#include "platform/WindowActivity.h"

namespace platform {
namespace {

std::atomic<bool> g_quit{false};
std::atomic<bool> g_running{false};
std::atomic<bool> g_active{false};
std::function<void(double, double)> g_motionHook;

constexpr int kMouseTouchId = -1;
constexpr int kRenderIntervalMs = 33;  // redraw at least this often while windowed (frame animations)

// The windowed front end: one SDL window, its renderer, input state. Lives on the main thread for
// the duration of Application::run.
class Front {
 public:
  bool open(const ApplicationOptions& o) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER) != 0) {
      std::fprintf(stderr, "SDL init failed: %s\n", SDL_GetError());
      return false;
    }
    sdlStarted_ = true;
    wakeType_ = SDL_RegisterEvents(1);
    const Size pts = Device::screenSize(o.layout);
    const double scale = std::clamp(o.windowScale, 0.25, 4.0);
    window_.reset(SDL_CreateWindow("skyhop", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(pts.width * scale), static_cast<int>(pts.height * scale),
                                   SDL_WINDOW_RESIZABLE));
    if (!window_) {
      std::fprintf(stderr, "cannot open a window: %s\n", SDL_GetError());
      return false;
    }
    renderer_ = Renderer::createForWindow(window_.get(), pts);
    if (!renderer_) {
      std::fprintf(stderr, "cannot draw into the window: %s\n", SDL_GetError());
      return false;
    }
    settleWindowState();
    const Uint32 type = wakeType_;
    MainQueue::setWakeHook([type] {
      SDL_Event e{};
      e.type = type;
      SDL_PushEvent(&e);
    });
    return true;
  }

  void close() {
    MainQueue::setWakeHook({});
    pad_.reset();
    renderer_.reset();
    window_.reset();
    if (sdlStarted_) SDL_Quit();
    sdlStarted_ = false;
  }

  // Waits for input or work (at most until the next drawing is due) and handles every event.
  void pumpEvents(ApplicationDelegate& d, int maxWaitMs) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, std::max(1, maxWaitMs))) {
      handle(e, d);
      while (SDL_PollEvent(&e)) handle(e, d);
    }
  }

  void renderIfDue() {
    Window* w = Window::keyWindow();
    const uint64_t gen = View::displayGeneration();
    const uint64_t now = MonotonicMs();
    if (!w || (gen == lastGen_ && now - lastRender_ < kRenderIntervalMs)) return;
    if (Device::idleTimerDisabled()) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
    renderer_->setPoints(w->frame().size());
    renderer_->render(*w);
    lastGen_ = gen;
    lastRender_ = now;
  }

  bool windowActive() const { return activity_.active(); }

  int msUntilRender() const {
    const uint64_t now = MonotonicMs();
    if (View::displayGeneration() != lastGen_) return 0;
    return static_cast<int>(kRenderIntervalMs - std::min<uint64_t>(kRenderIntervalMs, now - lastRender_));
  }

 private:
  void handle(const SDL_Event& e, ApplicationDelegate& d) {
    Window* w = Window::keyWindow();
    switch (e.type) {
      case SDL_QUIT: g_quit.store(true); break;
      case SDL_WINDOWEVENT: windowEvent(e.window, d, w); break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT || !w) break;
        mouseDown_ = e.type == SDL_MOUSEBUTTONDOWN;
        w->sendTouch(kMouseTouchId, mouseDown_ ? TouchPhase::Began : TouchPhase::Ended,
                     renderer_->pointFromWindow(e.button.x, e.button.y));
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.which == SDL_TOUCH_MOUSEID || !mouseDown_ || !w) break;
        w->sendTouch(kMouseTouchId, TouchPhase::Moved, renderer_->pointFromWindow(e.motion.x, e.motion.y));
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: finger(e.tfinger, w); break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: key(e.key, w); break;
      case SDL_CONTROLLERDEVICEADDED:
        if (!pad_) pad_.reset(SDL_GameControllerOpen(e.cdevice.which));
        break;
      case SDL_CONTROLLERDEVICEREMOVED:
        if (pad_ && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad_.get())) == e.cdevice.which) {
          pad_.reset();
          tilt_.setPadX(0);
          tilt_.setPadY(0);
          feedMotion();
        }
        break;
      case SDL_CONTROLLERAXISMOTION:
        if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX) tilt_.setPadX(e.caxis.value);
        else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) tilt_.setPadY(e.caxis.value);
        else break;
        feedMotion();
        break;
      default: break;
    }
  }

  void windowEvent(const SDL_WindowEvent& we, ApplicationDelegate& d, Window* w) {
    switch (we.event) {
      case SDL_WINDOWEVENT_FOCUS_LOST: endInputInProgress(w); break;
      case SDL_WINDOWEVENT_FOCUS_GAINED: readPad(); break;
      case SDL_WINDOWEVENT_MINIMIZED: windowChange(WindowActivity::Change::Minimized, d); break;
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_MAXIMIZED: windowChange(WindowActivity::Change::Restored, d); break;
      case SDL_WINDOWEVENT_HIDDEN: windowChange(WindowActivity::Change::Hidden, d); break;
      case SDL_WINDOWEVENT_SHOWN: windowChange(WindowActivity::Change::Shown, d); break;
      default: break;
    }
    lastGen_ = 0;  // redraw after any window change
  }

  // The window's set-up (shown, and hidden and shown again while its renderer is made) is not
  // news to the application: its activity starts from the state the window has now.
  void settleWindowState() {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_WINDOWEVENT);
    const Uint32 flags = SDL_GetWindowFlags(window_.get());
    if (flags & SDL_WINDOW_HIDDEN) activity_.apply(WindowActivity::Change::Hidden);
    if (flags & SDL_WINDOW_MINIMIZED) activity_.apply(WindowActivity::Change::Minimized);
  }

  // Only a window that is minimized or hidden makes the application inactive.
  void windowChange(WindowActivity::Change c, ApplicationDelegate& d) {
    const WindowActivity::Calls calls = activity_.apply(c);
    if (calls.willResignActive && g_active.exchange(false)) d.applicationWillResignActive();
    if (calls.didEnterBackground) d.applicationDidEnterBackground();
    if (calls.willEnterForeground) d.applicationWillEnterForeground();
    if (calls.didBecomeActive && !g_active.exchange(true)) d.applicationDidBecomeActive();
  }

  // The keyboard, the mouse and the gamepad went elsewhere: every touch is cancelled and every
  // key and the stick released, so nothing stays deflected while the application goes on.
  void endInputInProgress(Window* w) {
    mouseDown_ = false;
    fingers_.clear();
    if (w) w->cancelAllTouches();
    tilt_.releaseAll();
    feedMotion();
  }

  // The stick where it is now (its moves made while the window had no focus were not reported).
  void readPad() {
    if (!pad_) return;
    tilt_.setPadX(SDL_GameControllerGetAxis(pad_.get(), SDL_CONTROLLER_AXIS_LEFTX));
    tilt_.setPadY(SDL_GameControllerGetAxis(pad_.get(), SDL_CONTROLLER_AXIS_LEFTY));
    feedMotion();
  }

  void finger(const SDL_TouchFingerEvent& f, Window* w) {
    if (!w) return;
    auto it = fingers_.find(f.fingerId);
    if (f.type == SDL_FINGERDOWN) {
      if (it == fingers_.end()) it = fingers_.emplace(f.fingerId, nextFinger_++).first;
    } else if (it == fingers_.end()) {
      return;
    }
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window_.get(), &ww, &wh);
    const Point p = renderer_->pointFromWindow(f.x * ww, f.y * wh);
    const TouchPhase ph = f.type == SDL_FINGERDOWN ? TouchPhase::Began : f.type == SDL_FINGERUP ? TouchPhase::Ended : TouchPhase::Moved;
    const int id = it->second;
    if (ph == TouchPhase::Ended) fingers_.erase(it);
    w->sendTouch(id, ph, p);
  }

  void key(const SDL_KeyboardEvent& k, Window* w) {
    const bool down = k.type == SDL_KEYDOWN;
    switch (k.keysym.sym) {
      case SDLK_UP: tilt_.setKey(DesktopTilt::Key::Up, down); break;
      case SDLK_DOWN: tilt_.setKey(DesktopTilt::Key::Down, down); break;
      case SDLK_LEFT: tilt_.setKey(DesktopTilt::Key::Left, down); break;
      case SDLK_RIGHT: tilt_.setKey(DesktopTilt::Key::Right, down); break;
      case SDLK_r:
        // Turns the device to the other landscape side, when the top screen allows it; a tilt
        // held meanwhile keeps its direction on screen.
        if (down && !k.repeat && w)
          w->requestRotation(Device::statusBarOrientation() == InterfaceOrientation::LandscapeLeft
                                 ? InterfaceOrientation::LandscapeRight
                                 : InterfaceOrientation::LandscapeLeft);
        break;
      default: return;
    }
    feedMotion();
  }

  void feedMotion() {
    const Attitude a = tilt_.attitude(Device::statusBarOrientation());
    if (a.pitch == lastPitch_ && a.roll == lastRoll_) return;
    lastPitch_ = a.pitch;
    lastRoll_ = a.roll;
    MotionManager::feedTilt(a.pitch, a.roll);
    if (g_motionHook) g_motionHook(a.pitch, a.roll);
  }

  bool sdlStarted_ = false;
  Uint32 wakeType_ = 0;
  SdlWindowPtr window_;
  std::unique_ptr<Renderer> renderer_;
  SdlGameControllerPtr pad_;
  std::map<SDL_FingerID, int> fingers_;
  int nextFinger_ = 1;
  bool mouseDown_ = false;
  WindowActivity activity_;
  DesktopTilt tilt_;
  double lastPitch_ = 0, lastRoll_ = 0;
  uint64_t lastGen_ = 0;
  uint64_t lastRender_ = 0;
};

}  // namespace

int Application::run(const ApplicationOptions& options, ApplicationDelegate& delegate) {
  MainQueue::setMainThread();
  Device::configure(options.layout);
  Device::setStatusBarHidden(true);
  g_quit.store(false);
  Front front;
  if (!options.headless && !front.open(options)) {
    front.close();
    return 1;
  }
  g_running.store(true);
  int status = 0;
  if (!delegate.didFinishLaunchingWithOptions()) {
    status = 1;
    g_quit.store(true);
  } else if (options.headless || front.windowActive()) {
    g_active.store(true);
    delegate.applicationDidBecomeActive();
  }
  while (!g_quit.load()) {
    if (options.headless) {
      MainQueue::waitForWork(100);
    } else {
      int wait = front.msUntilRender();
      const int64_t timer = MainQueue::msUntilNextTimer();
      if (timer >= 0) wait = static_cast<int>(std::min<int64_t>(wait, timer));
      front.pumpEvents(delegate, wait);
    }
    MainQueue::drain();
    if (!options.headless) front.renderIfDue();
  }
  if (g_active.exchange(false)) delegate.applicationWillResignActive();
  delegate.applicationWillTerminate();
  MainQueue::beginShutdown();  // workers waiting on the main queue are released
  g_running.store(false);
  front.close();
  return status;
}

void Application::requestQuit() {
  g_quit.store(true);
  MainQueue::async([] {});  // wakes the loop (through the wake hook when windowed)
}

bool Application::isRunning() { return g_running.load(); }
bool Application::isActive() { return g_active.load(); }

void Application::setMotionHook(std::function<void(double, double)> hook) { g_motionHook = std::move(hook); }

ImagePtr Application::screenshot() {
  Window* w = Window::keyWindow();
  if (!w) return nullptr;
  auto r = Renderer::createHeadless(w->frame().size(), 1);
  if (!r) return nullptr;
  r->render(*w);
  return r->snapshot();
}

bool Application::saveScreenshot(const std::string& path) {
  Window* w = Window::keyWindow();
  if (!w) return false;
  auto r = Renderer::createHeadless(w->frame().size(), 1);
  if (!r) return false;
  r->render(*w);
  return r->savePng(path);
}

}  // namespace platform
