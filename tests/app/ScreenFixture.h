#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/MainViewController.h"
#include "app/Settings.h"
#include "platform/Device.h"
#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/Paths.h"
#include "platform/SystemSound.h"
#include "platform/TestDriver.h"
#include "platform/UserDefaults.h"
#include "platform/Window.h"
#include "tests/support/TempDir.h"

namespace skyhop_test {

// A view's bounds in window points.
inline platform::Rect inWindow(const platform::View& v) { return v.convertRectToView(v.bounds(), nullptr); }

// A headless screen of one layout class with a fresh settings store, driven on this thread.
class ScreenFixture : public testing::Test {
 protected:
  void SetUp() override { setUpScreen(platform::LayoutClass::ThreeAndHalfInch); }
  void TearDown() override {
    drv.reset();
    if (win) win->removeFromSuperview();
    win.reset();
    platform::MainQueue::drain();
  }

  void setUpScreen(platform::LayoutClass layout) {
    platform::MainQueue::setMainThread();
    platform::Device::configure(layout);
    platform::Paths::setHome(tmp.str());
    platform::UserDefaults::reopenStandardForTests();
    platform::clearPlayedSystemSounds();
    skyhop::g_speedLevel = 3;
    skyhop::g_rightHand = 0;
    skyhop::g_highLimited = 0;
    skyhop::g_trimSave = 0;
    skyhop::g_permission = 0;
    skyhop::g_previewMode = 0;
    skyhop::g_landscapeBoth = 1;
    skyhop::g_vrMode = 0;
    skyhop::g_rudderTrim = skyhop::g_aileronTrim = skyhop::g_elevatorTrim = 0;
    win = std::make_shared<platform::Window>(platform::Device::mainScreenBounds());
    win->makeKeyAndVisible();
    drv = std::make_unique<platform::TestDriver>(win.get());
  }

  // The main controller as the application starts it: loaded from its nib, the root of a
  // navigation controller with its bar hidden, on the window, with what its loading queued done.
  std::shared_ptr<skyhop::MainViewController> launchMain(std::shared_ptr<platform::NavigationController>* nav) {
    skyhop::MainViewController::registerNib();
    auto mvc = platform::ViewController::instantiateAs<skyhop::MainViewController>("MainViewController");
    *nav = std::make_shared<platform::NavigationController>(mvc);
    (*nav)->setNavigationBarHidden(true);
    win->setRootViewController(*nav);
    platform::MainQueue::drain();
    return mvc;
  }

  // The middle of where `a` and `b` (window points) overlap into *p; false unless they overlap by
  // more than 10 points each way.
  static bool middleOfOverlap(platform::Rect a, platform::Rect b, platform::Point* p) {
    const double x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const double w = std::min(a.maxX(), b.maxX()) - x, h = std::min(a.maxY(), b.maxY()) - y;
    if (w <= 10 || h <= 10) return false;
    *p = {x + w / 2, y + h / 2};
    return true;
  }
  // A touch at `p` (window points) goes to `view` or a view inside it.
  bool hitsInside(platform::Point p, const platform::View* view) {
    platform::View* hit = win->hitTest(p);
    return hit != nullptr && hit->isDescendantOfView(view);
  }

  // Touch helpers in window points.
  void down(int id, platform::Point p) { win->sendTouch(id, platform::TouchPhase::Began, p); }
  void move(int id, platform::Point p) { win->sendTouch(id, platform::TouchPhase::Moved, p); }
  void up(int id, platform::Point p) { win->sendTouch(id, platform::TouchPhase::Ended, p); }

  TempDir tmp;
  std::shared_ptr<platform::Window> win;
  std::unique_ptr<platform::TestDriver> drv;
};

}  // namespace skyhop_test
