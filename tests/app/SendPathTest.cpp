#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <thread>

#include "app/MainViewController.h"
#include "app/Settings.h"
#include "platform/MainQueue.h"
#include "platform/Tick.h"
#include "tests/app/FakeControllers.h"
#include "tests/app/UdpModulePeer.h"

using skyhop::MainViewController;
using namespace skyhop_test;

namespace {

const std::vector<uint8_t> kCentred = {0x66, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x99};

// A first-family controller whose send is held until let go; it then reads the frame it was
// handed, as a sender reads its buffer while it sends.
class ParkingFirstFamily : public FakeFirstFamily {
 public:
  using FakeFirstFamily::FakeFirstFamily;
  bool SendUartData(const uint8_t* data, int length) override {
    {
      std::unique_lock<std::mutex> g(m_);
      parked_ = true;
      cv_.notify_all();
      cv_.wait_for(g, std::chrono::seconds(30), [&] { return released_; });
    }
    return FakeFirstFamily::SendUartData(data, length);
  }
  bool waitParked(int ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return parked_; });
  }
  void release() {
    std::lock_guard<std::mutex> g(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool parked_ = false;
  bool released_ = false;
};

class SendPaths : public testing::Test {
 protected:
  void SetUp() override {
    skyhop::g_appActive = 1;
    skyhop::g_speedLevel = 3;
    skyhop::g_rightHand = 0;
    mvc.g_47_control = &first;
  }
  CallLog log;
  FakeFirstFamily first{log};
  ParkingFirstFamily parking{log};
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

// The first family's step is held inside its send when the second family connects and its UDP
// path comes due: the UDP path waits for that step to end before it builds, so the first family
// sends (and logs) the frame it built, and the UDP path then sends its own.
TEST_F(SendPaths, TwoSendThreadsNeverInterleaveBuildAndSend) {
  ModulePeer peer;
  mvc.g_47_control = &parking;
  mvc.view_state = skyhop::kViewFlight;
  mvc.g_connect = skyhop::kConnectFirstFamily;
  mvc.m_iCamera = std::make_unique<camlink::iCamera>();
  mvc.m_iCamera->setICameraDelegate(&mvc);
  mvc.m_iCamera->iCameraUdpToUartStart(40);  // its ticks build nothing while the first family is flown

  testing::internal::CaptureStdout();
  std::thread tick([&] { mvc.DidUdpToUartTimer47(); });
  const bool parked = parking.waitParked(10000);
  const uint32_t waits = mvc.cmdBufWaits.load();
  // The UDP path's frame differs (aileron full right), and any build ages the take-off away.
  mvc.control.rightStick.ValueX = 255;
  skyhop::ControlFrame::press(mvc.control.flyUpFlag, mvc.control.save_flyUpTime,
                              MainViewController::GetTickCount() - 5000);
  mvc.g_connect = skyhop::kConnectSecondFamily;
  const bool cameDue = waitFor([&] { return mvc.cmdBufWaits.load() > waits || !mvc.control.flyUpFlag.load(); }, 10000);
  parking.release();
  tick.join();
  const std::string logged = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(parked) << "the first family's step never reached its send";
  ASSERT_TRUE(cameDue) << "the UDP path neither built nor waited";
  EXPECT_GT(mvc.cmdBufWaits.load(), waits) << "the UDP path built while the first family's send was in progress";
  {
    std::lock_guard<std::mutex> g(parking.sentLock);
    ASSERT_EQ(parking.sent.size(), 1u);
    EXPECT_EQ(parking.sent[0], kCentred) << "the first family sent a frame it did not build";
  }
  EXPECT_NE(logged.find("cmd:66 80 80 80 80 00 00 99\n"), std::string::npos) << logged;
  EXPECT_EQ(peer.next(5000), (std::vector<uint8_t>{0x66, 0xa8, 0x80, 0x80, 0x80, 0x00, 0x28, 0x99}));
}

// A flip fires on the UDP path while the main thread runs nothing: the flip frame leaves and the
// first family's tick is not held behind it. The button follows when the main queue runs, with the
// flag as it is then (a flip armed again meanwhile shows armed), and a refresh still queued when
// the controller goes reaches nobody.
TEST_F(SendPaths, AFlipFrameLeavesWhileTheMainThreadRunsNothing) {
  platform::MainQueue::resetForTests();
  platform::MainQueue::setMainThread();  // the test's thread, which runs the main queue only where it says
  ModulePeer peer;
  auto m = std::make_shared<MainViewController>();
  struct Stop {  // at the end or a failed check: a build waiting for the main thread is let go first
    std::shared_ptr<MainViewController>& m;
    ~Stop() {
      platform::MainQueue::beginShutdown();
      if (m && m->m_iCamera) m->m_iCamera->iCameraUdpToUartStopAndWait();
      m.reset();
      platform::MainQueue::resetForTests();
    }
  } stop{m};
  m->g_47_control = &first;
  m->InitRoll();
  m->view_state = skyhop::kViewFlight;
  m->g_connect = skyhop::kConnectSecondFamily;
  m->m_iCamera = std::make_unique<camlink::iCamera>();
  m->m_iCamera->setICameraDelegate(m.get());
  m->m_iCamera->iCameraUdpToUartStart(40);
  ASSERT_EQ(peer.next(5000), kCentred);
  const std::vector<uint8_t> flipForward = {0x66, 0x80, 0xff, 0x80, 0x80, 0x08, 0x77, 0x99};

  // Stick forward past the flip threshold, then the flip armed: the next UDP build fires it.
  m->control.rightStick.ValueY = 255;
  m->TouchUpInside_Roll(nullptr);
  ASSERT_TRUE(m->btnRoll->selected());
  ASSERT_TRUE(waitFor([&] { return !m->control.rollFlag.load(); }, 10000)) << "the flip never fired";
  std::atomic<bool> tickDone{false};
  testing::internal::CaptureStdout();
  std::thread tick([&] {
    m->DidUdpToUartTimer47();
    tickDone = true;
  });
  bool flipSent = false;
  const auto flipArrived = [&] {
    for (std::vector<uint8_t> f = peer.next(0); !f.empty() && !flipSent; f = peer.next(0)) flipSent = f == flipForward;
    return flipSent;
  };
  waitFor(flipArrived, 10000);
  const bool tickEnded = waitFor([&] { return tickDone.load(); }, 10000);
  if (!tickEnded) platform::MainQueue::beginShutdown();  // lets the tick go
  tick.join();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(flipSent) << "no flip frame left while the main thread ran nothing";
  EXPECT_TRUE(tickEnded) << "the first family's tick was held behind the flip";
  ASSERT_TRUE(flipSent && tickEnded);
  EXPECT_TRUE(m->btnRoll->selected()) << "main-thread work ran";
  EXPECT_GE(platform::MainQueue::drain(), 1);
  EXPECT_FALSE(m->btnRoll->selected());

  // Fired again, then armed again (stick centred, so it stays armed) before the refresh runs.
  m->TouchUpInside_Roll(nullptr);
  ASSERT_TRUE(waitFor([&] { return !m->control.rollFlag.load(); }, 10000)) << "the flip never fired";
  {
    // Taken once the build that fired has posted its refresh; the next builds see the stick centred.
    const std::unique_lock<std::mutex> g = m->lockCmdBuf();
    m->control.rightStick.ValueY = 128;
    m->TouchUpInside_Roll(nullptr);
  }
  EXPECT_GE(platform::MainQueue::drain(), 1);
  EXPECT_TRUE(m->control.rollFlag.load());
  EXPECT_TRUE(m->btnRoll->selected()) << "the refresh showed the flag as it was when the flip fired";

  // Fired once more, and the controller gone before its refresh runs.
  m->control.rightStick.ValueY = 255;
  ASSERT_TRUE(waitFor([&] { return !m->control.rollFlag.load(); }, 10000)) << "the flip never fired";
  m->m_iCamera->iCameraUdpToUartStopAndWait();
  m->view_state = skyhop::kViewLogo;
  const std::weak_ptr<MainViewController> gone = m;
  m.reset();
  ASSERT_TRUE(gone.expired());
  EXPECT_GE(platform::MainQueue::drain(), 1);
}

TEST_F(SendPaths, DrawnPathValuesAreStoredAndLogged) {
  testing::internal::CaptureStdout();
  mvc.FlighPathDrawFinshedWithLRValue(0x12, 0xab);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "LR=12 FB=ab\n");
  EXPECT_EQ(mvc.control.flightPathLeftRightValue.load(), 0x12);
  EXPECT_EQ(mvc.control.flightPathForwardBackValue.load(), 0xab);
}
