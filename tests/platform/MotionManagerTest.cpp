/*
 * Tests MotionManager against a process-wide motion source. Each test installs a
 * ManualMotionSource through the static setSource, builds a manager and checks three things:
 * readings reach the manager only between start and stop, an unavailable source reads zero, and
 * with no source the values passed to feedTilt are what the manager reports.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/MotionManager.h"

using platform::ManualMotionSource;
using platform::MotionManager;

namespace {
// Restores the device's default source after each test.
struct MotionTest : testing::Test {
  // Both the source and the fed tilt are static and shared by every MotionManager, so each is
  // reset here to keep one test's values out of the next.
  ~MotionTest() override {
    MotionManager::setSource(nullptr);
    MotionManager::feedTilt(0, 0);
  }
};
}  // namespace

TEST_F(MotionTest, TestSourceValuesAreReadOnAnotherThread) {
  auto source = std::make_shared<ManualMotionSource>();
  MotionManager::setSource(source);
  MotionManager mm;
  mm.setDeviceMotionUpdateInterval(1.0 / 60);
  EXPECT_DOUBLE_EQ(mm.deviceMotionUpdateInterval(), 1.0 / 60);
  ASSERT_TRUE(mm.deviceMotionAvailable());
  mm.startDeviceMotionUpdates();
  EXPECT_TRUE(mm.isDeviceMotionActive());

  std::atomic<bool> seen{false};
  // The reader polls attitude() every millisecond for up to ten seconds. A value set on the main
  // thread must become visible here; if the deadline passes, seen stays false.
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const platform::Attitude a = mm.attitude();
      if (a.pitch == 0.25 && a.roll == -0.5) {
        seen = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The value is set only after the reader has started, so the reader must observe a change rather
  // than an initial value.
  source->set(0.25, -0.5);
  reader.join();
  EXPECT_TRUE(seen);
}

TEST_F(MotionTest, StoppedUpdatesKeepTheLastAttitude) {
  auto source = std::make_shared<ManualMotionSource>();
  MotionManager::setSource(source);
  MotionManager mm;
  source->set(0.1, 0.2);
  EXPECT_EQ(mm.pitch(), 0.0);  // no update before start
  mm.startDeviceMotionUpdates();
  EXPECT_EQ(mm.pitch(), 0.1);
  mm.stopDeviceMotionUpdates();
  // After the stop, the new 0.7/0.8 reading is expected to be ignored, leaving pitch 0.1 and roll
  // 0.2.
  source->set(0.7, 0.8);
  EXPECT_EQ(mm.pitch(), 0.1);
  EXPECT_EQ(mm.roll(), 0.2);
}

TEST_F(MotionTest, UnavailableDeviceReadsZeroAndFedTiltIsTheDefault) {
  auto source = std::make_shared<ManualMotionSource>(false);
  source->set(0.3, 0.3);
  MotionManager::setSource(source);
  MotionManager mm;
  mm.startDeviceMotionUpdates();
  EXPECT_FALSE(mm.deviceMotionAvailable());
  EXPECT_EQ(mm.pitch(), 0.0);
  EXPECT_EQ(mm.roll(), 0.0);

  // With no source installed, the default applies: it is expected to report available and return
  // the fed -0.4/0.6.
  MotionManager::setSource(nullptr);
  MotionManager::feedTilt(-0.4, 0.6);
  EXPECT_TRUE(mm.deviceMotionAvailable());
  EXPECT_EQ(mm.pitch(), -0.4);
  EXPECT_EQ(mm.roll(), 0.6);
}
