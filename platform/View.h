#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/Touch.h"

namespace platform {

class DrawContext;
class GestureRecognizer;
class Window;

enum class ContentMode { ScaleToFill, AspectFit, AspectFill, Center };
enum class AnimationCurve { Linear, EaseInOut };

// The base of everything on screen: a rectangle in its superview's points with ordered subviews
// (the last one on top). Views are held by std::shared_ptr (create them with std::make_shared); a
// superview owns its subviews, a subview knows its superview without owning it.
// Main thread only.
class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // Geometry. The frame is in the superview's coordinates; the bounds are the view's own (their
  // origin is the point shown at the top-left corner, moved by scroll views).
  Rect frame() const { return frame_; }
  virtual void setFrame(Rect frame);
  Rect bounds() const { return {boundsOrigin_.x, boundsOrigin_.y, frame_.width, frame_.height}; }
  void setBounds(Rect bounds);
  Point center() const { return {frame_.x + frame_.width / 2, frame_.y + frame_.height / 2}; }
  void setCenter(Point c);

  bool hidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  Color backgroundColor() const { return background_; }
  void setBackgroundColor(Color c);
  bool userInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool on) { interaction_ = on; }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  bool clipsToBounds() const { return clips_; }
  void setClipsToBounds(bool clips) { clips_ = clips; }
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode m);

  // Hierarchy. Adding a view that already has a superview moves it; adding a subview again brings
  // it to the top. Every operation is harmless on a detached view or a view that is not a child.
  void addSubview(const std::shared_ptr<View>& v);
  void insertSubview(const std::shared_ptr<View>& v, size_t index);
  virtual void removeFromSuperview();
  View* superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  void bringSubviewToFront(View* v);
  void sendSubviewToBack(View* v);
  bool isDescendantOfView(const View* v) const;  // true for the view itself
  // The window the view is in, or null.
  Window* window() const;
  // This view or the first descendant (depth first) with the tag.
  View* viewWithTag(int tag);
  std::shared_ptr<View> sharedSelf() { return weak_from_this().lock(); }

  // Point conversion between views of one tree (a null view means the window).
  Point convertPointToView(Point p, const View* to) const;
  Point convertPointFromView(Point p, const View* from) const;
  Rect convertRectToView(Rect r, const View* to) const;
  Point convertPointToWindow(Point p) const;
  Point convertPointFromWindow(Point p) const;

  // Hit testing: the deepest visible, interaction-enabled view under `p` (in this view's
  // coordinates), searching later subviews first.
  virtual bool pointInside(Point p) const;
  virtual View* hitTest(Point p);

  // Gesture recognisers attached to this view (the view shares their ownership).
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& g);
  void removeGestureRecognizer(GestureRecognizer* g);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // Raw touches, delivered to the view each touch began in. The default passes nothing on.
  virtual void touchesBegan(const TouchSet&) {}
  virtual void touchesMoved(const TouchSet&) {}
  virtual void touchesEnded(const TouchSet&) {}
  virtual void touchesCancelled(const TouchSet&) {}

  // An image drawn over the background, scaled to fill the view (null: none).
  const ImagePtr& layerContents() const { return layerContents_; }
  void setLayerContents(ImagePtr image);

  // Drawing: the renderer fills the background, draws the layer contents, then calls draw(), then
  // draws the subviews.
  virtual void draw(DrawContext&) {}
  void setNeedsDisplay();
  virtual void sizeToFit() {}
  // Called after the frame's size changed.
  virtual void layoutSubviews() {}

  // Animates the frames, centres and alphas that `changes` sets (on any view) from their current
  // values to the new ones over `duration` seconds, on the main loop. The completion (finished is
  // false when another change took over a property first) is always delivered later on the main
  // queue, never inside this call.
  static void animate(double duration, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});
  static void animate(double duration, double delay, AnimationCurve curve, const std::function<void()>& changes,
                      std::function<void(bool finished)> completion = {});

  // Incremented by every change that alters what the screen shows (read by the render loop):
  // changes of views that are hidden or outside the key window leave it as it is.
  static uint64_t displayGeneration();
  // True when the view and its ancestors are not hidden and the topmost one is the key window.
  bool isShownInKeyWindow() const;

 protected:
  // Called after the view joined or left a window (window() already answers the new state).
  virtual void didMoveToWindow() {}
  // For subclasses that move their content (scroll views).
  void setBoundsOrigin(Point p);

 private:
  void detachFromSuperview();
  void attachTo(View* parent, size_t index);
  void notifyWindowChange(Window* oldWindow, Window* newWindow);
  void setFrameInternal(Rect frame);
  void setAlphaInternal(double alpha);
  friend class Animator;

  Rect frame_;
  Point boundsOrigin_;
  bool hidden_ = false;
  double alpha_ = 1.0;
  Color background_ = Color::clear();
  bool interaction_ = true;
  int tag_ = 0;
  bool clips_ = false;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  ImagePtr layerContents_;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers_;
};

using ViewPtr = std::shared_ptr<View>;

}  // namespace platform
