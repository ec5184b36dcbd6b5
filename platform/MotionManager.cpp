/*
 * Works out the device's attitude from one process-wide source: a source given to setSource, or
 * else a built-in manual tilt that feedTilt sets. Each MotionManager keeps its own active flag,
 * interval and last reading. While active, attitude() reads the source live; otherwise it returns
 * the pitch and roll captured when updates stopped. A mutex guards the source pointer, and readers
 * copy it out, so a reader keeps its source alive even if setSource replaces it meanwhile.
 */
#include "platform/MotionManager.h"

#include <cmath>
#include <mutex>

namespace platform {
namespace {

// The keyboard or gamepad tilt; available, since the keys stand in for the sensors.
ManualMotionSource& fedTilt() {
  // A function-local static, built on first use and shared by every manager.
  static ManualMotionSource t;
  return t;
}

std::mutex g_sourceMutex;
std::shared_ptr<MotionSource> g_source;  // null: the fed tilt

std::shared_ptr<MotionSource> currentSource() {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  return g_source;
}

// The device's attitude now, or nothing when it offers no device motion.
bool readDevice(Attitude& out) {
  std::shared_ptr<MotionSource> s = currentSource();
  // The cast gives both branches of the conditional the same base-reference type.
  const MotionSource& src = s ? *s : static_cast<const MotionSource&>(fedTilt());
  if (!src.available()) return false;
  out = src.attitude();
  return true;
}

}  // namespace

bool MotionManager::deviceMotionAvailable() const {
  std::shared_ptr<MotionSource> s = currentSource();
  return s ? s->available() : fedTilt().available();
}

void MotionManager::setDeviceMotionUpdateInterval(double seconds) {
  // A NaN, infinite, zero or negative interval is ignored, and the previous value (0.01 at first)
  // stays.
  if (std::isfinite(seconds) && seconds > 0) interval_.store(seconds, std::memory_order_relaxed);
}

void MotionManager::startDeviceMotionUpdates() { active_.store(true, std::memory_order_relaxed); }

void MotionManager::stopDeviceMotionUpdates() {
  // The exchange makes a repeated stop, or a stop without a start, return without overwriting the
  // stored reading.
  if (!active_.exchange(false, std::memory_order_relaxed)) return;
  Attitude a;
  // When the source is unavailable at the stop, the earlier last values stay.
  if (readDevice(a)) {
    lastPitch_.store(a.pitch, std::memory_order_relaxed);
    lastRoll_.store(a.roll, std::memory_order_relaxed);
  }
}

Attitude MotionManager::attitude() const {
  Attitude a;
  if (active_.load(std::memory_order_relaxed) && readDevice(a)) return a;
  // When inactive or unavailable, this returns the stored angles, which are zero until a stop has
  // captured some.
  return {lastPitch_.load(std::memory_order_relaxed), lastRoll_.load(std::memory_order_relaxed)};
}

void MotionManager::feedTilt(double pitch, double roll) { fedTilt().set(pitch, roll); }

void MotionManager::setSource(std::shared_ptr<MotionSource> source) {
  std::lock_guard<std::mutex> lock(g_sourceMutex);
  g_source = std::move(source);
}

}  // namespace platform
