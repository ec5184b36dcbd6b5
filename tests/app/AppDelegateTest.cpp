#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include "app/Settings.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

TEST(AppDelegate, LaunchBuildsTheMainControllerAndActivityGatesSending) {
  skyhop_test::TempDir tmp;
  platform::Paths::setHome(tmp.str());
  platform::UserDefaults::reopenStandardForTests();
  skyhop::AppDelegate app;
  EXPECT_TRUE(app.didFinishLaunchingWithOptions());
  ASSERT_NE(app.mainViewController, nullptr);
  auto* first = app.mainViewController.get();
  EXPECT_TRUE(app.didFinishLaunchingWithOptions());  // one main controller
  EXPECT_EQ(app.mainViewController.get(), first);
  EXPECT_EQ(first->view_state.load(), skyhop::kViewLogo);

  testing::internal::CaptureStdout();
  app.applicationDidBecomeActive();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "initTHR\n");
  EXPECT_EQ(skyhop::g_appActive.load(), 1);
  app.applicationWillResignActive();
  EXPECT_EQ(skyhop::g_appActive.load(), 0);
}
