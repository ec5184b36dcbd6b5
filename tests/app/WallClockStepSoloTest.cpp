// The program's windows and guards under a wall clock that steps. This binary links the
// wall-clock shim (tests/support/WallClockShim.h): a step moves every wall-clock reading of the
// process, whichever code makes it, while real time goes on.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ControlFrame.h"
#include "app/FrameQueue.h"
#include "app/KZ47Control.h"
#include "app/MainViewController.h"
#include "app/Settings.h"
#include "platform/MainQueue.h"
#include "platform/Tick.h"
#include "tests/app/FakeControllers.h"
#include "tests/app/UdpModulePeer.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WallClockShim.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKYHOP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SKYHOP_SANITIZED 1
#endif
#endif

namespace {

using skyhop::MainViewController;
using namespace skyhop_test;

constexpr int64_t kHourMs = 3600 * 1000;
constexpr int64_t kDayMs = 24 * kHourMs;

struct Step {
  const char* what;
  int64_t ms;
};
const Step kSteps[] = {{"a day forward", kDayMs}, {"a day back", -kDayMs}, {"an hour forward", kHourMs},
                       {"an hour back", -kHourMs}};

int64_t KernelMs(clockid_t id) {
  timespec ts{};
  syscall(SYS_clock_gettime, id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The readings that a step of a day leaves where they were (the wall clock's) or moves (the
// monotonic clock's): empty when the shim works in this build.
std::string ShimGaps() {
  skyhop_wall_clock_reset();
  skyhop_wall_clock_step(kDayMs);
  const int64_t wall = skyhop_wall_clock_system_ms() + kDayMs;
  auto off = [&](int64_t ms) { return ms < wall - 5000 || ms > wall + 5000; };
  std::string gaps;
  timeval tv{};
  gettimeofday(&tv, nullptr);
  if (off(static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000)) gaps += " gettimeofday";
  if (off(static_cast<int64_t>(time(nullptr)) * 1000)) gaps += " time";
  for (clockid_t id : {CLOCK_REALTIME, CLOCK_REALTIME_COARSE}) {
    timespec ts{};
    clock_gettime(id, &ts);
    if (off(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000)) gaps += " clock_gettime(" + std::to_string(id) + ")";
  }
  const auto sys = std::chrono::system_clock::now().time_since_epoch();
  if (off(std::chrono::duration_cast<std::chrono::milliseconds>(sys).count())) gaps += " system_clock";
  const int64_t mono = static_cast<int64_t>(platform::MonotonicMs());
  if (mono < KernelMs(CLOCK_MONOTONIC) - 5000 || mono > KernelMs(CLOCK_MONOTONIC) + 5000) gaps += " (monotonic moved)";
  skyhop_wall_clock_reset();
  return gaps;
}

class WallClockStep : public testing::Test {
 protected:
  void SetUp() override {
    const std::string gaps = ShimGaps();
#ifdef SKYHOP_SANITIZED
    if (!gaps.empty()) GTEST_SKIP() << "the sanitizer's interceptors keep these readings from the wall-clock shim:" << gaps;
#endif
    ASSERT_EQ(gaps, "") << "the wall-clock shim does not reach these readings";
    platform::MainQueue::setMainThread();  // a flip's status change runs inline
    skyhop::g_appActive = 1;
    skyhop::g_speedLevel = 3;
    skyhop::g_rightHand = 0;
  }
  void TearDown() override { skyhop_wall_clock_reset(); }
};

// Two monotonic readings around a moment of the program (a press, a build, a login attempt).
struct Span {
  uint64_t before, after;
};

template <typename F>
Span Timed(F&& f) {
  const uint64_t before = platform::MonotonicMs();
  f();
  return {before, platform::MonotonicMs()};
}

struct Built {
  Span at;
  std::vector<uint8_t> frame;
};

// A main controller flying the first family, whose send path hands its frames to a fake.
struct FirstFamilyFlight {
  FirstFamilyFlight() {
    mvc.g_47_control = &module;
    mvc.g_connect = skyhop::kConnectFirstFamily;
    mvc.view_state = skyhop::kViewFlight;
    mvc.controlFlag = true;
  }
  // Frames of the send path, one every 20 ms, until `untilMs` of the monotonic clock;
  // `afterFirst` runs after the first.
  std::vector<Built> buildUntil(uint64_t untilMs, const std::function<void()>& afterFirst) {
    std::vector<Built> out;
    testing::internal::CaptureStdout();  // the path's line a frame
    do {
      Built b;
      b.at = Timed([&] { mvc.DidUdpToUartTimer47(); });
      std::lock_guard<std::mutex> g(module.sentLock);
      if (!module.sent.empty()) b.frame = module.sent.back();
      out.push_back(std::move(b));
      if (out.size() == 1) afterFirst();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (platform::MonotonicMs() <= untilMs);
    testing::internal::GetCapturedStdout();
    return out;
  }
  CallLog log;
  FakeFirstFamily module{log};
  MainViewController mvc;
};

// The frames built over a window of `windowMs` opened at `opened`: inside it (less than the window
// passed by the monotonic clock), past it (more passed), and those that break it: a frame inside
// that does not carry it, or one past it that does.
struct Window {
  int inside = 0, past = 0, broken = 0;
  std::string firstBroken;
};

Window Check(const std::vector<Built>& frames, Span opened, uint64_t windowMs,
             const std::function<bool(const std::vector<uint8_t>&)>& carries) {
  Window w;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Built& b = frames[i];
    if (b.frame.size() != 8) return {0, 0, 1, "a frame was not sent"};
    const bool inside = b.at.after - opened.before <= windowMs;
    if (!inside && b.at.before - opened.after <= windowMs) continue;  // at the edge
    ++(inside ? w.inside : w.past);
    if (carries(b.frame) == inside) continue;
    if (w.broken++ == 0)
      w.firstBroken = "frame " + std::to_string(i) + ", " + std::to_string(b.at.before - opened.after) + " ms in";
  }
  return w;
}

// Every frame inside the window carries it, none past it does, and there were frames of both.
void ExpectWindow(const Window& w) {
  EXPECT_EQ(w.broken, 0) << w.broken << " of " << w.inside << " frames inside and " << w.past
                         << " past the window break it, the first " << w.firstBroken;
  EXPECT_GE(w.inside, 2) << "frames built inside the window";
  EXPECT_GE(w.past, 1) << "frames built past the window";
}

}  // namespace

// Take-off and landing pressed, then the wall clock steps: both bits ride in every frame of the
// second after the press, and end with it.
TEST_F(WallClockStep, TakeoffAndLandingRideTheirWholeSecond) {
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    FirstFamilyFlight f;
    const Span pressed = Timed([&] {
      f.mvc.TouchUpInside_Takeoff(nullptr);
      f.mvc.TouchUpInside_Landing(nullptr);
    });
    const auto frames = f.buildUntil(pressed.after + skyhop::kMomentaryWindowMs + 300,
                                     [&] { skyhop_wall_clock_step(step.ms); });
    constexpr uint8_t bits = skyhop::kTakeoffBit | skyhop::kLandingBit;
    ExpectWindow(Check(frames, pressed, skyhop::kMomentaryWindowMs,
                       [](const std::vector<uint8_t>& b) { return (b[5] & bits) == bits; }));
    EXPECT_FALSE(f.mvc.control.flyUpFlag.load());
    skyhop_wall_clock_reset();
  }
}

// A flip fired by the stick, then the wall clock steps: the flip bit and the axis held at its end
// ride in every frame of the half second after the firing build, and end with it.
TEST_F(WallClockStep, FlipWindowHoldsItsHalfSecond) {
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    FirstFamilyFlight f;
    f.mvc.TouchUpInside_Roll(nullptr);
    f.mvc.control.rightStick.ValueX = 255;  // aileron far right: fires a flip to the right
    const auto frames = f.buildUntil(platform::MonotonicMs() + skyhop::kFlipWindowMs + 300,
                                     [&] { skyhop_wall_clock_step(step.ms); });
    ASSERT_FALSE(f.mvc.control.rollFlag.load());  // fired by the first build
    ExpectWindow(Check(frames, frames.front().at, skyhop::kFlipWindowMs, [](const std::vector<uint8_t>& b) {
      return (b[5] & skyhop::kFlipBit) != 0 && b[1] == 255;
    }));
    EXPECT_EQ(f.mvc.control.roll_Direction.load(), 0);
    skyhop_wall_clock_reset();
  }
}

// The second family's own sender thread, every 40 ms to a loopback module: the take-off bit rides
// in every datagram built in the second after the press, whichever way the wall clock steps right
// after it, and the datagrams keep coming. The elevator marks which builds came after what: moved
// after the press, and moved again once the second has passed.
TEST_F(WallClockStep, TakeoffRidesEverySecondFamilyDatagramOfItsSecond) {
  ModulePeer peer;
  ASSERT_TRUE(peer.socket.isOpen());
  MainViewController mvc;
  mvc.m_iCamera = std::make_unique<camlink::iCamera>();
  mvc.m_iCamera->setICameraDelegate(&mvc);
  mvc.g_connect = skyhop::kConnectSecondFamily;
  mvc.view_state = skyhop::kViewFlight;
  mvc.controlFlag = true;
  mvc.m_iCamera->iCameraUdpToUartStart(40);
  const uint8_t before = skyhop::speedScale(128, 3), inside = skyhop::speedScale(200, 3),
                after = skyhop::speedScale(56, 3);
  for (const Step& step : {kSteps[0], kSteps[1]}) {
    SCOPED_TRACE(step.what);
    // The datagrams of the case before are in: one built at rest came after them.
    mvc.control.rightStick.ValueY = 128;
    ASSERT_TRUE(waitFor([&] {
      uint8_t b[64];
      return !mvc.control.flyUpFlag.load() && peer.socket.ReceiveFrom(b, sizeof b, nullptr, nullptr, 50) == 8 &&
             b[2] == before;
    }, 5000));
    const Span pressed = Timed([&] { mvc.TouchUpInside_Takeoff(nullptr); });
    skyhop_wall_clock_step(step.ms);
    mvc.control.rightStick.ValueY = 200;
    bool marked = false;
    int inWindow = 0, past = 0, broken = 0, stray = 0;
    const uint64_t deadline = pressed.after + 5000;
    while (past < 3 && platform::MonotonicMs() < deadline) {
      if (!marked && platform::MonotonicMs() - pressed.after > skyhop::kMomentaryWindowMs) {
        mvc.control.rightStick.ValueY = 56;
        marked = true;
      }
      uint8_t b[64];
      const int got = peer.socket.ReceiveFrom(b, sizeof b, nullptr, nullptr, 50);
      const uint64_t received = platform::MonotonicMs();
      if (got <= 0) continue;
      const bool carries = got == 8 && validFrame(b) && (b[5] & skyhop::kTakeoffBit) != 0;
      if (got == 8 && b[2] == inside && received - pressed.before <= skyhop::kMomentaryWindowMs) {
        ++inWindow;
        broken += !carries;
      } else if (got == 8 && b[2] == after) {
        ++past;
        broken += carries;
      } else {
        stray += !(got == 8 && validFrame(b) && (b[2] == before || b[2] == inside));
      }
    }
    EXPECT_EQ(broken, 0) << broken << " of " << inWindow << " datagrams built inside the second and " << past
                         << " past it break it";
    EXPECT_EQ(stray, 0) << "datagrams that are no frame of this test";
    EXPECT_GE(inWindow, 1) << "datagrams built after the press that arrived inside its second";
    EXPECT_EQ(past, 3) << "datagrams built past the second: the sender stopped after the step";
    skyhop_wall_clock_reset();
  }
}

namespace {

// Counts the login attempts of the first family's controller: each asks the delegate first
// (refused here, so nothing is sent).
struct LoginCounter : skyhop::Func47Delegate {
  std::atomic<int> attempts{0};
  bool MayStart47(skyhop::Start47 what) override {
    if (what == skyhop::Start47::Login) ++attempts;
    return false;
  }
};

}  // namespace

// A step of the wall clock right after a login attempt neither opens the 501 ms guard early nor
// closes it for the length of the step: the next attempt comes when 501 ms have passed.
TEST_F(WallClockStep, LoginGuardKeepsItsHalfSecond) {
  skyhop::FrameQueue* queue = skyhop::queue_init(60);
  int closedChecked = 0;
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.what);
    LoginCounter counter;
    auto control = std::make_unique<skyhop::KZ47Control>(queue, &counter);
    Span attempt{};
    ASSERT_TRUE(waitFor([&] {
      attempt = Timed([&] { control->Login(); });
      return counter.attempts.load() == 1;
    }, 5000));
    skyhop_wall_clock_step(step.ms);
    const Span next = Timed([&] { control->Login(); });
    // The guard is closed while less than 501 ms passed since the attempt (a machine that took
    // that long between two calls leaves nothing to check).
    if (next.after - attempt.before < skyhop::KZ47Control::kLoginGuardMs) {
      EXPECT_EQ(counter.attempts.load(), 1) << "a login attempt " << next.after - attempt.before << " ms after the last";
      ++closedChecked;
    }
    Span reopened{};
    EXPECT_TRUE(waitFor([&] {
      reopened = Timed([&] { control->Login(); });
      return counter.attempts.load() >= 2;
    }, 5000)) << "no login attempt for 5 s after the step";
    EXPECT_GE(reopened.after - attempt.before, skyhop::KZ47Control::kLoginGuardMs);
    control.reset();
    skyhop_wall_clock_reset();
  }
  EXPECT_GE(closedChecked, 1);
  skyhop::queue_drain_frames(queue);
  skyhop::queue_destroy(queue);
}
