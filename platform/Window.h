#pragma once
#include <map>
#include <memory>
#include <vector>

#include "platform/Device.h"
#include "platform/GestureRecognizer.h"
#include "platform/View.h"

namespace platform {

class GestureRecognizer;
class ViewController;

// The root of a view tree: shows its root view controller's view, routes touches to the views they
// began in (several touches at once, each on its own) and to the gesture recognisers of those views
// and their ancestors, routes the mouse wheel to the scroll view under the pointer, and answers
// rotation requests through the topmost controller. Main thread only.
class Window : public View {
 public:
  explicit Window(Rect frame = Device::mainScreenBounds());
  ~Window() override;

  // The window that is drawn and receives input (the last one made key).
  static Window* keyWindow();
  void makeKeyAndVisible();

  void setRootViewController(const std::shared_ptr<ViewController>& vc);
  ViewController* rootViewController() const { return root_.get(); }
  // The controller that answers rotation questions: the root's topmost presented controller.
  ViewController* topmostViewController() const;
  // The controller whose screen is shown: the topmost one, or the top of it when it is a
  // navigation controller.
  ViewController* shownViewController() const;

  // Routes one touch event, in window points. A Moved, Ended or Cancelled event for an id that is
  // not down is ignored; a Began for an id that is down first ends the old touch.
  void sendTouch(int id, TouchPhase phase, Point location);
  // Routes the wheel turned by `dx`, `dy` steps with the pointer at `location` (window points; see
  // ScrollView::scrollByWheel) to the innermost scroll view under the pointer that can move that
  // way. Returns whether one took it; over no such view nothing happens.
  bool sendWheel(Point location, double dx, double dy);
  // Cancels every touch in progress (the window lost focus).
  void cancelAllTouches();
  int activeTouchCount() const { return static_cast<int>(touches_.size()); }

  // Rotates to `o` when the topmost controller allows it; returns whether it did.
  bool requestRotation(InterfaceOrientation o);

  // Called when `v` (and its subtree) left this window: cancels its touches and gestures.
  void viewDidLeaveWindow(View* v);

 private:
  struct TouchRecord {
    std::shared_ptr<Touch> touch;
    std::weak_ptr<View> view;
    std::vector<std::weak_ptr<GestureRecognizer>> recognizers;
    bool viewCancelled = false;
  };
  using RecognizerStates = std::vector<std::pair<std::shared_ptr<GestureRecognizer>, GestureState>>;
  void deliver(TouchRecord& rec, TouchPhase phase);
  void afterRecognizers(TouchRecord& rec, TouchPhase phase, const RecognizerStates& before);

  std::shared_ptr<ViewController> root_;
  std::map<int, std::shared_ptr<TouchRecord>> touches_;
};

}  // namespace platform
