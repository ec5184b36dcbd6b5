#pragma once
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
// Subviews are placed in content coordinates. Clips its content. Main thread only.
class ScrollView : public View {
 public:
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

 protected:
  // Called after the offset changed, before the delegate hears of it.
  virtual void contentOffsetDidChange() {}

 private:
  void applyOffset(Point p);
  void handlePan();
  Point clamp(Point p) const;
  Size contentSize_;
  bool paging_ = false;
  bool scrollEnabled_ = true;
  bool showsH_ = true;
  bool showsV_ = true;
  bool dragging_ = false;
  Point dragStart_;
  ScrollViewDelegate* delegate_ = nullptr;
  std::shared_ptr<PanGestureRecognizer> pan_;
};

}  // namespace platform
