/*
 * Checks the view tree and what depends on it: adding, moving and removing subviews, ownership
 * through shared pointers, point and rect conversion across levels, hit testing, window
 * membership, the device layout class, a button's per-state images and titles, and the display
 * generation that tells the render loop to redraw. Views are built with box and linked with
 * addSubview, and each test reads back the state those calls leave.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/Button.h"
#include "platform/Device.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/View.h"
#include "platform/Window.h"

using namespace platform;

namespace {
// A plain View with the given frame, held by a shared pointer as addSubview takes one.
ViewPtr box(double x, double y, double w, double h) { return std::make_shared<View>(Rect{x, y, w, h}); }
}  // namespace

TEST(ViewHierarchy, AddingOrdersRemovingIsHarmlessAndCyclesAreRefused) {
  auto root = box(0, 0, 100, 100);
  auto a = box(0, 0, 10, 10), b = box(0, 0, 10, 10);
  root->addSubview(a);
  root->addSubview(b);
  ASSERT_EQ(root->subviews().size(), 2u);
  EXPECT_EQ(root->subviews().back(), b);
  // The last subview is the topmost; adding a child again moves it there without a second entry.
  root->addSubview(a);  // re-adding brings to the top
  EXPECT_EQ(root->subviews().back(), a);
  EXPECT_EQ(root->subviews().size(), 2u);

  auto stranger = box(0, 0, 1, 1);
  root->bringSubviewToFront(stranger.get());  // not a child: nothing happens
  root->bringSubviewToFront(nullptr);
  EXPECT_EQ(root->subviews().back(), a);
  stranger->removeFromSuperview();  // detached: nothing happens

  // a is already under root, so putting root under a would make a loop; it is refused, as is
  // adding a view to itself.
  a->addSubview(root);  // would be a cycle
  EXPECT_EQ(root->superview(), nullptr);
  root->addSubview(root);
  EXPECT_EQ(root->subviews().size(), 2u);

  // Adding a child under another parent takes it out of its old one, leaving root with only b.
  b->addSubview(a);  // moves between parents
  EXPECT_EQ(a->superview(), b.get());
  EXPECT_EQ(root->subviews().size(), 1u);
  EXPECT_TRUE(a->isDescendantOfView(root.get()));

  // After a.reset the only strong reference is b's list of subviews, so removing it from there
  // frees the view.
  std::weak_ptr<View> weakA = a;
  a.reset();
  EXPECT_FALSE(weakA.expired());  // the superview owns it
  b->subviews().front()->removeFromSuperview();
  EXPECT_TRUE(weakA.expired());
}

// The superview link does not own: once the parent is gone the child reads no superview, and
// removing it then does nothing.
TEST(ViewHierarchy, ChildOutlivingItsParentForgetsIt) {
  auto child = box(0, 0, 1, 1);
  {
    auto parent = box(0, 0, 5, 5);
    parent->addSubview(child);
  }
  EXPECT_EQ(child->superview(), nullptr);
  child->removeFromSuperview();
}

TEST(ViewGeometry, CenterFrameAndConversionAcrossLevels) {
  auto root = box(0, 0, 480, 320);
  auto mid = box(100, 50, 200, 200);
  auto leaf = box(10, 20, 30, 40);
  root->addSubview(mid);
  mid->addSubview(leaf);
  // A center of (40, 60) with size 30 x 40 puts the origin at 40 - 15 = 25, 60 - 20 = 40; adding
  // mid's origin (100, 50) gives (125, 90) in root, and a rect moves by the origin only, keeping
  // its size.
  leaf->setCenter({40, 60});
  EXPECT_EQ(leaf->frame(), (Rect{25, 40, 30, 40}));
  EXPECT_EQ(leaf->convertPointToView({0, 0}, root.get()), (Point{125, 90}));
  EXPECT_EQ(root->convertPointToView({125, 90}, leaf.get()), (Point{0, 0}));
  EXPECT_EQ(leaf->convertPointFromView({125, 90}, root.get()), (Point{0, 0}));
  EXPECT_EQ(leaf->convertRectToView({1, 2, 3, 4}, mid.get()), (Rect{26, 42, 3, 4}));
}

TEST(ViewHitTest, TopmostVisibleInteractiveViewWins) {
  auto root = box(0, 0, 100, 100);
  auto under = box(0, 0, 50, 50);
  auto over = box(0, 0, 50, 50);
  root->addSubview(under);
  root->addSubview(over);
  // over was added last, so it is on top; hidden views and views with interaction off are skipped,
  // a point only root covers hits root, and a point outside root hits nothing.
  EXPECT_EQ(root->hitTest({10, 10}), over.get());
  over->setHidden(true);
  EXPECT_EQ(root->hitTest({10, 10}), under.get());
  under->setUserInteractionEnabled(false);
  EXPECT_EQ(root->hitTest({10, 10}), root.get());
  EXPECT_EQ(root->hitTest({60, 60}), root.get());
  EXPECT_EQ(root->hitTest({-1, 5}), nullptr);
  // Image views and labels let touches through to the view under them.
  auto img = std::make_shared<ImageView>(Rect{0, 0, 100, 100});
  auto lbl = std::make_shared<Label>(Rect{0, 0, 100, 100});
  root->addSubview(img);
  root->addSubview(lbl);
  // Both cover all of root and are on top, yet the hit falls through to root.
  EXPECT_EQ(root->hitTest({10, 10}), root.get());
  // A transparent view is hit like any other.
  auto clear = box(80, 80, 20, 20);
  root->addSubview(clear);
  EXPECT_EQ(root->hitTest({90, 90}), clear.get());
  // Tags start at 0 and the view itself is searched, so tag 0 finds root.
  EXPECT_EQ(root->viewWithTag(0), root.get());
  clear->setTag(7);
  EXPECT_EQ(root->viewWithTag(7), clear.get());
}

TEST(ViewWindow, MembershipFollowsTheTree) {
  auto win = std::make_shared<Window>(Rect{0, 0, 480, 320});
  auto a = box(0, 0, 10, 10), b = box(0, 0, 5, 5);
  a->addSubview(b);
  // window() follows the ancestors, so b gains and loses the window as a is added and removed,
  // though b itself never moves.
  EXPECT_EQ(b->window(), nullptr);
  win->addSubview(a);
  EXPECT_EQ(b->window(), win.get());
  a->removeFromSuperview();
  EXPECT_EQ(b->window(), nullptr);
}

TEST(DeviceLayout, LayoutClassFollowsIdiomAndBounds) {
  Device::configure(LayoutClass::Pad);
  EXPECT_EQ(Device::layoutClass(), LayoutClass::Pad);
  EXPECT_EQ(Device::mainScreenBounds(), (Rect{0, 0, 1024, 768}));
  // Pad is configured, yet with no idiom answer the class falls back to ThreeAndHalfInch.
  Device::setAnswersIdiomQuery(false);  // a device that cannot tell its idiom counts as a phone
  EXPECT_EQ(Device::layoutClass(), LayoutClass::ThreeAndHalfInch);
  Device::configure(LayoutClass::FourInch);
  EXPECT_EQ(Device::layoutClass(), LayoutClass::FourInch);
  // Bounds given as 320 x 568, portrait, still read as FourInch.
  Device::setMainScreenBounds({320, 568});  // either orientation of the bounds
  EXPECT_EQ(Device::layoutClass(), LayoutClass::FourInch);
  Device::configure(LayoutClass::ThreeAndHalfInch);
  EXPECT_EQ(Device::layoutClass(), LayoutClass::ThreeAndHalfInch);
  EXPECT_EQ(Device::statusBarOrientation(), InterfaceOrientation::LandscapeRight);
  LayoutClass lc{};
  // Text names a class only when known; "huge" returns false.
  EXPECT_TRUE(Device::parseLayoutClass("4inch", &lc));
  EXPECT_EQ(lc, LayoutClass::FourInch);
  EXPECT_FALSE(Device::parseLayoutClass("huge", &lc));
}

TEST(ButtonState, PerStateValuesFallBackToNormal) {
  auto b = std::make_shared<Button>(Rect{0, 0, 10, 10});
  auto normal = Image::filled(1, 1, Color::white());
  auto high = Image::filled(1, 1, Color::black());
  auto sel = Image::filled(1, 1, Color::rgb(255, 0, 0));
  b->setImage(normal);
  b->setImage(high, ControlStateHighlighted);
  b->setTitle("Done");
  // Only normal is set for the title and the first image, so states without their own value show
  // normal's.
  EXPECT_EQ(b->currentImage(), normal);
  b->setHighlighted(true);
  EXPECT_EQ(b->currentImage(), high);
  b->setHighlighted(false);
  b->setSelected(true);
  EXPECT_EQ(b->currentImage(), normal);  // no selected image
  b->setImage(sel, ControlStateSelected);
  EXPECT_EQ(b->currentImage(), sel);
  // With both states on, the highlighted image wins over the selected one.
  b->setHighlighted(true);  // highlighted and selected: the highlighted image
  EXPECT_EQ(b->currentImage(), high);
  EXPECT_EQ(b->currentTitle(), "Done");
}

// The render loop redraws when the display generation moved: every change that can show moves
// it, changes nobody can see leave it.
TEST(ViewDisplay, OnlyChangesThatCanShowAskForADrawing) {
  // Only a key window is drawn; otherWin is not key until its case, so changes to its views do not
  // count until then.
  auto win = std::make_shared<Window>(Rect{0, 0, 480, 320});
  win->makeKeyAndVisible();
  auto shown = box(0, 0, 100, 100), hiddenParent = box(0, 0, 50, 50), underHidden = box(0, 0, 10, 10);
  auto detached = box(0, 0, 10, 10), other = box(0, 0, 10, 10);
  auto otherWin = std::make_shared<Window>(Rect{0, 0, 480, 320});  // never made key
  win->addSubview(shown);
  win->addSubview(hiddenParent);
  hiddenParent->addSubview(underHidden);
  hiddenParent->setHidden(true);
  otherWin->addSubview(other);
  struct Case {
    const char* what;
    std::function<void()> change;
    bool redraws;
  };
  // The cases run in order and build on each other: shown is hidden before it is changed, and
  // detached is added and removed twice.
  const Case cases[] = {
      {"colour of a shown view", [&] { shown->setBackgroundColor(Color::rgb(1, 2, 3)); }, true},
      {"frame of a shown view", [&] { shown->setFrame({5, 5, 100, 100}); }, true},
      {"colour under a hidden view", [&] { underHidden->setBackgroundColor(Color::rgb(1, 2, 3)); }, false},
      {"frame of a detached view", [&] { detached->setFrame({1, 1, 5, 5}); }, false},
      {"view of a window not drawn", [&] { other->setAlpha(0.5); }, false},
      {"hiding a shown view", [&] { shown->setHidden(true); }, true},
      {"changing the hidden view itself", [&] { shown->setBackgroundColor(Color::white()); }, false},
      {"showing it again", [&] { shown->setHidden(false); }, true},
      {"adding a view", [&] { win->addSubview(detached); }, true},
      {"removing a shown view", [&] { detached->removeFromSuperview(); }, true},
      {"adding under a hidden view", [&] { hiddenParent->addSubview(detached); }, false},
      {"removing from under a hidden view", [&] { detached->removeFromSuperview(); }, false},
      {"showing the hidden parent", [&] { hiddenParent->setHidden(false); }, true},
      {"another window made key", [&] { otherWin->makeKeyAndVisible(); }, true},
      {"the first one again", [&] { win->makeKeyAndVisible(); }, true},
  };
  for (const Case& c : cases) {
    // A case redraws exactly when its change moved the generation read just before it.
    const uint64_t before = View::displayGeneration();
    c.change();
    EXPECT_EQ(View::displayGeneration() != before, c.redraws) << c.what;
  }
}
