/*
 * Tests NavigationController, Window and ViewController through a Screen subclass that appends
 * "name.event" strings to g_log, so each test compares the exact order of appearance callbacks.
 * The fixture marks this thread as main, configures a four-inch layout and puts a root Screen
 * inside a navigation controller with its bar hidden. That controller becomes the window's root,
 * which is what loads and shows the root screen. The tests then push, pop, present and dismiss,
 * and check which controller the window reports as shown. They also check how rotation requests
 * are answered from the top controller's mask and autorotate flag, and how controllers are created
 * by registered nib name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/NavigationController.h"
#include "platform/TestDriver.h"
#include "platform/Window.h"

using namespace platform;

namespace {

// Cleared in SetUp and again before each step, so each expectation covers only the callbacks since
// the last clear.
std::vector<std::string> g_log;

// The mask defaults to Landscape, so both landscape sides are accepted unless a test narrows it.
class Screen : public ViewController {
 public:
  explicit Screen(std::string name, unsigned mask = OrientationMask::Landscape) : name_(std::move(name)), mask_(mask) {}
  void viewDidLoad() override { g_log.push_back(name_ + ".load"); }
  void viewWillAppear(bool) override { g_log.push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { g_log.push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { g_log.push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { g_log.push_back(name_ + ".didDisappear"); }
  bool shouldAutorotate() override { return autorotate; }
  unsigned supportedInterfaceOrientations() override { return mask_; }
  void didRotateFromInterfaceOrientation(InterfaceOrientation from) override { rotatedFrom.push_back(from); }
  // These are public so a test can refuse rotation mid-test and read back each orientation rotated
  // from.
  bool autorotate = true;
  std::vector<InterfaceOrientation> rotatedFrom;

 private:
  std::string name_;
  unsigned mask_;
};

struct NavFixture : ::testing::Test {
  void SetUp() override {
    // Present and dismiss completions run later on the main queue, which TestDriver::pumpUntil
    // drains on this thread.
    MainQueue::setMainThread();
    g_log.clear();
    Device::configure(LayoutClass::FourInch);
    root = std::make_shared<Screen>("root");
    nav = std::make_shared<NavigationController>(root);
    // With the bar hidden, the root view fills the whole 568x320 landscape screen, as the first
    // test checks.
    nav->setNavigationBarHidden(true);
    win = std::make_shared<Window>();
    win->makeKeyAndVisible();
    // Setting the root after makeKeyAndVisible already logs root.load, root.willAppear and
    // root.didAppear, which the first test expects.
    win->setRootViewController(nav);
  }
  std::shared_ptr<Screen> root;
  std::shared_ptr<NavigationController> nav;
  std::shared_ptr<Window> win;
};

}  // namespace

TEST_F(NavFixture, PushPopAndPopToRootSendAppearanceInOrder) {
  EXPECT_EQ(g_log, (std::vector<std::string>{"root.load", "root.willAppear", "root.didAppear"}));
  EXPECT_EQ(root->view()->frame(), (Rect{0, 0, 568, 320}));  // bar hidden: full screen
  g_log.clear();
  auto a = std::make_shared<Screen>("a");
  // The pushed controller loads first; then the will and did callbacks of the outgoing and
  // incoming controllers interleave.
  nav->pushViewController(a, true);
  EXPECT_EQ(g_log, (std::vector<std::string>{"a.load", "root.willDisappear", "a.willAppear", "root.didDisappear",
                                             "a.didAppear"}));
  EXPECT_EQ(nav->topViewController(), a.get());
  EXPECT_EQ(win->shownViewController(), a.get());  // the screen shown: the top of the stack
  EXPECT_EQ(a->navigationController(), nav.get());
  EXPECT_EQ(root->view()->window(), nullptr);
  EXPECT_EQ(a->view()->window(), win.get());
  // A controller already on the stack is not pushed again, so the count stays at 2.
  nav->pushViewController(a, true);  // already on the stack: ignored
  EXPECT_EQ(nav->viewControllers().size(), 2u);

  auto b = std::make_shared<Screen>("b");
  nav->pushViewController(b, false);
  g_log.clear();
  // Both a and b are returned, but only b, the top, gets disappearance callbacks because a was
  // already hidden.
  auto popped = nav->popToRootViewControllerAnimated(true);
  ASSERT_EQ(popped.size(), 2u);
  EXPECT_EQ(g_log, (std::vector<std::string>{"b.willDisappear", "root.willAppear", "b.didDisappear", "root.didAppear"}));
  EXPECT_EQ(nav->topViewController(), root.get());
  EXPECT_EQ(win->shownViewController(), root.get());
  // Popping with only the root left returns nullptr and keeps the root.
  EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);  // the root stays
  EXPECT_EQ(a->navigationController(), nullptr);
}

TEST_F(NavFixture, ModalPresentAndDismissCoverTheStack) {
  auto a = std::make_shared<Screen>("a");
  nav->pushViewController(a, false);
  g_log.clear();
  auto player = std::make_shared<Screen>("player");
  bool presented = false;
  // Presenting from a, which sits inside nav, makes nav the presenter. The completion does not run
  // during the call.
  a->presentViewController(player, true, [&] { presented = true; });
  EXPECT_FALSE(presented);  // later, on the main queue
  EXPECT_EQ(g_log, (std::vector<std::string>{"player.load", "a.willDisappear", "player.willAppear", "a.didDisappear",
                                             "player.didAppear"}));
  EXPECT_EQ(nav->presentedViewController(), player.get());
  EXPECT_EQ(player->presentingViewController(), nav.get());
  EXPECT_EQ(win->topmostViewController(), player.get());
  EXPECT_EQ(win->shownViewController(), player.get());
  EXPECT_EQ(win->subviews().back(), player->viewShared());
  EXPECT_EQ(player->view()->frame(), win->bounds());
  // Waits at most 2000 ms for the queued completion.
  TestDriver::pumpUntil([&] { return presented; }, 2000);
  EXPECT_TRUE(presented);

  g_log.clear();
  bool dismissed = false;
  // The presented controller dismisses itself, which clears nav's presentedViewController.
  player->dismissViewControllerAnimated(true, [&] { dismissed = true; });  // the presented one asks
  EXPECT_EQ(g_log, (std::vector<std::string>{"player.willDisappear", "a.willAppear", "player.didDisappear", "a.didAppear"}));
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_EQ(win->shownViewController(), a.get());
  EXPECT_EQ(player->view()->window(), nullptr);
  EXPECT_TRUE(TestDriver::pumpUntil([&] { return dismissed; }, 2000));
  // Nothing is presented, so this call is expected to change nothing.
  nav->dismissViewControllerAnimated(true);  // nothing presented: harmless
}

TEST_F(NavFixture, RotationQuestionsGoToTheTopController) {
  auto rightOnly = std::make_shared<Screen>("rightOnly", OrientationMask::LandscapeRight);
  // Starting at LandscapeRight means the turn to LandscapeLeft records LandscapeRight as
  // rotatedFrom[0].
  Device::setStatusBarOrientation(InterfaceOrientation::LandscapeRight);
  EXPECT_TRUE(win->requestRotation(InterfaceOrientation::LandscapeLeft));  // the root allows both
  EXPECT_EQ(Device::statusBarOrientation(), InterfaceOrientation::LandscapeLeft);
  ASSERT_EQ(root->rotatedFrom.size(), 1u);
  EXPECT_EQ(root->rotatedFrom[0], InterfaceOrientation::LandscapeRight);

  nav->pushViewController(rightOnly, false);
  // The navigation controller reports its top controller's mask.
  EXPECT_EQ(nav->supportedInterfaceOrientations(), OrientationMask::LandscapeRight);
  EXPECT_TRUE(win->requestRotation(InterfaceOrientation::LandscapeRight));
  EXPECT_FALSE(win->requestRotation(InterfaceOrientation::LandscapeLeft));
  EXPECT_FALSE(win->requestRotation(InterfaceOrientation::Portrait));
  EXPECT_EQ(Device::statusBarOrientation(), InterfaceOrientation::LandscapeRight);

  nav->popViewControllerAnimated(false);
  root->autorotate = false;  // e.g. the flight screen with control on
  // A false shouldAutorotate refuses even an orientation the mask allows.
  EXPECT_FALSE(nav->shouldAutorotate());
  EXPECT_FALSE(win->requestRotation(InterfaceOrientation::LandscapeLeft));
}

TEST(Nibs, ControllersAreMadeByRegisteredName) {
  // instantiate calls the factory each time and tags the result with its nibName; an unknown name
  // gives nullptr.
  ViewController::registerNib("HelpScreen", [] { return std::make_shared<Screen>("help"); });
  auto vc = ViewController::instantiate("HelpScreen");
  ASSERT_TRUE(vc);
  EXPECT_EQ(vc->nibName(), "HelpScreen");
  EXPECT_NE(ViewController::instantiateAs<Screen>("HelpScreen"), nullptr);
  EXPECT_NE(ViewController::instantiate("HelpScreen"), vc);  // a new one each time
  EXPECT_EQ(ViewController::instantiate("NoSuchNib"), nullptr);
  // The view is not loaded until view() is first called, and it then takes the main screen's
  // bounds.
  EXPECT_FALSE(vc->isViewLoaded());
  EXPECT_EQ(vc->view()->frame(), Device::mainScreenBounds());
}
