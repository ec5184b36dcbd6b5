#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Font.h"
#include "platform/View.h"

namespace platform {

class AlertView;
class Button;
class Label;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  // Index 0 is the cancel button when there is one, then the other buttons in order.
  virtual void alertViewClickedButtonAtIndex(AlertView*, int /*buttonIndex*/) {}
};

// A box with a title, a message and a row of buttons. By default the alert holds the screen: the
// box stands at its centre over a dimmed cover, and nothing under the alert takes a touch until a
// button is pressed. The texts wrap to the box's width and the box grows to hold them, up to the
// screen's height less a margin; a message longer than that ends in "…" (the whole of it is in
// the log line show() writes). While leaveScreenFree() is in force, alerts take only their box's
// touches: the box stands in the area given, as a strip with the buttons at its right end, the
// screen is not dimmed and every view beside the box keeps its touches.
// show() puts it on the key window (which keeps it alive while shown); a button press closes it
// and then tells the delegate which button it was. Main thread only.
class AlertView : public View {
 public:
  AlertView(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
            const std::string& cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});

  // Shows an alert without a delegate whose one button only closes it; false when there is no key
  // window.
  static bool showMessage(const std::string& title, const std::string& message, const std::string& buttonTitle);

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  AlertViewDelegate* delegate() const { return delegate_; }
  void setDelegate(AlertViewDelegate* d) { delegate_ = d; }
  int numberOfButtons() const { return static_cast<int>(buttonTitles_.size()); }
  int cancelButtonIndex() const { return hasCancel_ ? 0 : -1; }
  std::string buttonTitleAtIndex(int i) const;
  Button* buttonAtIndex(int i) const;

  // Shows the alert on the key window; false when there is none.
  bool show();
  bool isVisible() const { return window() != nullptr; }
  // Closes the alert as if button `index` had been pressed (the delegate is told).
  void dismissWithClickedButtonIndex(int index);

  // From now on every alert on the key window, those shown already among them, leaves the screen
  // free: its box stands in `boxArea` (window points) at the area's top, its texts at least a line
  // each, and only the box takes touches. A screen whose controls must go on working while an
  // alert shows (the sticks of a flight) sets it while it shows.
  static void leaveScreenFree(Rect boxArea);
  // Back to the default: every alert on the key window, those shown already among them, holds the
  // screen.
  static void holdScreen();
  // Whether this alert holds the screen (as it is laid out now).
  bool holdsScreen() const { return !freeArea_; }

  // Outside its box an alert that leaves the screen free takes no touch.
  View* hitTest(Point p) override;

  // Adds `v` to the alert's box, its frame in the box's coordinates; kept when the alert is shown
  // again. The box's views in drawing order, accessories last.
  void addAccessoryView(ViewPtr v);
  View* box() const { return box_.get(); }

 private:
  void build(Rect screen);
  // The box standing free in `area`, with its texts and buttons.
  ViewPtr buildFree(Rect area, const std::shared_ptr<Label>& title, const std::shared_ptr<Label>& message);
  Font buttonFont(int index) const;
  void addButton(View& box, int index, Rect frame);
  // Lays the alerts of the key window out again after the screen's rule changed.
  static void relayoutShown();
  std::string title_;
  std::string message_;
  AlertViewDelegate* delegate_;
  bool hasCancel_;
  std::vector<std::string> buttonTitles_;
  std::vector<std::shared_ptr<Button>> buttons_;
  std::vector<ViewPtr> accessories_;
  ViewPtr box_;
  std::optional<Rect> freeArea_;  // the area the box was placed in; none: it holds the screen
};

}  // namespace platform
