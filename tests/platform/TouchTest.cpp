/*
 * Sends touches by finger id to a 480 by 320 window through Window::sendTouch and checks where
 * they go: raw touch calls on views, pan and tap recognisers, and the Button, Slider and Switch
 * controls. Cases cover two fingers held at once, a control inside a view that has a recogniser,
 * cancellation when a view leaves the window, and an action that removes its own view.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/Button.h"
#include "platform/ImageView.h"
#include "platform/PanGestureRecognizer.h"
#include "platform/Slider.h"
#include "platform/Switch.h"
#include "platform/TapGestureRecognizer.h"
#include "platform/Window.h"

using namespace platform;

namespace {

// A view that follows the finger that began in it, by raw touches.
class DragView : public View {
 public:
  using View::View;
  // The finger's position is taken in the superview's coordinates, which do not move when this
  // view does, so each move shifts the centre by the finger's delta.
  void touchesBegan(const TouchSet& t) override { last_ = t.front()->locationInView(superview()); ++began; }
  void touchesMoved(const TouchSet& t) override {
    Point p = t.front()->locationInView(superview());
    setCenter({center().x + p.x - last_.x, center().y + p.y - last_.y});
    last_ = p;
  }
  void touchesEnded(const TouchSet&) override { ++ended; }
  void touchesCancelled(const TouchSet&) override { ++cancelled; }
  int began = 0, ended = 0, cancelled = 0;

 private:
  Point last_;
};

// One window per test; touch sends one phase of one finger at a point in window coordinates.
struct Screen {
  std::shared_ptr<Window> win = std::make_shared<Window>(Rect{0, 0, 480, 320});
  void touch(int id, TouchPhase ph, double x, double y) { win->sendTouch(id, ph, {x, y}); }
};

}  // namespace

// Left starts centred at 70,150 and finger 1 moves 5 × 4 = 20 to the right, giving 90,150; right
// starts at 350,150, finger 2 goes up 30 to 350,120 and then to 60,120, moving it by the same
// amounts.
TEST(Touches, TwoFingersDragTwoViewsAtOnce) {
  Screen s;
  auto left = std::make_shared<DragView>(Rect{20, 100, 100, 100});
  auto right = std::make_shared<DragView>(Rect{300, 100, 100, 100});
  s.win->addSubview(left);
  s.win->addSubview(right);
  s.touch(1, TouchPhase::Began, 70, 150);
  s.touch(2, TouchPhase::Began, 350, 150);
  for (int i = 1; i <= 5; ++i) {  // interleaved moves, each finger its own way
    s.touch(1, TouchPhase::Moved, 70 + 4 * i, 150);
    s.touch(2, TouchPhase::Moved, 350, 150 - 6 * i);
  }
  // Finger 2 slides over the left view: it still drives the right one.
  s.touch(2, TouchPhase::Moved, 60, 120);
  EXPECT_EQ(left->center(), (Point{90, 150}));
  EXPECT_EQ(right->center(), (Point{60, 120}));
  s.touch(1, TouchPhase::Ended, 90, 150);
  s.touch(2, TouchPhase::Ended, 60, 120);
  EXPECT_EQ(left->began, 1);
  EXPECT_EQ(right->began, 1);
  EXPECT_EQ(left->ended, 1);
  EXPECT_EQ(right->ended, 1);
  // Once both fingers end, the window tracks no touch.
  EXPECT_EQ(s.win->activeTouchCount(), 0);
  // Moves and ends for an id that never began reach no view.
  s.touch(3, TouchPhase::Moved, 1, 1);  // unknown id: ignored
  s.touch(3, TouchPhase::Ended, 1, 1);
}

// Each stick is a 200-point view with a pan recogniser limited to one finger; the knob inside it
// is an ImageView, and a touch starting on the knob still drives the stick's pan.
TEST(Touches, TwoPanRecognisersTrackTheirOwnFinger) {
  Screen s;
  struct Stick {
    ViewPtr view;
    std::shared_ptr<PanGestureRecognizer> pan;
    std::vector<Point> seen;
    std::vector<GestureState> states;
  };
  Stick sticks[2];
  for (int i = 0; i < 2; ++i) {
    Stick& st = sticks[i];
    st.view = std::make_shared<View>(Rect{i * 240.0 + 20, 60, 200, 200});
    st.view->addSubview(std::make_shared<ImageView>(Rect{75, 75, 50, 50}));  // the knob: not a target
    st.pan = std::make_shared<PanGestureRecognizer>([&st](GestureRecognizer& g) {
      st.states.push_back(g.state());
      if (g.numberOfTouches() > 0) st.seen.push_back(g.locationOfTouch(0, st.view.get()));
    });
    st.pan->setMaximumNumberOfTouches(1);
    st.view->addGestureRecognizer(st.pan);
    s.win->addSubview(st.view);
  }
  s.touch(10, TouchPhase::Began, 120, 160);  // centre of the left stick (on its knob)
  s.touch(11, TouchPhase::Began, 360, 160);
  s.touch(10, TouchPhase::Moved, 150, 160);
  s.touch(11, TouchPhase::Moved, 360, 120);
  s.touch(10, TouchPhase::Moved, 170, 150);
  s.touch(11, TouchPhase::Moved, 350, 100);
  // Two moves per finger give two callbacks each with a touch down.
  ASSERT_EQ(sticks[0].seen.size(), 2u);
  ASSERT_EQ(sticks[1].seen.size(), 2u);
  // Finger 10 at 170,150 in the left stick, whose origin is 20,60, is 150,90; finger 11 at 350,100
  // in the right stick at 260,60 is 90,40.
  EXPECT_EQ(sticks[0].seen.back(), (Point{150, 90}));
  EXPECT_EQ(sticks[1].seen.back(), (Point{90, 40}));
  s.touch(10, TouchPhase::Ended, 170, 150);
  EXPECT_EQ(sticks[0].states.back(), GestureState::Ended);
  EXPECT_EQ(sticks[1].states.back(), GestureState::Changed);  // the other finger is still down
  s.touch(11, TouchPhase::Ended, 350, 100);
  EXPECT_EQ(sticks[1].states.back(), GestureState::Ended);
  // After its gesture ends the recogniser is back in Possible, ready for the next drag.
  EXPECT_EQ(sticks[0].pan->state(), GestureState::Possible);  // ready for the next drag
}

// The tap recogniser on the bar does not fire for a touch that the button inside it takes; the
// button highlights on touch-down and fires TouchDown then, and TouchUpInside on release inside.
TEST(Touches, ButtonInsideTapRecogniserViewFiresOnlyTheButton) {
  Screen s;
  auto bar = std::make_shared<View>(Rect{0, 0, 200, 60});
  auto button = std::make_shared<Button>(Rect{10, 10, 40, 40});
  bar->addSubview(button);
  s.win->addSubview(bar);
  int taps = 0, presses = 0, downs = 0;
  bar->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
  button->addTarget(ControlEventTouchUpInside, [&](Button* b) {
    EXPECT_EQ(b, button.get());
    ++presses;
  });
  button->addTarget(ControlEventTouchDown, [&](Button*) { ++downs; });

  s.touch(1, TouchPhase::Began, 30, 30);
  EXPECT_TRUE(button->highlighted());
  s.touch(1, TouchPhase::Ended, 30, 30);
  EXPECT_FALSE(button->highlighted());
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(taps, 0);

  // One point of movement off the button still counts as a tap for the bar.
  s.touch(1, TouchPhase::Began, 150, 30);  // off the button: the recogniser
  s.touch(1, TouchPhase::Ended, 151, 31);
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(presses, 1);

  // Pressed, dragged out and released outside: not a press, not a tap.
  s.touch(1, TouchPhase::Began, 30, 30);
  // Leaving the button drops its highlight; the release outside fires neither the button nor the
  // bar.
  s.touch(1, TouchPhase::Moved, 120, 30);
  EXPECT_FALSE(button->highlighted());
  s.touch(1, TouchPhase::Ended, 120, 30);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(taps, 1);

  // A disabled button absorbs the touch and fires nothing.
  button->setEnabled(false);
  // While disabled, the button still absorbs the touch, so the bar gets no tap.
  s.touch(1, TouchPhase::Began, 30, 30);
  s.touch(1, TouchPhase::Ended, 30, 30);
  EXPECT_EQ(presses, 1);
  EXPECT_EQ(taps, 1);
}

// A refusing delegate keeps the recogniser from its touch; the tap's location is where the finger
// lifted, 50,52; a move of 30 points spoils the tap, and the next clean tap counts again.
TEST(Touches, TapRecogniserDelegateAndMovementRules) {
  Screen s;
  auto area = std::make_shared<View>(Rect{0, 0, 300, 300});
  s.win->addSubview(area);
  struct Refuse : GestureRecognizerDelegate {
    bool refuse = true;
    bool gestureRecognizerShouldReceiveTouch(GestureRecognizer*, Touch*) override { return !refuse; }
  } delegate;
  int taps = 0;
  auto tap = std::make_shared<TapGestureRecognizer>([&](GestureRecognizer& g) {
    ++taps;
    EXPECT_EQ(g.locationInView(area.get()), (Point{50, 52}));
  });
  tap->setDelegate(&delegate);
  area->addGestureRecognizer(tap);
  s.touch(1, TouchPhase::Began, 50, 50);
  s.touch(1, TouchPhase::Ended, 50, 52);
  EXPECT_EQ(taps, 0);
  delegate.refuse = false;
  s.touch(1, TouchPhase::Began, 50, 50);
  s.touch(1, TouchPhase::Ended, 50, 52);
  EXPECT_EQ(taps, 1);
  s.touch(1, TouchPhase::Began, 50, 50);  // moved too far: no tap
  s.touch(1, TouchPhase::Moved, 80, 50);
  s.touch(1, TouchPhase::Ended, 50, 52);
  EXPECT_EQ(taps, 1);
  s.touch(1, TouchPhase::Began, 50, 50);
  s.touch(1, TouchPhase::Ended, 50, 52);
  EXPECT_EQ(taps, 2);
}

// Once recognised, the pan takes the touch from the view under it (touchesCancelled); removing an
// ancestor from the window cancels the pan and ignores the finger afterwards, while moving the
// view elsewhere in the window cancels nothing.
TEST(Touches, PanIsCancelledWhenItsViewLeavesTheWindow) {
  Screen s;
  auto holder = std::make_shared<View>(Rect{0, 0, 480, 320});
  auto stick = std::make_shared<DragView>(Rect{100, 100, 100, 100});
  holder->addSubview(stick);
  s.win->addSubview(holder);
  std::vector<GestureState> states;
  auto pan = std::make_shared<PanGestureRecognizer>([&](GestureRecognizer& g) { states.push_back(g.state()); });
  stick->addGestureRecognizer(pan);
  s.touch(1, TouchPhase::Began, 150, 150);
  s.touch(1, TouchPhase::Moved, 170, 150);
  ASSERT_EQ(states, (std::vector<GestureState>{GestureState::Began}));
  EXPECT_EQ(stick->cancelled, 1);  // the recognised pan took the touch from the view
  holder->removeFromSuperview();  // an ancestor leaves: the pan ends cancelled
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states.back(), GestureState::Cancelled);
  EXPECT_EQ(pan->state(), GestureState::Possible);
  s.touch(1, TouchPhase::Moved, 190, 150);
  s.touch(1, TouchPhase::Ended, 190, 150);
  EXPECT_EQ(states.size(), 2u);  // nothing after the cancel

  // Back in the window it works again; moving it within the window cancels nothing.
  s.win->addSubview(holder);
  s.touch(2, TouchPhase::Began, 150, 150);
  s.touch(2, TouchPhase::Moved, 170, 150);
  auto other = std::make_shared<View>(Rect{0, 0, 480, 320});
  // holder moves under another view still in the window, so finger 2's pan goes on to Ended.
  s.win->addSubview(other);
  other->addSubview(holder);
  s.touch(2, TouchPhase::Moved, 180, 150);
  s.touch(2, TouchPhase::Ended, 180, 150);
  EXPECT_EQ(states.back(), GestureState::Ended);

  // A view removed mid-touch without recognisers gets touchesCancelled.
  auto plain = std::make_shared<DragView>(Rect{0, 0, 50, 50});
  s.win->addSubview(plain);
  s.touch(3, TouchPhase::Began, 10, 10);
  // A view with no recogniser, removed while touched, gets touchesCancelled and never touchesEnded
  // for that finger.
  plain->removeFromSuperview();
  EXPECT_EQ(plain->cancelled, 1);
  s.touch(3, TouchPhase::Ended, 10, 10);
  EXPECT_EQ(plain->ended, 0);
}

// The test drops its own references, so the view tree is the only owner of panel and button; the
// action removes panel during its own dispatch, fires once, and afterwards panel is gone.
TEST(Touches, ActionThatRemovesItsOwnViewIsSafe) {
  Screen s;
  auto panel = std::make_shared<View>(Rect{0, 0, 100, 100});
  auto button = std::make_shared<Button>(Rect{0, 0, 50, 50});
  panel->addSubview(button);
  s.win->addSubview(panel);
  std::weak_ptr<View> weakPanel = panel;
  int presses = 0;
  button->addTarget(ControlEventTouchUpInside, [&](Button* b) {
    ++presses;
    b->superview()->removeFromSuperview();
  });
  button.reset();
  panel.reset();
  s.touch(1, TouchPhase::Began, 10, 10);
  s.touch(1, TouchPhase::Ended, 10, 10);
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(weakPanel.expired());
}

TEST(Controls, SliderFollowsTheFingerAndSwitchToggles) {
  Screen s;
  // With 200 points of travel, a move of 50 points changes the value by a quarter: 111 gives 0.5,
  // 161 gives 0.75, and 500 clamps to 1.0.
  auto slider = std::make_shared<Slider>(Rect{0, 0, 222, 31});  // 200 points of travel
  auto sw = std::make_shared<Switch>(Rect{300, 0, 100, 100});
  s.win->addSubview(slider);
  s.win->addSubview(sw);
  // The switch's frame width is forced to Switch::kWidth whatever width was asked for.
  EXPECT_EQ(sw->frame().width, Switch::kWidth);
  std::vector<double> values;
  slider->addTarget(ControlEventValueChanged, [&](Slider* sl) { values.push_back(sl->value()); });
  s.touch(1, TouchPhase::Began, 111, 15);
  s.touch(1, TouchPhase::Moved, 161, 15);
  s.touch(1, TouchPhase::Moved, 500, 15);  // beyond the end: clamped
  s.touch(1, TouchPhase::Ended, 500, 15);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_DOUBLE_EQ(values[0], 0.5);
  EXPECT_DOUBLE_EQ(values[1], 0.75);
  EXPECT_DOUBLE_EQ(values[2], 1.0);
  // setValue clamps 7 to 1.0 and sends no value-changed event.
  slider->setValue(7);
  EXPECT_DOUBLE_EQ(slider->value(), 1.0);
  EXPECT_EQ(values.size(), 3u);  // setValue sends nothing

  int changes = 0;
  sw->addTarget(ControlEventValueChanged, [&](Switch* x) {
    ++changes;
    EXPECT_TRUE(x->isOn());
  });
  // A tap on the switch turns it on and sends one change, with the switch already on when the
  // action runs.
  s.touch(2, TouchPhase::Began, 310, 10);
  s.touch(2, TouchPhase::Ended, 310, 10);
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(changes, 1);
}

// A tap on a slider reaches the tap recogniser of the view around it, which then cancels the
// slider's tracking; a drag of 100 points is no tap and moves the slider, sending at least two
// changes.
TEST(Touches, TapOnASliderReachesTheRecogniserAroundItAndADragDoesNot) {
  Screen s;
  auto bar = std::make_shared<View>(Rect{0, 0, 480, 50});
  auto slider = std::make_shared<Slider>(Rect{50, 10, 222, 31});
  bar->addSubview(slider);
  s.win->addSubview(bar);
  int taps = 0, changes = 0;
  bar->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([&](GestureRecognizer&) { ++taps; }));
  slider->addTarget(ControlEventValueChanged, [&](Slider*) { ++changes; });
  s.touch(1, TouchPhase::Began, 161, 25);
  s.touch(1, TouchPhase::Ended, 161, 25);
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(slider->isTracking());  // the recognised tap cancelled the slider's touch
  s.touch(1, TouchPhase::Began, 100, 25);
  s.touch(1, TouchPhase::Moved, 200, 25);
  s.touch(1, TouchPhase::Ended, 200, 25);
  EXPECT_EQ(taps, 1);
  EXPECT_GE(changes, 2);
}
