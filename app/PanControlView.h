#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/ControlFrame.h"
#include "app/FuncPanDelegate.h"
#include "platform/GestureRecognizer.h"
#include "platform/ImageView.h"
#include "platform/MotionManager.h"
#include "platform/PanGestureRecognizer.h"
#include "platform/View.h"

namespace skyhop {

// Travel shapes of the knob (any other value: circle).
enum PanType : int32_t { kPanHorizontal = 1, kPanVertical = 2, kPanCircle = 3, kPanSquare = 4 };
// What the knob does on release: back to the centre, back to the vertical centre line only, or stay.
enum CenterType : int32_t { kCenterFull = 0, kCenterHorizontal = 1, kCenterStay = 2 };

// Tilt angle in degrees after landscape correction, dead zone and saturation: -(max-min)..(max-min).
float tiltAngle(double radians, bool landscapeLeft, float min, float max);
// A tilt angle from tiltAngle as a byte, 0..255 with 128 level.
uint8_t tiltByte(float v, float min, float max);
// A knob offset d in 0..w (clamped) as a byte, 0..255 with w/2 giving 128.
uint8_t positionByte(double d, int w);

// One on-screen control stick: a background with a knob that one finger drags, or that follows the
// device's tilt. Its position reads as two bytes, 0..255 with 128 at the centre (ValueY grows
// upwards).
//
// Threads: the view lives on the main thread. The tilt thread (owned; started by StartMotionThread,
// ended by StopMotionThread and joined at the latest on destruction) sleeps 4 ms a turn and every
// tenth turn moves the knob from the attitude through the main queue, waiting for it unless it is
// asked to stop. The send threads read the knob through the StickMirror the view keeps up to date,
// and the tilt bytes through getGyroscopeValueX/Y, which touch no view state.
class PanControlView : public platform::View, public platform::GestureRecognizerDelegate {
 public:
  // initWithFrame:panType:panWidth:BackgroundImgName:BackgroundSize:ForegroundImgName:ForegroundSize:
  PanControlView(platform::Rect frame, int32_t panType, int32_t panWidth, const std::string& backgroundImgName,
                 platform::Size backgroundSize, const std::string& foregroundImgName, platform::Size foregroundSize);
  ~PanControlView() override;

  // Where the knob's readings are published for the send threads (not owned; null: nowhere).
  void setMirror(StickMirror* mirror);

  void setBackGroundImg(const std::string& name);
  void setPanType(int32_t type) { g_panType.store(type, std::memory_order_relaxed); }
  int32_t panType() const { return g_panType.load(std::memory_order_relaxed); }
  void moveToCenter();
  void moveToBottom();

  // Travel clamps: point, centre, radius -> point.
  static platform::Point ModifyHorizontalPoint(platform::Point p, platform::Point m, int r);
  static platform::Point ModifyVerticalPoint(platform::Point p, platform::Point m, int r);
  static platform::Point ModifySquarePoint(platform::Point p, platform::Point m, int r);
  static platform::Point ModifyCirclePoint(platform::Point p, platform::Point m, int r);
  // The clamp of a pan type.
  static platform::Point clampByType(int32_t type, platform::Point p, platform::Point m, int r);

  // The drag handler of the pan recogniser.
  void pancaptured(platform::GestureRecognizer& g);

  // Knob position bytes (main thread); also stored in g_valueX / g_valueY.
  uint8_t ValueX();
  uint8_t ValueY();
  void setValueX(uint8_t v) { g_valueX = v; }
  void setValueY(uint8_t v) { g_valueY = v; }
  // Tilt bytes from pitch (X) and roll (Y); any thread.
  uint8_t getGyroscopeValueX() const;
  uint8_t getGyroscopeValueY() const;

  void setGyroscope(bool on);
  bool Gyroscope() const { return g_support_Gyroscope.load(std::memory_order_relaxed); }
  void StartMotionThread();
  void StopMotionThread();
  // True while a tilt thread runs and has not been asked to stop.
  bool motionThreadRunning() const;

  void setGyroscopeMin(float v) { g_gyroscope_min.store(v, std::memory_order_relaxed); }
  void setGyroscopeMax(float v) { g_gyroscope_max.store(v, std::memory_order_relaxed); }
  float GyroscopeMin() const { return g_gyroscope_min.load(std::memory_order_relaxed); }
  float GyroscopeMax() const { return g_gyroscope_max.load(std::memory_order_relaxed); }
  void setCenterType(int32_t t) { g_centerType = t; }
  int32_t centerType() const { return g_centerType; }

  void setDelegate(FuncPanDelegate* d) { delegate = d; }

  // The stick's centre m and travel radius r, in the view's coordinates.
  platform::Point centerPoint() const;
  int radius() const { return g_pan_width / 2; }
  platform::Point knobCenter() const;
  platform::ImageView* backgroundView() const { return imgBackground.get(); }
  platform::ImageView* knobView() const { return imgForeground.get(); }
  platform::MotionManager& motionManager() { return g_MotionManager; }

 private:
  void setKnobCenter(platform::Point p);
  void publish();
  // The tilt in degrees of an attitude angle (0 when the device offers no motion).
  float tiltOf(bool pitch) const;
  void motion_thread_func();

  std::shared_ptr<platform::ImageView> imgBackground;
  std::shared_ptr<platform::ImageView> imgForeground;
  platform::MotionManager g_MotionManager;
  std::shared_ptr<platform::PanGestureRecognizer> g_panRecognizer;

  std::atomic<bool> g_motion_thread_stop{false};
  std::thread g_motion_thread;
  // The tilt thread's sleeps and its waits for the main queue; shared with the work it queues.
  struct Wake {
    std::mutex lock;
    std::condition_variable cv;
  };
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();

  std::atomic<bool> g_support_Gyroscope{false};
  std::atomic<float> g_gyroscope_min{0.0f};
  std::atomic<float> g_gyroscope_max{50.0f};
  std::atomic<int32_t> g_panType;
  int32_t g_centerType = kCenterFull;
  int32_t g_pan_width;
  uint8_t g_valueX = 128;
  uint8_t g_valueY = 128;
  FuncPanDelegate* delegate = nullptr;
  StickMirror* mirror = nullptr;
  // Cleared on destruction; work the tilt thread queued on the main queue checks it first.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace skyhop
