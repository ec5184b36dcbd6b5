#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "camlink/Endpoints.h"
#include "camlink/iCamera.h"
#include "platform/Tick.h"
#include "tests/support/ManualSendClock.h"
#include "tests/camlink/UdpTestPeer.h"
#include "tests/support/WaitFor.h"

using camlink::iCamera;
using skyhop_test::ManualSendClock;
using skyhop_test::UdpTestPeer;

using skyhop_test::waitFor;

namespace {

// Hands one fixed frame back to the camera on every sender turn, as the main controller does.
class FrameDelegate : public camlink::FuncDelegate {
 public:
  FrameDelegate(iCamera* cam, int port) : cam_(cam), port_(port) {}
  void DidUdpToUartTimer() override {
    calls.fetch_add(1);
    const uint8_t frame[8] = {0x66, 0x80, 0x80, 0x80, 0x80, 0x00, 0x00, 0x99};
    cam_->iCameraUdpToUartSend(frame, "127.0.0.1", 8, port_, 40);
  }
  std::atomic<int> calls{0};

 private:
  iCamera* cam_;
  int port_;
};

class UdpToUartSender : public testing::Test {
 protected:
  void SetUp() override {
    localPort = skyhop_test::freeUdpPort();
    camlink::endpoints().udpToUartLocalPort = static_cast<uint16_t>(localPort);
    cam = std::make_unique<iCamera>();
    delegate = std::make_unique<FrameDelegate>(cam.get(), peer.port());
  }
  void TearDown() override {
    cam.reset();  // stops and joins the sender
    EXPECT_FALSE(iCamera::udpToUartRunning());
  }
  UdpTestPeer peer;
  int localPort = 0;
  std::unique_ptr<iCamera> cam;
  std::unique_ptr<FrameDelegate> delegate;
};

}  // namespace

TEST_F(UdpToUartSender, SendsTheDelegatesFramesFromTheLocalPortWhateverThePeriod) {
  cam->setICameraDelegate(delegate.get());
  const uint64_t t0 = platform::MonotonicMs();
  cam->iCameraUdpToUartStart(10);
  cam->iCameraUdpToUartStart(100);  // a second start adds no thread
  int got = 0;
  UdpTestPeer::Datagram d;
  while (got < 8 && peer.receive(d, 3000)) {
    ASSERT_EQ(d.bytes.size(), 8u);
    EXPECT_EQ(d.bytes[0], 0x66);
    EXPECT_EQ(d.bytes[7], 0x99);
    if (d.sourcePort == localPort) ++got;
  }
  ASSERT_EQ(got, 8);
  const uint64_t elapsed = platform::MonotonicMs() - t0;
  // 40 ms per turn: the 8th frame is due 7 periods after the first turn, which came after t0; one
  // thread, not two.
  EXPECT_GE(elapsed, 7u * 40u - 1u);
  EXPECT_LE(delegate->calls.load(), static_cast<int>(elapsed / 40) + 2);
}

// The sender on a clock the test moves: each turn is due one period after the last deadline (a
// long turn or a late wake-up does not shift the rhythm), a turn held several periods is
// followed by one at once and then the rhythm, and a stop ends the wait for a deadline the clock
// never reaches.
TEST_F(UdpToUartSender, TurnsKeepTheirDeadlinesAndAHeldTurnIsFollowedByOneAtOnce) {
  class Turns : public camlink::FuncDelegate {
   public:
    explicit Turns(ManualSendClock& c) : clock_(c) {}
    void DidUdpToUartTimer() override {
      std::lock_guard<std::mutex> g(m_);
      at_.push_back(clock_.now());
      if (at_.size() == 3) {
        clock_.advance(std::chrono::milliseconds(10));       // a turn 10 ms long,
        clock_.wakeNextLate(std::chrono::milliseconds(10));  // then a wake-up 10 ms late
      }
      if (at_.size() == 5) clock_.advance(std::chrono::milliseconds(200));  // held five periods
      if (at_.size() == 8) clock_.advance(std::chrono::milliseconds(60));   // held a period and a half
    }
    std::vector<long> offsets() {
      std::lock_guard<std::mutex> g(m_);
      std::vector<long> v;
      for (const auto& t : at_) v.push_back(static_cast<long>((t - at_.front()) / std::chrono::milliseconds(1)));
      return v;
    }

   private:
    ManualSendClock& clock_;
    std::mutex m_;
    std::vector<ManualSendClock::time_point> at_;
  };
  ManualSendClock clock;
  Turns turns(clock);
  struct StopFirst {  // the sender ends before the clock and the delegate go
    ManualSendClock& clock;
    iCamera* cam;
    ~StopFirst() {
      clock.releaseWaits();
      cam->iCameraUdpToUartStopAndWait();
      iCamera::setUdpToUartClock(nullptr);
    }
  } stopFirst{clock, cam.get()};
  iCamera::setUdpToUartClock(&clock);
  cam->setICameraDelegate(&turns);
  cam->iCameraUdpToUartStart(40);
  ASSERT_TRUE(clock.driveUntil([&] { return turns.offsets().size() >= 11; }));
  ASSERT_TRUE(waitFor([&] { return clock.waiting().has_value(); }, 10000));
  EXPECT_EQ(turns.offsets(), (std::vector<long>{0, 40, 80, 130, 160, 360, 400, 440, 500, 520, 560}));
  EXPECT_EQ(*clock.waiting() - clock.now(), std::chrono::milliseconds(40));

  cam->iCameraUdpToUartStop();
  ASSERT_TRUE(waitFor([] { return !iCamera::udpToUartRunning(); }, 10000));
  EXPECT_EQ(turns.offsets().size(), 11u);
}

TEST_F(UdpToUartSender, WithoutTheCallbackItIdlesAndSendsNothing) {
  cam->iCameraUdpToUartStart(40);
  ASSERT_TRUE(waitFor([] { return iCamera::udpToUartLocalPort() > 0; }, 3000));
  UdpTestPeer::Datagram d;
  EXPECT_FALSE(peer.receive(d, 200));
  EXPECT_TRUE(iCamera::udpToUartRunning());
}

TEST_F(UdpToUartSender, ReconnectBeforeStartDoesNothingAndWhileRunningRebinds) {
  cam->iCameraUdpToUartReconnect();
  EXPECT_EQ(iCamera::udpToUartLocalPort(), -1);
  cam->setICameraDelegate(delegate.get());
  cam->iCameraUdpToUartStart(40);
  UdpTestPeer::Datagram d;
  ASSERT_TRUE(peer.receive(d, 3000));
  for (int i = 0; i < 5; ++i) cam->iCameraUdpToUartReconnect();
  ASSERT_TRUE(waitFor([] { return iCamera::udpToUartLocalPort() > 0; }, 3000));
  peer.collect(60);  // drop what was in flight
  ASSERT_TRUE(peer.receive(d, 3000));
  EXPECT_EQ(d.sourcePort, localPort);
}

TEST_F(UdpToUartSender, StopEndsTheThreadAndAnImmediateStartKeepsOneRunning) {
  cam->setICameraDelegate(delegate.get());
  cam->iCameraUdpToUartStart(40);
  ASSERT_TRUE(waitFor([] { return iCamera::udpToUartRunning(); }, 3000));
  cam->iCameraUdpToUartStop();
  ASSERT_TRUE(waitFor([] { return !iCamera::udpToUartRunning(); }, 3000));
  EXPECT_EQ(iCamera::udpToUartLocalPort(), -1);  // the socket closes with the thread

  for (int i = 0; i < 20; ++i) {  // stop and start in quick succession, racing the thread's exit
    cam->iCameraUdpToUartStop();
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(41));
    cam->iCameraUdpToUartStart(40);
  }
  EXPECT_TRUE(iCamera::udpToUartRunning());
  peer.collect(50);
  UdpTestPeer::Datagram d;
  EXPECT_TRUE(peer.receive(d, 3000));
}

TEST_F(UdpToUartSender, KeepsItsRhythmWhenTheSocketCannotOpen) {
  // The local port and the whole fallback range taken: every send fails, the thread runs on.
  UdpTestPeer blocker("0.0.0.0");
  camlink::endpoints().udpToUartLocalPort = static_cast<uint16_t>(blocker.port());
  camlink::endpoints().udpToUartRandomLow = static_cast<uint16_t>(blocker.port());
  camlink::endpoints().udpToUartRandomHigh = static_cast<uint16_t>(blocker.port());
  cam->setICameraDelegate(delegate.get());
  cam->iCameraUdpToUartStart(40);
  ASSERT_TRUE(waitFor([this] { return delegate->calls.load() >= 3; }, 3000));
  EXPECT_EQ(iCamera::udpToUartLocalPort(), -1);
  UdpTestPeer::Datagram d;
  EXPECT_FALSE(peer.receive(d, 100));
}
