#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

namespace skyhop {

// A stick's readings as the main thread mirrors them for the send threads: knob position and tilt
// values, 0..255 with 128 at the centre.
struct StickMirror {
  std::atomic<uint8_t> ValueX{128};
  std::atomic<uint8_t> ValueY{128};
  std::atomic<uint8_t> GyroscopeValueX{128};
  std::atomic<uint8_t> GyroscopeValueY{128};
};

// Flag bits of byte 5.
enum ControlFlagBit : uint8_t {
  kTakeoffBit = 0x01,
  kLandingBit = 0x02,
  kEmergencyStopBit = 0x04,
  kFlipBit = 0x08,
  kHeadlessBit = 0x10,
  kGyroCalibrateBit = 0x80,
};

// Window of a momentary command and of a fired flip, in ms.
inline constexpr uint32_t kMomentaryWindowMs = 1000;
inline constexpr uint32_t kFlipWindowMs = 500;

// Rudder dead band: 81..175 give 128; below, x + 47; above, x - 47.
uint8_t deadBand(uint8_t x);
// Aileron and elevator scaling by speed level: 128 + (v - 128) * k / 127 (k = 40, 60 or 127), never 0.
uint8_t speedScale(uint8_t v, int speedLevel);
// A trim as added to the aileron or elevator: /2 at level 3, *3/4 at level 2, whole otherwise.
int trimScale(int trim, int speedLevel);
// Axis sum clamped to 1..255.
uint8_t clampAxis(int sum);
// Stick deflection (from 128) that fires an armed flip at a speed level.
double flipThreshold(int speedLevel);

// The inputs and state of the 8-byte control frame. Inputs are written on the main thread (from the
// views' values and the button actions) and read by whichever send thread builds; the builder itself
// is not reentrant: the caller serialises builds (one lock around build and send).
class ControlFrame {
 public:
  StickMirror leftStick;
  StickMirror rightStick;
  // Trim bars' values, -48..48, mirrored by the main thread.
  std::atomic<int32_t> rudderTrimBar{0};
  std::atomic<int32_t> aileronTrimBar{0};
  std::atomic<int32_t> elevatorTrimBar{0};

  std::atomic<bool> FlightPathView_state{false};
  std::atomic<uint8_t> flightPathLeftRightValue{128};
  std::atomic<uint8_t> flightPathForwardBackValue{128};
  std::atomic<bool> isHeadlessMode{false};
  std::atomic<bool> g_Gyroscope_flag{false};

  std::atomic<bool> flyUpFlag{false};
  std::atomic<uint32_t> save_flyUpTime{0};
  std::atomic<bool> flyDownFlag{false};
  std::atomic<uint32_t> save_flyDownTime{0};
  std::atomic<bool> emergencyStopFlag{false};
  std::atomic<uint32_t> save_EmergencyStopTime{0};
  std::atomic<bool> gyroCalibrateFlag{false};
  std::atomic<uint32_t> save_GyroCalibrateTime{0};

  std::atomic<bool> rollFlag{false};        // flip armed
  std::atomic<int32_t> roll_Direction{0};   // 0 none, 1 forward, 2 back, 3 left, 4 right
  std::atomic<uint32_t> save_RollTime{0};   // tick of the last flip

  // A button press of a momentary command (main thread): the tick, then the flag.
  static void press(std::atomic<bool>& flag, std::atomic<uint32_t>& pressTime, uint32_t tick);

  // Axis readers (g_speedLevel scales).
  uint8_t GetThrottleValueMode1() const;
  uint8_t GetThrottleValueMode2() const;
  uint8_t GetRudderValueMode() const;
  uint8_t GetRudderValueMode2() const;
  uint8_t GetAileronValueMode() const;
  uint8_t GetAileronValueGyroscopeMode() const;
  uint8_t GetElevatorValueMode1() const;
  uint8_t GetElevatorValueMode2() const;
  uint8_t GetElevatorValueGyroscopeMode() const;

  // Builds the frame into cmdBuf[0..7] at `tick`: axes by mode (g_rightHand), trims (copied into
  // g_rudderTrim, g_aileronTrim, g_elevatorTrim), momentary commands, headless, flip and check
  // byte. Flag bits persist in cmdBuf between builds. ChangeRollStatus runs each time a flip
  // fires, on the building thread (the caller posts the button's refresh to the main queue).
  void getControlData(uint8_t* cmdBuf, uint32_t tick, const std::function<void()>& ChangeRollStatus);

 private:
  static void ageMomentary(std::atomic<bool>& flag, std::atomic<uint32_t>& pressTime, uint32_t tick, uint8_t bit,
                           uint8_t& flags);
  void fire(int32_t direction, uint32_t tick, const std::function<void()>& ChangeRollStatus);
};

}  // namespace skyhop
