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
      {2, 0, "StartDecode StartKZ58 Login initSerial StartRealplay forceSerialSettings"},
      {3, 0, "StopDecode StopKZ58"},
      {4, 0, "StartDecode StartKZ58"},
      {5, 0, "StopDecode StopKZ58"},
      {1, 1, "StopDecode StopKZ58 Logout"},
      {2, 1, "StartDecode StopKZ58 Login initSerial StartRealplay forceSerialSettings"},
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
  EXPECT_EQ(log.joined(), "StartDecode StopKZ58 Login initSerial StartRealplay forceSerialSettings");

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
  EXPECT_EQ(log.joined(), "StartDecode StopKZ58 Login initSerial StartRealplay forceSerialSettings");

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

// Return and Enter before the next pass: that pass first ends what the flight before started
// (decoder, second family, the first family's login), then starts afresh, once. With a pass on
// the logo screen between them, that pass has ended it all and nothing more is ended.
TEST_F(ManageLoop, APassOfANewFlightFirstEndsWhatTheFlightBeforeStarted) {
  mvc.view_state = skyhop::kViewFlight;
  mvc.flightSession += 1;  // Enter
  mvc.managePass(1000);
  EXPECT_EQ(log.joined(), "StartDecode StartKZ58 Login initSerial StartRealplay forceSerialSettings");
  log.clear();
  mvc.flightSession += 2;  // Return, then Enter
  mvc.managePass(1150);
  EXPECT_EQ(log.joined(), "StopDecode StopKZ58 Logout StartDecode StartKZ58 Login initSerial StartRealplay forceSerialSettings");
  log.clear();
  mvc.managePass(1300);
  EXPECT_EQ(log.joined(), "StartDecode StartKZ58 Login initSerial StartRealplay forceSerialSettings");

  mvc.flightSession += 1;  // Return, seen by a pass
  mvc.view_state = skyhop::kViewLogo;
  mvc.managePass(1450);
  log.clear();
  mvc.flightSession += 1;  // Enter
  mvc.view_state = skyhop::kViewFlight;
  mvc.managePass(1600);
  EXPECT_EQ(log.joined(), "StartDecode StartKZ58 Login initSerial StartRealplay forceSerialSettings");
}

// A login that succeeds after the flight it was asked for has ended (Return, with or without an
// Enter after it) leaves the module logged out at once and starts nothing; one that succeeds
// after Gallery keeps its login and starts nothing on that screen.
TEST_F(ManageLoop, ALoginThatOutlivesItsFlightStartsNothing) {
  struct Case {
    const char* what;
    int32_t viewAfter;
    uint32_t sessionsAfter;
    const char* calls;
  };
  const Case cases[] = {
      {"Return", skyhop::kViewLogo, 1, "StartDecode StartKZ58 Login Logout"},
      {"Return and Enter", skyhop::kViewFlight, 2, "StartDecode StartKZ58 Login Logout"},
      {"Gallery", skyhop::kViewPlaybackSelect, 0, "StartDecode StartKZ58 Login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CallLog calls;
    FakeDecoder d{calls};
    FakeSecondFamily s{calls};
    FakeFirstFamily f{calls};
    MainViewController m;
    m.g_decode = &d;
    m.g_58_control = &s;
    m.g_47_control = &f;
    m.view_state = skyhop::kViewFlight;
    f.loginResult = 1;
    f.duringLogin = [&] {
      m.view_state = c.viewAfter;
      m.flightSession += c.sessionsAfter;
    };
    m.managePass(1000);
    EXPECT_EQ(calls.joined(), c.calls);
    EXPECT_EQ(m.g_connect.load(), skyhop::kConnectNone);
  }
}

// What the first family may start: only for the flight the manage loop works for, on the flight
// screen, while the second family is not the one flown; a live view makes the first family the
// one flown.
TEST_F(ManageLoop, TheFirstFamilyStartsOnlyForItsFlightOnTheFlightScreenWhileTheSecondIsNotFlown) {
  using skyhop::Start47;
  struct Case {
    const char* what;
    int32_t view, connect;
    bool ended;
    bool login, liveView, serial;
  };
  const Case cases[] = {
      {"nothing connected", skyhop::kViewFlight, 0, false, true, true, false},
      {"first family flown", skyhop::kViewFlight, 1, false, true, true, true},
      {"second family flown", skyhop::kViewFlight, 2, false, false, false, false},
      {"gallery", skyhop::kViewPlaybackSelect, 1, false, false, false, false},
      {"logo screen", skyhop::kViewLogo, 0, false, false, false, false},
      {"flight ended", skyhop::kViewFlight, 0, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mvc.view_state = c.view;
    mvc.manageSession = 7;
    mvc.flightSession = c.ended ? 9 : 7;
    for (Start47 what : {Start47::Login, Start47::SerialChannel, Start47::LiveView}) {
      mvc.g_connect = c.connect;
      const bool want = what == Start47::Login ? c.login : what == Start47::LiveView ? c.liveView : c.serial;
      EXPECT_EQ(mvc.MayStart47(what), want) << static_cast<int>(what);
      const int32_t after = what == Start47::LiveView && want ? skyhop::kConnectFirstFamily : c.connect;
      EXPECT_EQ(mvc.g_connect.load(), after) << static_cast<int>(what);
    }
  }
}

// The second family's stream reports its connection: taken from no connection, but not from a
// stream told to stop (the flight it was made for has ended).
TEST_F(ManageLoop, AStreamOfAnEndedFlightIsNotTakenForTheConnection) {
  second.stopAsked = true;
  mvc.DidConnectSuccess();
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectNone);
  second.stopAsked = false;
  mvc.DidConnectSuccess();
  EXPECT_EQ(mvc.g_connect.load(), skyhop::kConnectSecondFamily);
}
