#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/Touch.h"
#include "platform/View.h"

namespace platform {

class Button;
class Label;
class Renderer;
class Window;

// Drives a view tree without a screen, for tests of later screens: runs the main loop's work
// (main queue, timers, animations) until a condition or a deadline, injects touches in window
// points, taps views, finds views and takes screenshots through a headless renderer.
// Main thread only (the thread that called MainQueue::setMainThread).
class TestDriver {
 public:
  // Drives `window`, or the key window when null.
  explicit TestDriver(Window* window = nullptr);
  ~TestDriver();
  Window* window() const;

  // Runs queued work, due timers and animation steps until cond() holds or timeoutMs passed;
  // returns cond().
  static bool pumpUntil(const std::function<bool()>& cond, int timeoutMs);
  // Runs the loop's work for about `ms` milliseconds.
  static void pumpFor(int ms);

  // A manual clock for timers and animations: from useManualClock() on they see time move only
  // by advance(), which steps it in frames of at most 16 ms, running the due work of each frame.
  // useRealClock() goes back to real time.
  static void useManualClock();
  static void advance(int ms);
  static void useRealClock();

  void touch(int id, TouchPhase phase, Point p);
  // Touch down and up at the view's centre. False (and nothing sent) when the view is not on
  // screen or another view would take the touch there.
  bool tap(View* v);
  bool tapAt(Point p);
  // A tap on a visible, enabled button.
  bool press(Button* b);
  // Touch down at `from`, `steps` moves to `to`, touch up.
  void drag(int id, Point from, Point to, int steps = 8);

  // True when the view is in the window and neither it nor an ancestor is hidden or transparent.
  bool isOnScreen(const View* v) const;
  View* findByTag(int tag) const;
  Label* findLabel(const std::string& text) const;
  Button* findButton(const std::string& title) const;
  std::string labelText(int tag) const;
  // Every view of type T in the window, depth first, back to front.
  template <class T>
  std::vector<T*> findAll() const {
    std::vector<T*> out;
    walk([&](View* v) {
      if (auto* t = dynamic_cast<T*>(v)) out.push_back(t);
    });
    return out;
  }
  template <class T>
  T* findFirst() const {
    auto all = findAll<T>();
    return all.empty() ? nullptr : all.front();
  }

  // The window drawn headless at `scale` pixels per point.
  ImagePtr screenshot(double scale = 1);
  bool screenshotPng(const std::string& path, double scale = 1);

 private:
  void walk(const std::function<void(View*)>& fn) const;
  Window* window_;
  std::unique_ptr<Renderer> renderer_;
  int nextId_ = 1000;
};

}  // namespace platform
