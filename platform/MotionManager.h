#pragma once
#include <atomic>
#include <memory>

namespace platform {

// Attitude angles in radians.
struct Attitude {
  double pitch = 0;
  double roll = 0;
};

// Where the device's attitude comes from. Read from any thread, so implementations must be
// safe for that.
class MotionSource {
 public:
  virtual ~MotionSource() = default;
  virtual bool available() const = 0;
  virtual Attitude attitude() const = 0;
};

// A source whose values a test sets.
class ManualMotionSource : public MotionSource {
 public:
  explicit ManualMotionSource(bool available = true) : available_(available) {}
  void set(double pitch, double roll) {
    pitch_.store(pitch, std::memory_order_relaxed);
    roll_.store(roll, std::memory_order_relaxed);
  }
  void setAvailable(bool on) { available_.store(on, std::memory_order_relaxed); }
  bool available() const override { return available_.load(std::memory_order_relaxed); }
  Attitude attitude() const override {
    return {pitch_.load(std::memory_order_relaxed), roll_.load(std::memory_order_relaxed)};
  }

 private:
  std::atomic<bool> available_;
  std::atomic<double> pitch_{0};
  std::atomic<double> roll_{0};
};

// Device-motion manager. The device is process-wide: its attitude is the tilt that the windowed
// loop feeds from the keyboard or a gamepad (feedTilt), unless a source has been set in its
// place (setSource). While updates run, attitude() is the device's latest; after they stop it
// keeps the last one read; before any update it is zero. Every reader is safe from any thread.
class MotionManager {
 public:
  MotionManager() = default;
  MotionManager(const MotionManager&) = delete;
  MotionManager& operator=(const MotionManager&) = delete;

  bool deviceMotionAvailable() const;
  void setDeviceMotionUpdateInterval(double seconds);
  double deviceMotionUpdateInterval() const { return interval_.load(std::memory_order_relaxed); }
  void startDeviceMotionUpdates();
  void stopDeviceMotionUpdates();
  bool isDeviceMotionActive() const { return active_.load(std::memory_order_relaxed); }

  Attitude attitude() const;
  double pitch() const { return attitude().pitch; }
  double roll() const { return attitude().roll; }

  // The keyboard or gamepad tilt, in radians (the windowed loop calls this).
  static void feedTilt(double pitch, double roll);
  // Replaces the device's source; null goes back to the fed tilt.
  static void setSource(std::shared_ptr<MotionSource> source);

 private:
  std::atomic<double> interval_{0.01};
  std::atomic<bool> active_{false};
  std::atomic<double> lastPitch_{0};
  std::atomic<double> lastRoll_{0};
};

}  // namespace platform
