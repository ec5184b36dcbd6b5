#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Touch.h"

namespace platform {

class GestureRecognizer;
class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizerDelegate {
 public:
  virtual ~GestureRecognizerDelegate() = default;
  // Asked once per touch before the recogniser sees it; false keeps the touch from it.
  virtual bool gestureRecognizerShouldReceiveTouch(GestureRecognizer*, Touch*) { return true; }
};

// Watches the touches that begin in its view (or the view's descendants) and calls its actions as
// its state changes. A discrete recogniser (tap) goes Possible -> Ended; a continuous one (pan)
// Possible -> Began -> Changed... -> Ended or Cancelled. Main thread only.
class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;

  explicit GestureRecognizer(Action action = {});
  virtual ~GestureRecognizer() = default;
  GestureRecognizer(const GestureRecognizer&) = delete;
  GestureRecognizer& operator=(const GestureRecognizer&) = delete;

  void addTarget(Action action);
  GestureState state() const { return state_; }
  View* view() const { return view_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  GestureRecognizerDelegate* delegate() const { return delegate_; }
  void setDelegate(GestureRecognizerDelegate* d) { delegate_ = d; }
  // When the gesture is recognised the view the touch began in gets touchesCancelled.
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool on) { cancelsTouches_ = on; }

  int numberOfTouches() const { return static_cast<int>(touches_.size()); }
  Point locationOfTouch(int index, const View* v) const;
  // Centroid of the tracked touches (the last one's position once all have lifted).
  virtual Point locationInView(const View* v) const;
  // True for recognisers that a control under the touch takes precedence over (taps).
  virtual bool yieldsToControls() const { return false; }

  // Routing, called by the window.
  void attachTo(View* v) { view_ = v; }
  void handleTouch(const std::shared_ptr<Touch>& t, TouchPhase phase);
  // Cancels a gesture in progress (its view left the window) or fails a possible one.
  void cancelGesture();
  // Fails a gesture that has not begun (another recogniser took the touch).
  void failIfPossible();
  bool tracks(const Touch* t) const;
  bool finished() const { return state_ == GestureState::Ended || state_ == GestureState::Cancelled || state_ == GestureState::Failed; }
  // Back to Possible once every tracked touch has ended.
  void resetIfIdle();

 protected:
  virtual void touchBegan(Touch&) {}
  virtual void touchMoved(Touch&) {}
  virtual void touchEnded(Touch&) {}
  virtual void touchCancelled(Touch&) { setState(GestureState::Failed); }
  // Whether the recogniser takes one more touch (false when it tracks enough already).
  virtual bool acceptsTouch(const Touch&) const { return true; }
  virtual void reset() {}
  void setState(GestureState s);
  const std::vector<std::shared_ptr<Touch>>& touches() const { return touches_; }

 private:
  std::vector<Action> actions_;
  GestureState state_ = GestureState::Possible;
  View* view_ = nullptr;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  GestureRecognizerDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<Touch>> touches_;
  Point lastLocation_;
};

}  // namespace platform
