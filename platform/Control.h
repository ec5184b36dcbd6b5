#pragma once
#include <functional>
#include <vector>

#include "platform/View.h"

namespace platform {

// Events a control reports to its targets (bit masks, combinable in addTarget).
enum ControlEvent : unsigned {
  ControlEventTouchDown = 1u << 0,
  ControlEventTouchDragInside = 1u << 2,
  ControlEventTouchDragOutside = 1u << 3,
  ControlEventTouchUpInside = 1u << 6,
  ControlEventTouchUpOutside = 1u << 7,
  ControlEventTouchCancel = 1u << 8,
  ControlEventValueChanged = 1u << 12,
};

// Control states (bit masks): per-state images and titles of buttons are keyed by these.
enum ControlState : unsigned {
  ControlStateNormal = 0,
  ControlStateHighlighted = 1u << 0,
  ControlStateDisabled = 1u << 1,
  ControlStateSelected = 1u << 2,
};

// The base of buttons, sliders and switches: enabled, selected and highlighted states and target
// actions. A control tracks the first touch that begins in it; a tap recogniser on a view around
// the control does not see touches that begin in the control (see blocksAncestorTaps).
// Main thread only.
class Control : public View {
 public:
  using Action = std::function<void(Control* sender)>;
  using View::View;

  bool enabled() const { return enabled_; }
  virtual void setEnabled(bool on);
  bool selected() const { return selected_; }
  virtual void setSelected(bool on);
  bool highlighted() const { return highlighted_; }
  virtual void setHighlighted(bool on);
  unsigned state() const;

  void addTarget(unsigned events, Action action);
  void removeAllTargets() { targets_.clear(); }
  // Runs the actions registered for any of `events`, in the order they were added.
  void sendActionsForControlEvents(unsigned events);

  bool isTracking() const { return tracking_ != nullptr; }
  // Whether a tap recogniser of a view around the control is kept from touches that begin in the
  // control (true for buttons and switches; a slider lets such taps through).
  virtual bool blocksAncestorTaps() const { return true; }

  void touchesBegan(const TouchSet& touches) override;
  void touchesMoved(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;

 protected:
  // Tracking hooks, given the tracked touch; the defaults do the button behaviour.
  virtual void beginTracking(Touch& t);
  virtual void continueTracking(Touch& t);
  virtual void endTracking(Touch& t);
  virtual void cancelTracking(Touch& t);
  bool touchInside(const Touch& t) const { return bounds().contains(t.locationInView(this)); }

 private:
  struct Target {
    unsigned events;
    Action action;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  Touch* tracking_ = nullptr;
};

}  // namespace platform
