#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/MainViewController.h"
#include "app/Settings.h"
#include "platform/Tick.h"
#include "tests/app/FakeControllers.h"
#include "tests/app/UdpModulePeer.h"

using skyhop::MainViewController;
using namespace skyhop_test;

namespace {

class SendPaths : public testing::Test {
 protected:
  void SetUp() override {
    skyhop::g_appActive = 1;
    skyhop::g_speedLevel = 3;
    mvc.g_47_control = &first;
  }
  CallLog log;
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

TEST_F(SendPaths, FirstFamilyBuildsEveryTickAndSendsOnlyWhenAllowed) {
  struct Case {
    bool control;
    int view;
    int active;
    int connect;
    bool sent;
  };
  // Only to the module flown: none while nothing is connected or the second family is flown.
  const Case cases[] = {{true, 2, 1, 1, true},  {false, 2, 1, 1, false}, {true, 1, 1, 1, false},
                        {true, 3, 1, 1, false}, {true, 2, 0, 1, false},  {true, 2, 1, 0, false},
                        {true, 2, 1, 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.control << " " << c.view << " " << c.active << " " << c.connect);
    MainViewController m;
    FakeFirstFamily k{log};
    m.g_47_control = &k;
    m.controlFlag = c.control;
    m.view_state = c.view;
    m.g_connect = c.connect;
    skyhop::g_appActive = c.active;
    // A take-off pressed long ago: every build ages it away, sent or not.
    skyhop::ControlFrame::press(m.control.flyUpFlag, m.control.save_flyUpTime, MainViewController::GetTickCount() - 5000);
    testing::internal::CaptureStdout();
    m.DidUdpToUartTimer47();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "cmd:66 80 80 80 80 00 00 99\n");
    EXPECT_FALSE(m.control.flyUpFlag.load());
    ASSERT_EQ(k.sent.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(k.sent[0], (std::vector<uint8_t>{0x66, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x99}));
    }
  }
}

TEST_F(SendPaths, SecondFamilyFramesLeaveOnlyOnTheConnectedFlightScreenWithControlOn) {
  ModulePeer peer;
  ASSERT_TRUE(peer.socket.isOpen());
  mvc.m_iCamera = std::make_unique<camlink::iCamera>();
  mvc.m_iCamera->setICameraDelegate(&mvc);
  mvc.m_iCamera->iCameraUdpToUartStart(40);

  struct Case {
    const char* what;
    int connect, view;
    bool control;
    int active;
    bool frames;
    bool built;
  };
  const Case cases[] = {
      {"all conditions met", 2, 2, true, 1, true, true},
      {"control off", 2, 2, false, 1, false, true},
      {"inactive", 2, 2, true, 0, false, true},
      {"first family connected", 1, 2, true, 1, false, false},
      {"nothing connected", 0, 2, true, 1, false, false},
      {"gallery", 2, 3, true, 1, false, false},
      {"logo", 2, 1, true, 1, false, false},
      {"all conditions met again", 2, 2, true, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mvc.g_connect = c.connect;
    mvc.view_state = c.view;
    mvc.controlFlag = c.control;
    skyhop::g_appActive = c.active;
    bool valid = true;
    if (!c.frames) peer.drainUntilQuiet(150, 5000);  // frames of the previous row
    // A take-off pressed long ago shows whether a build ran (it ages the flag away).
    skyhop::ControlFrame::press(mvc.control.flyUpFlag, mvc.control.save_flyUpTime,
                                MainViewController::GetTickCount() - 5000);
    if (c.frames) {
      EXPECT_GE(peer.collect(5000, &valid, 3), 3);
      EXPECT_TRUE(valid);
    } else {
      EXPECT_EQ(peer.collect(250, &valid), 0);
    }
    if (c.built) {
      EXPECT_TRUE(waitFor([&] { return !mvc.control.flyUpFlag.load(); }, 5000));
    } else {
      EXPECT_TRUE(mvc.control.flyUpFlag.load());
    }
  }
}

TEST_F(SendPaths, TwoSendThreadsNeverInterleaveBuildAndSend) {
  ModulePeer peer;
  mvc.m_iCamera = std::make_unique<camlink::iCamera>();
  mvc.m_iCamera->setICameraDelegate(&mvc);
  mvc.m_iCamera->iCameraUdpToUartStart(40);
  mvc.view_state = skyhop::kViewFlight;
  mvc.g_connect = skyhop::kConnectSecondFamily;

  std::atomic<bool> stop{false};
  // The main thread moves the sticks and trims while both senders build; the family flown
  // changes all the while, so that both send too.
  std::thread sticks([&] {
    for (unsigned i = 0; !stop.load(); ++i) {
      mvc.control.rightStick.ValueX = static_cast<uint8_t>(i * 7);
      mvc.control.leftStick.ValueY = static_cast<uint8_t>(i * 13);
      mvc.control.aileronTrimBar = static_cast<int>(i % 97) - 48;
      mvc.control.isHeadlessMode = (i & 1) != 0;
      if (i % 64 == 0) mvc.g_connect = (i / 64) % 2 == 0 ? skyhop::kConnectFirstFamily : skyhop::kConnectSecondFamily;
    }
  });
  std::thread firstFamily([&] {
    testing::internal::CaptureStdout();
    for (int i = 0; i < 400; ++i) {
      mvc.DidUdpToUartTimer47();
      mvc.DidUdpToUartTimer();  // the UDP path's build, from a second thread at once
    }
    testing::internal::GetCapturedStdout();
  });
  bool valid = true;
  const int n = peer.collect(600, &valid);
  firstFamily.join();
  stop = true;
  sticks.join();
  EXPECT_GT(n, 0);
  EXPECT_TRUE(valid);
  std::lock_guard<std::mutex> g(first.sentLock);
  ASSERT_GT(first.sent.size(), 0u);
  for (const auto& f : first.sent) ASSERT_TRUE(validFrame(f.data())) << "torn first-family frame";
}

TEST_F(SendPaths, DrawnPathValuesAreStoredAndLogged) {
  testing::internal::CaptureStdout();
  mvc.FlighPathDrawFinshedWithLRValue(0x12, 0xab);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LR=12 FB=ab\n");
  EXPECT_EQ(mvc.control.flightPathLeftRightValue.load(), 0x12);
  EXPECT_EQ(mvc.control.flightPathForwardBackValue.load(), 0xab);
}
