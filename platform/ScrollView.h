#pragma once
#include <cstdint>
#include <memory>

#include "platform/View.h"

namespace platform {

class PanGestureRecognizer;
class ScrollView;

class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  // After every change of the content offset (drags, animation steps, direct sets).
  virtual void scrollViewDidScroll(ScrollView*) {}
  virtual void scrollViewDidEndDragging(ScrollView*, bool /*willAnimate*/) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView*) {}
};

// Shows a part of a larger content (contentSize) moved by the content offset; a finger drags the
// content, and with paging the offset settles on a multiple of the view's size (0.3 s animation).
// The mouse wheel moves it too (scrollByWheel). Subviews are placed in content coordinates. Clips
// its content. Main thread only.
class ScrollView : public View {
 public:
  // Points the content moves for one step of the wheel.
  static constexpr double kWheelStepPoints = 40;

  explicit ScrollView(Rect frame = {});
  ~ScrollView() override;

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s);
  Point contentOffset() const { return bounds().origin(); }
  // Clamped to the content; animated over 0.3 s when asked.
  void setContentOffset(Point p, bool animated = false);
  bool pagingEnabled() const { return paging_; }
  void setPagingEnabled(bool on) { paging_ = on; }
  bool scrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool on);
  bool showsHorizontalScrollIndicator() const { return showsH_; }
  void setShowsHorizontalScrollIndicator(bool on) { showsH_ = on; }
  bool showsVerticalScrollIndicator() const { return showsV_; }
  void setShowsVerticalScrollIndicator(bool on) { showsV_ = on; }
  ScrollViewDelegate* delegate() const { return delegate_; }
  void setDelegate(ScrollViewDelegate* d) { delegate_ = d; }
  bool isDragging() const { return dragging_; }
  PanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }
  Point maximumContentOffset() const;

  // The wheel turned by `dx`, `dy` steps (fractions from a touchpad; dx > 0 to the right, dy > 0
  // away from the user, which shows the content above). Moves the offset by kWheelStepPoints a
  // step on each axis the content scrolls on, clamped to the content, with the notifications a drag
  // gives. With paging each whole step turns one page (0.3 s animation, further steps counting from
  // the page it is turning to), and a vertical wheel turns the pages of a content that pages only
  // sideways. Returns whether the wheel was taken: false when the view cannot move that way (at
  // its end, or scrolling disabled), so that an enclosing scroll view may take it; a view that is
  // being dragged takes it and stays under the finger.
  bool scrollByWheel(double dx, double dy);

 protected:
  // Called after the offset changed, before the delegate hears of it.
  virtual void contentOffsetDidChange() {}

 private:
  void applyOffset(Point p);
  void animateOffsetTo(Point target);
  void handlePan();
  Point clamp(Point p) const;
  bool wheelPages(double steps, bool horizontal);
  Size contentSize_;
  bool paging_ = false;
  bool scrollEnabled_ = true;
  bool showsH_ = true;
  bool showsV_ = true;
  bool dragging_ = false;
  Point dragStart_;
  uint64_t animationSerial_ = 0;  // the offset animation running, or the last one
  bool wheelTurning_ = false;     // the running animation turns the pages to wheelTarget_
  Point wheelTarget_;
  double wheelSteps_ = 0;  // paging: steps turned short of a whole one, signed
  ScrollViewDelegate* delegate_ = nullptr;
  std::shared_ptr<PanGestureRecognizer> pan_;
};

}  // namespace platform
