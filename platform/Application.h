#pragma once
#include <functional>
#include <string>

#include "platform/Device.h"
#include "platform/Image.h"

namespace platform {

// What the application loop tells the program. Every call is on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Builds the window; returning false ends the loop at once.
  virtual bool didFinishLaunchingWithOptions() = 0;
  virtual void applicationDidBecomeActive() {}
  virtual void applicationWillResignActive() {}
  virtual void applicationDidEnterBackground() {}
  virtual void applicationWillEnterForeground() {}
  virtual void applicationWillTerminate() {}
};

struct ApplicationOptions {
  bool headless = false;  // no window; the screen is drawn only on request (screenshots)
  LayoutClass layout = LayoutClass::FourInch;
  // Initial window size in pixels per point (windowed); 0: the largest whole scale at which the
  // layout fits comfortably on the desktop.
  double windowScale = 0;
};

// The application loop: sets up the main thread and the device for the layout class, opens a
// resizable SDL window scaled to the layout's points (unless headless), then turns until quit:
// input events (the mouse as one touch, SDL touch events as many, keyboard and gamepad as tilt,
// Ctrl+Q as the window's close button, F11 fullscreen), the main queue with its timers and
// animations, and drawing, which happens only when something shown changed. The window's title
// names the screen shown (its controller's title). Minimizing or hiding the window resigns the
// application's activity and restoring or showing it re-activates it; losing the keyboard focus
// only cancels every touch and key in progress. On the way out the window goes before the
// delegate is told the application terminates (what it finishes then may take seconds), and the
// main queue's shutdown begins before anything is torn down, so no worker waits on the main queue
// forever. The mouse wheel and a touchpad's two-finger scroll scroll the view under the pointer
// (Window::sendWheel).
class Application {
 public:
  // Returns the process exit status: 0, or 1 when the window cannot be opened or the delegate
  // refused to launch.
  static int run(const ApplicationOptions& options, ApplicationDelegate& delegate);
  // Ends the loop after its current turn; asked for before the loop starts, ends it before its
  // first turn. Safe from any thread and from signal-waiting threads.
  static void requestQuit();
  static bool isRunning();
  // Whether a window opened now would be seen: true when a video driver was chosen (the
  // SDL_VIDEODRIVER hint or variable, taken as it is: opening it reports its own failure) or when
  // the driver SDL picks by itself shows windows, false when it falls back to one that shows nothing
  // (offscreen, dummy) or finds none. Starts SDL's video; a display it found stays open for run's
  // window (run ends it), else it ends it again. Call it on the main thread, before run.
  static bool displayFound();
  static bool isActive();
  // Whether the application's window is open and shown, as SDL has it now (main thread).
  static bool windowOnScreen();
  // How many frames the window has shown since the process started.
  static uint64_t framesPresented();
  // The largest whole scale (1 at least, 8 at most) at which `points` take at most 90% of the
  // desktop's width and height.
  static int wholeScaleThatFits(Size points, Size desktop);

  // The keyboard (arrow keys, 30 degrees) and a gamepad's left stick (up to 50 degrees) tilt the
  // device the way they point on screen (DesktopTilt): every change goes to
  // MotionManager::feedTilt and then to this hook, when set (pitch and roll in radians). Main
  // thread.
  static void setMotionHook(std::function<void(double pitch, double roll)> hook);

  // Draws the key window off-screen and writes it as PNG / returns it (main thread; windowed or
  // headless).
  static bool saveScreenshot(const std::string& path);
  static ImagePtr screenshot();
};

}  // namespace platform
