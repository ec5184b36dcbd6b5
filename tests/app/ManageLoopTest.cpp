#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/MainViewController.h"
#include "platform/Tick.h"
#include "tests/app/FakeControllers.h"

using skyhop::MainViewController;
using namespace skyhop_test;

namespace {

class ManageLoop : public testing::Test {
 protected:
  void SetUp() override {
    mvc.g_decode = &decoder;
    mvc.g_58_control = &second;
    mvc.g_47_control = &first;
  }
  CallLog log;
  FakeDecoder decoder{log};
  FakeSecondFamily second{log};
  FakeFirstFamily first{log};
  MainViewController mvc;
};

bool waitFor(const std::function<bool()>& cond, int ms) {
  const uint64_t end = platform::MonotonicMs() + static_cast<uint64_t>(ms);
  while (!cond()) {
    if (platform::MonotonicMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TEST_F(ManageLoop, OnePassForEachViewAndConnectionState) {
  struct Case {
    int view, connect;
    const char* calls;
  };
  const Case cases[] = {
      {1, 0, "StopDecode StopKZ58 Logout"},
      {2, 0, "StartDecode StartKZ58 Login StartRealplay initSerial"},
      {3, 0, "StopDecode StopKZ58"},
      {4, 0, "StartDecode StartKZ58"},
      {5, 0, "StopDecode StopKZ58"},
      {1, 1, "StopDecode StopKZ58 Logout"},
      {2, 1, "StartDecode StopKZ58 Login StartRealplay initSerial"},
      {3, 1, "StopDecode StopKZ58"},
      {4, 1, "StartDecode StopKZ58"},
      {5, 1, "StopDecode StopKZ58"},
      {1, 2, "StopDecode StopKZ58"},
      {2, 2, "StartDecode StartKZ58"},
      {3, 2, "StopDecode StopKZ58"},
      {4, 2, "StartDecode StartKZ58"},
      {5, 2, "StopDecode StopKZ58"},
      {1, 3, "StopDecode"},  // an unknown state: the families are left alone
      {2, 3, "StartDecode"},
      {4, -1, "StartDecode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << c.view << " connect " << c.connect);
    log.clear();
    mvc.view_state = c.view;
    mvc.g_connect = c.connect;
    mvc.managePass(1000);
    EXPECT_EQ(log.joined(), c.calls);
    EXPECT_EQ(mvc.g_connect.load(), c.connect);  // a refused login changes nothing
  }
}

TEST_F(ManageLoop, ALoginSetsTheFirstFamilyOnlyFromNoConnection) {
  mvc.view_state = skyhop::kViewFlight;
  first.loginResult = 1;
  mvc.managePass(1000);
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectFirstFamily);
  log.clear();
  mvc.managePass(1150);  // the second family is now told to stop
  EXPECT_EQ(log.joined(), "StartDecode StopKZ58 Login StartRealplay initSerial");

  // A long login during which the second family connected: 2 stays, and the first family is
  // logged out instead of started.
  mvc.g_connect = skyhop::kConnectNone;
  first.duringLogin = [this] { mvc.DidConnectSuccess(); };
  log.clear();
  mvc.managePass(2000);
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectSecondFamily);
  EXPECT_EQ(log.joined(), "StartDecode StartKZ58 Login Logout");

  // The second family connecting while the first is in use: 1 stays, and the second is stopped.
  mvc.g_connect = skyhop::kConnectFirstFamily;
  first.duringLogin = {};
  mvc.DidConnectSuccess();
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectFirstFamily);
  log.clear();
  mvc.managePass(2500);
  EXPECT_EQ(log.joined(), "StartDecode StopKZ58 Login StartRealplay initSerial");

  // A long login during which the pilot returned to the logo screen: no stale 1.
  mvc.g_connect = skyhop::kConnectNone;
  first.duringLogin = [this] {
    mvc.view_state = skyhop::kViewLogo;
    mvc.g_connect = skyhop::kConnectNone;
  };
  mvc.managePass(3000);
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectNone);
}

TEST_F(ManageLoop, PassesBeforeTheControllersExistDoNothing) {
  MainViewController fresh;
  for (int state = 1; state <= 5; ++state) {
    fresh.view_state = state;
    fresh.managePass(1000);
  }
  EXPECT_EQ(fresh.g_connect.load(), skyhop::kConnectNone);
}

TEST_F(ManageLoop, ClearsTheMessageLineAfterMoreThanTwoSeconds) {
  mvc.view_state = 3;
  mvc.ShowMsg(7);
  const uint32_t shown = mvc.saveTickCountShowMsg.load();
  mvc.managePass(shown + 2000);
  EXPECT_EQ(mvc.g_msg_id.load(), 7);
  EXPECT_TRUE(mvc.showMsgflag.load());
  mvc.managePass(shown + 2001);
  EXPECT_EQ(mvc.g_msg_id.load(), 1);
  EXPECT_FALSE(mvc.showMsgflag.load());
  EXPECT_STREQ(MainViewController::ShowMsgText(1), "");
  EXPECT_STREQ(MainViewController::ShowMsgText(2), "Start SD Card Record");
  EXPECT_STREQ(MainViewController::ShowMsgText(3), "Stop SD Card Record");
  EXPECT_STREQ(MainViewController::ShowMsgText(7), "No Insert SD Card");
  EXPECT_STREQ(MainViewController::ShowMsgText(8), "Wifi Device offline");
  EXPECT_EQ(MainViewController::ShowMsgText(4), nullptr);
}

TEST_F(ManageLoop, TheThreadRunsEvery150msAndRestartsAfterAStop) {
  mvc.view_state = 4;
  const uint64_t t0 = platform::MonotonicMs();
  mvc.StartManageThread();
  mvc.StartManageThread();  // one thread
  ASSERT_TRUE(waitFor([this] { return log.count("StartDecode") >= 3; }, 5000));
  const uint64_t elapsed = platform::MonotonicMs() - t0;
  EXPECT_GE(elapsed, 2u * skyhop::kManagePeriodMs - 5u);
  EXPECT_LE(log.count("StartDecode"), static_cast<int>(elapsed / skyhop::kManagePeriodMs) + 2);

  testing::internal::CaptureStdout();
  mvc.StopManageThread();
  mvc.StartManageThread();  // before or after the loop noticed: one thread runs afterwards
  mvc.StopManageThread();
  ASSERT_TRUE(waitFor([this] { return !mvc.manageThreadRunning(); }, 5000));
  mvc.StartManageThread();
  EXPECT_TRUE(mvc.manageThreadRunning());
  const int before = log.count("StartDecode");
  ASSERT_TRUE(waitFor([&] { return log.count("StartDecode") >= before + 2; }, 5000));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("----------------------manage_thread=nil"), std::string::npos);
}
