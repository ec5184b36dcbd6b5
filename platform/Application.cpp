#include "platform/Application.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/DesktopTilt.h"
#include "platform/ImageNamed.h"
#include "platform/MainQueue.h"
#include "platform/MotionManager.h"
#include "platform/Renderer.h"
#include "platform/SdlHandles.h"
#include "platform/SdlSurface.h"
#include "platform/View.h"
#include "platform/ViewController.h"
#include "platform/Window.h"
#include "platform/WindowActivity.h"

namespace platform {
namespace {

constexpr const char* kAppName = "skyhop";
std::atomic<bool> g_quit{false};
std::atomic<bool> g_running{false};
std::atomic<bool> g_active{false};
std::atomic<uint64_t> g_framesPresented{0};
std::atomic<uint32_t> g_windowId{0};  // SDL's id of the window while it is open, else 0
std::function<void(double, double)> g_motionHook;

constexpr int kMouseTouchId = -1;
constexpr int kIdleWaitMs = 1000;  // longest sleep of the loop when nothing is due
constexpr int kIconSide = 64;
constexpr double kComfortableShare = 0.9;  // of the desktop's usable size that a window may take
constexpr int kMaxWindowScale = 8;

// The video drivers that open windows nobody sees and have no input of their own.
bool isFallbackDriver(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// Whether the user chose the video driver (the SDL_VIDEODRIVER hint or variable).
bool driverChosen() {
  const char* chosen = SDL_GetHint(SDL_HINT_VIDEODRIVER);
  return chosen && chosen[0] != '\0';
}

// A plain icon for when the drawing is missing: four rotors around a body, light on dark.
ImagePtr fallbackIcon() {
  const int n = kIconSide;
  std::vector<uint8_t> px(static_cast<size_t>(n) * n * 4);
  auto inCircle = [](double x, double y, double cx, double cy, double r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double fx = x + 0.5, fy = y + 0.5, q = n / 4.0;
      bool light = std::fabs(fx - n / 2.0) < n / 8.0 && std::fabs(fy - n / 2.0) < n / 8.0;
      for (double cx : {q, 3 * q})
        for (double cy : {q, 3 * q}) light = light || inCircle(fx, fy, cx, cy, n / 7.0);
      uint8_t* p = &px[(static_cast<size_t>(y) * n + x) * 4];
      const Color c = light ? Color{230, 236, 242, 255} : Color{28, 44, 64, 255};
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return Image::adopt(PixelFormat::RGBA32, n, n, std::move(px), n * 4);
}

// The window's icon: the drawing "icon" rasterized at the icon's size, else the plain one.
ImagePtr windowIcon() {
  ImagePtr drawing = imageNamed("icon", {kIconSide, kIconSide});
  if (drawing && !drawing->isPlaceholder())
    if (ImagePtr icon = rasterAtPixelSize(drawing, kIconSide, kIconSide)) return icon;
  return fallbackIcon();
}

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
    const char* driver = SDL_GetCurrentVideoDriver();
    driverHasInput_ = !isFallbackDriver(driver);
    // SDL falls back by itself to a driver that shows nothing when the display went away (or
    // refused the connection) since it was looked for: a window no one sees is no window.
    if (!driverHasInput_ && !driverChosen()) {
      std::fprintf(stderr, "cannot open a window: no display found (%s); --headless runs without one\n",
                   driver ? driver : "no video driver");
      return false;
    }
    wakeType_ = SDL_RegisterEvents(1);
    const Size pts = Device::screenSize(o.layout);
    const double scale = o.windowScale > 0 ? std::clamp(o.windowScale, 0.25, double(kMaxWindowScale)) : desktopScale(pts);
    window_.reset(SDL_CreateWindow(kAppName, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   static_cast<int>(std::lround(pts.width * scale)),
                                   static_cast<int>(std::lround(pts.height * scale)),
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI));
    if (!window_) {
      std::fprintf(stderr, "cannot open a window: %s\n", SDL_GetError());
      return false;
    }
    g_windowId.store(SDL_GetWindowID(window_.get()));
    setIcon();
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

  // The window goes from the screen: the renderer with its textures first, then the window. SDL
  // stays up for close().
  void closeWindow() {
    MainQueue::setWakeHook({});
    pad_.reset();
    renderer_.reset();
    const bool had = window_ != nullptr;
    window_.reset();
    g_windowId.store(0);
    if (had) SDL_PumpEvents();  // the display server sees it gone now, not at the process's end
  }

  void close() {
    closeWindow();
    if (sdlStarted_) SDL_Quit();
    sdlStarted_ = false;
  }

  // Waits up to maxWaitMs for input or work (not at all when 0) and handles every event.
  void pumpEvents(ApplicationDelegate& d, int maxWaitMs) {
    SDL_Event e;
    bool got = SDL_PollEvent(&e);
    if (!got && maxWaitMs > 0) {
      // SDL waits for a video driver without input of its own (offscreen, dummy) by polling
      // every millisecond; nothing but queued work can wake such a loop, so wait for that.
      if (!driverHasInput_) MainQueue::waitForWork(maxWaitMs);
      else got = SDL_WaitEventTimeout(&e, maxWaitMs);
    }
    if (!got) return;
    handle(e, d);
    while (SDL_PollEvent(&e)) handle(e, d);
  }

  // Draws the key window when something on it changed since the last drawing (or the window
  // itself did); otherwise does nothing.
  void renderIfChanged() {
    Window* w = Window::keyWindow();
    const uint64_t gen = View::displayGeneration();
    if (!w || !needsRender()) return;
    if (Device::idleTimerDisabled()) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
    renderer_->setPoints(w->frame().size());
    renderer_->render(*w);
    g_framesPresented.fetch_add(1, std::memory_order_relaxed);
    lastGen_ = gen;
    windowChanged_ = false;
  }

  bool windowActive() const { return activity_.active(); }

  bool needsRender() const { return windowChanged_ || View::displayGeneration() != lastGen_; }

  // The title names the screen shown: the title of the window's shown controller.
  void updateTitle() {
    Window* w = Window::keyWindow();
    ViewController* vc = w ? w->shownViewController() : nullptr;
    const std::string screen = vc ? vc->title() : std::string();
    std::string title = kAppName;
    if (!screen.empty()) title += " - " + screen;
    if (title == title_) return;
    title_ = title;
    SDL_SetWindowTitle(window_.get(), title_.c_str());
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
      case SDL_MOUSEWHEEL: wheel(e.wheel, w); break;
      case SDL_KEYDOWN:
        if (shortcut(e.key, w)) break;
        key(e.key, w);
        break;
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
    windowChanged_ = true;  // redraw after any window change (shown, exposed, resized)
  }

  // The desktop's keys, each with a modifier or off the letters: Ctrl+Q quits as the window's
  // close button does; F11 toggles fullscreen, except while a touch is down (the screen would
  // move under it). Returns whether the key was one of them.
  bool shortcut(const SDL_KeyboardEvent& k, Window* w) {
    const SDL_Keycode sym = k.keysym.sym;
    const bool ctrl = (k.keysym.mod & KMOD_CTRL) != 0;
    if (sym == SDLK_q && ctrl) {
      if (!k.repeat) {
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
      }
      return true;
    }
    if (sym == SDLK_F11) {
      if (!k.repeat && !(w && w->activeTouchCount() > 0)) toggleFullscreen();
      return true;
    }
    return false;
  }

  void toggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
      std::fprintf(stderr, "fullscreen not available: %s\n", SDL_GetError());
    windowChanged_ = true;
  }

  void setIcon() {
    ImagePtr icon = windowIcon();
    if (!icon) return;
    SurfacePtr surface = surfaceOverImage(*icon);
    if (surface) SDL_SetWindowIcon(window_.get(), surface.get());  // SDL keeps its own copy
  }

  // The largest whole scale at which the layout fits comfortably on the first display.
  static double desktopScale(Size points) {
    SDL_Rect usable{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    return Application::wholeScaleThatFits(points, {double(usable.w), double(usable.h)});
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

  // The wheel (or a touchpad's two-finger scroll) scrolls the view under the pointer. Its amounts
  // already follow the desktop's choice of scrolling direction.
  void wheel(const SDL_MouseWheelEvent& m, Window* w) {
    if (!w) return;
#if SDL_VERSION_ATLEAST(2, 0, 18)
    const double dx = m.preciseX, dy = m.preciseY;
#else
    const double dx = m.x, dy = m.y;
#endif
#if SDL_VERSION_ATLEAST(2, 26, 0)
    const int x = m.mouseX, y = m.mouseY;
#else
    int x = 0, y = 0;
    SDL_GetMouseState(&x, &y);
#endif
    w->sendWheel(renderer_->pointFromWindow(x, y), dx, dy);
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
  bool driverHasInput_ = true;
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
  bool windowChanged_ = true;
  std::string title_;
};

}  // namespace

int Application::run(const ApplicationOptions& options, ApplicationDelegate& delegate) {
  MainQueue::setMainThread();
  Device::configure(options.layout);
  Device::setStatusBarHidden(true);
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
  // A quit asked for before the loop (a signal during the launch) ends it at once; the loop
  // consumes the request when it ends, so a later run starts afresh.
  while (!g_quit.load()) {
    if (options.headless) {
      MainQueue::waitForWork(100);
    } else {
      int wait = front.needsRender() ? 0 : kIdleWaitMs;
      const int64_t timer = MainQueue::msUntilNextTimer();
      if (timer >= 0) wait = static_cast<int>(std::min<int64_t>(wait, timer));
      front.pumpEvents(delegate, wait);
    }
    MainQueue::drain();
    if (!options.headless) {
      front.updateTitle();
      front.renderIfChanged();
    }
  }
  g_quit.store(false);
  if (g_active.exchange(false)) delegate.applicationWillResignActive();
  // What the delegate finishes may wait on the network for seconds: nothing is drawn or taken in
  // any more, so the window goes first rather than stand frozen meanwhile.
  front.closeWindow();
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

int Application::wholeScaleThatFits(Size points, Size desktop) {
  int scale = 1;
  while (scale < kMaxWindowScale && points.width * (scale + 1) <= desktop.width * kComfortableShare &&
         points.height * (scale + 1) <= desktop.height * kComfortableShare)
    ++scale;
  return scale;
}

uint64_t Application::framesPresented() { return g_framesPresented.load(std::memory_order_relaxed); }

bool Application::displayFound() {
  if (driverChosen()) return true;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  const bool shows = driver && !isFallbackDriver(driver);
  // A display found stays open for the window: starting SDL's video again could find it gone
  // (a busy or restarted server) and fall back to a driver that shows nothing.
  if (!shows) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return shows;
}

bool Application::windowOnScreen() {
  const uint32_t id = g_windowId.load();
  SDL_Window* w = id != 0 ? SDL_GetWindowFromID(id) : nullptr;
  if (w == nullptr) return false;
  const Uint32 flags = SDL_GetWindowFlags(w);
  return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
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
