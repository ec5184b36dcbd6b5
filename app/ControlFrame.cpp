/*
 * Builds the 8-byte control frame a send thread transmits, from stick, trim and button state
 * mirrored into ControlFrame's atomics. getControlData picks axis readers by mode, adds scaled
 * trims, ages momentary command bits against their press ticks, fires and holds an armed flip,
 * then writes the flag byte and an XOR check byte. The flag byte is read back from cmdBuf[5] each
 * build, so the caller must reuse the same buffer for bits to persist. The free helpers hold the
 * per-axis arithmetic and speed-level tables.
 */
#include "app/ControlFrame.h"

#include <cstdlib>

#include "app/Settings.h"

namespace skyhop {

// Inputs 81..175 give 128; outside, values move 47 toward the centre so output continues from the
// band's edges: 80 gives 127, 176 gives 129, 0 gives 47, 255 gives 208.
uint8_t deadBand(uint8_t x) {
  if (std::abs(static_cast<int>(x) - 128) < 48) return 128;
  return x <= 80 ? static_cast<uint8_t>(x + 47) : static_cast<uint8_t>(x - 47);
}

uint8_t speedScale(uint8_t v, int speedLevel) {
  const int d = static_cast<int>(v) - 128;
  if (d == 0) return 128;
  // Other levels pass the deflection unchanged. Example: v 255 at level 3 gives 128 + 127 * 40 /
  // 127 = 168; v 0 at level 3 gives 128 - 40 = 88.
  const int k = speedLevel == 3 ? 40 : speedLevel == 2 ? 60 : 127;
  const int r = 128 + (d * k) / 127;  // truncates toward zero
  // Only v 0 at k 127 reaches 0; it is returned as 1.
  return static_cast<uint8_t>(r == 0 ? 1 : r);
}

int trimScale(int trim, int speedLevel) {
  // Division truncates: trim -5 at level 3 gives -2, 48 at level 2 gives 36.
  if (speedLevel == 3) return trim / 2;
  if (speedLevel == 2) return trim * 3 / 4;
  return trim;
}

uint8_t clampAxis(int sum) {
  if (sum >= 256) return 255;
  if (sum <= 0) return 1;
  return static_cast<uint8_t>(sum);
}

double flipThreshold(int speedLevel) {
  if (speedLevel == 3) return 32.0;
  if (speedLevel == 2) return 48.0;
  return 101.6;
}

void ControlFrame::press(std::atomic<bool>& flag, std::atomic<uint32_t>& pressTime, uint32_t tick) {
  pressTime.store(tick);
  flag.store(true);
}

// Throttle passes raw; rudder readers apply the dead band, aileron and elevator readers the speed
// scaling.
uint8_t ControlFrame::GetThrottleValueMode1() const { return leftStick.ValueY.load(std::memory_order_relaxed); }
uint8_t ControlFrame::GetThrottleValueMode2() const { return rightStick.ValueY.load(std::memory_order_relaxed); }
uint8_t ControlFrame::GetRudderValueMode() const { return deadBand(leftStick.ValueX.load(std::memory_order_relaxed)); }
uint8_t ControlFrame::GetRudderValueMode2() const {
  return deadBand(rightStick.ValueX.load(std::memory_order_relaxed));
}
uint8_t ControlFrame::GetAileronValueMode() const {
  return speedScale(rightStick.ValueX.load(std::memory_order_relaxed), g_speedLevel.load(std::memory_order_relaxed));
}
uint8_t ControlFrame::GetAileronValueGyroscopeMode() const {
  return speedScale(rightStick.GyroscopeValueX.load(std::memory_order_relaxed),
                    g_speedLevel.load(std::memory_order_relaxed));
}
uint8_t ControlFrame::GetElevatorValueMode1() const {
  return speedScale(rightStick.ValueY.load(std::memory_order_relaxed), g_speedLevel.load(std::memory_order_relaxed));
}
uint8_t ControlFrame::GetElevatorValueMode2() const {
  return speedScale(leftStick.ValueY.load(std::memory_order_relaxed), g_speedLevel.load(std::memory_order_relaxed));
}
uint8_t ControlFrame::GetElevatorValueGyroscopeMode() const {
  return speedScale(leftStick.GyroscopeValueY.load(std::memory_order_relaxed),
                    g_speedLevel.load(std::memory_order_relaxed));
}

// The press writes the tick before the flag (sequentially consistent). When a press lands between
// reading an expired window and clearing the flag, the changed tick shows it and the flag stays.
void ControlFrame::ageMomentary(std::atomic<bool>& flag, std::atomic<uint32_t>& pressTime, uint32_t tick,
                                uint8_t bit, uint8_t& flags) {
  if (!flag.load()) return;
  const uint32_t pressed = pressTime.load();
  // Unsigned subtraction keeps the age right across tick wraparound. Example: press at 1000, a
  // build at 2000 sets the bit, one at 2001 expires it.
  if (static_cast<uint32_t>(tick - pressed) <= kMomentaryWindowMs) {
    flags |= bit;
    return;
  }
  flag.store(false);
  // After a fresh press the flag is restored and the bit left as it stands.
  if (pressTime.load() != pressed) {
    flag.store(true);  // pressed again meanwhile: the next build opens its window
    return;
  }
  flags &= static_cast<uint8_t>(~bit);
}

void ControlFrame::fire(int32_t direction, uint32_t tick, const std::function<void()>& ChangeRollStatus) {
  roll_Direction.store(direction);
  save_RollTime.store(tick);
  // Disarms so no later build fires until the flag is set again.
  rollFlag.store(false);
  if (ChangeRollStatus) ChangeRollStatus();
}

void ControlFrame::getControlData(uint8_t* cmdBuf, uint32_t tick, const std::function<void()>& ChangeRollStatus) {
  const int level = g_speedLevel.load(std::memory_order_relaxed);
  const bool rightHand = g_rightHand.load(std::memory_order_relaxed) != 0;

  cmdBuf[0] = 0x66;
  // Flight-path mode takes bytes 1 and 2 from the path values and keeps throttle and rudder by
  // hand; in the right-hand modes outside it the rudder comes from the left stick's X.
  if (FlightPathView_state.load(std::memory_order_relaxed)) {
    cmdBuf[1] = flightPathLeftRightValue.load(std::memory_order_relaxed);
    cmdBuf[2] = flightPathForwardBackValue.load(std::memory_order_relaxed);
    cmdBuf[3] = rightHand ? GetThrottleValueMode2() : GetThrottleValueMode1();
    cmdBuf[4] = rightHand ? GetRudderValueMode2() : GetRudderValueMode();
  } else if (!rightHand) {
    cmdBuf[1] = GetAileronValueMode();
    cmdBuf[2] = GetElevatorValueMode1();
    cmdBuf[3] = GetThrottleValueMode1();
    cmdBuf[4] = GetRudderValueMode();
  } else if (g_Gyroscope_flag.load(std::memory_order_relaxed)) {
    cmdBuf[1] = GetAileronValueGyroscopeMode();
    cmdBuf[2] = GetElevatorValueGyroscopeMode();
    cmdBuf[3] = GetThrottleValueMode2();
    cmdBuf[4] = GetRudderValueMode();
  } else {
    cmdBuf[1] = GetAileronValueMode();
    cmdBuf[2] = GetElevatorValueMode2();
    cmdBuf[3] = GetThrottleValueMode2();
    cmdBuf[4] = GetRudderValueMode();
  }

  const int rudderTrim = rudderTrimBar.load(std::memory_order_relaxed);
  const int aileronTrim = aileronTrimBar.load(std::memory_order_relaxed);
  const int elevatorTrim = elevatorTrimBar.load(std::memory_order_relaxed);
  g_rudderTrim.store(rudderTrim, std::memory_order_relaxed);
  g_aileronTrim.store(aileronTrim, std::memory_order_relaxed);
  g_elevatorTrim.store(elevatorTrim, std::memory_order_relaxed);
  // The rudder trim is added whole, aileron and elevator trims scaled by level. Example: rudder
  // 128 with trim 48 gives 176; elevator 255 with trim 10 clamps to 255.
  cmdBuf[4] = clampAxis(cmdBuf[4] + rudderTrim);
  cmdBuf[1] = clampAxis(cmdBuf[1] + trimScale(aileronTrim, level));
  cmdBuf[2] = clampAxis(cmdBuf[2] + trimScale(elevatorTrim, level));

  // Bits start from the previous build's byte 5, so they persist until cleared here.
  uint8_t flags = cmdBuf[5];
  ageMomentary(flyUpFlag, save_flyUpTime, tick, kTakeoffBit, flags);
  ageMomentary(flyDownFlag, save_flyDownTime, tick, kLandingBit, flags);
  ageMomentary(emergencyStopFlag, save_EmergencyStopTime, tick, kEmergencyStopBit, flags);
  ageMomentary(gyroCalibrateFlag, save_GyroCalibrateTime, tick, kGyroCalibrateBit, flags);

  if (isHeadlessMode.load(std::memory_order_relaxed))
    flags |= kHeadlessBit;
  else
    flags &= static_cast<uint8_t>(~kHeadlessBit);

  if (rollFlag.load()) {
    const double t = flipThreshold(level);
    // Elevator at or below 128 fires 2, above fires 1; aileron at or below fires 3, above 4.
    // Example: level 3, elevator 90: 38 > 32 fires 2. When both axes pass, both fire and the
    // aileron's direction is kept.
    if (std::abs(128.0 - cmdBuf[2]) > t) fire(cmdBuf[2] <= 128 ? 2 : 1, tick, ChangeRollStatus);
    if (std::abs(128.0 - cmdBuf[1]) > t) fire(cmdBuf[1] <= 128 ? 3 : 4, tick, ChangeRollStatus);
  }

  // The window is open only after a flip has fired: a tick that starts at, or wraps through, the
  // initial save_RollTime of 0 must not set the flip bit.
  const int32_t direction = roll_Direction.load();
  if (direction != 0 && static_cast<uint32_t>(tick - save_RollTime.load()) <= kFlipWindowMs) {
    flags |= kFlipBit;
    // During the window the flip's axis is forced to its extreme on every build.
    if (direction == 1) cmdBuf[2] = 255;
    if (direction == 2) cmdBuf[2] = 1;
    if (direction == 3) cmdBuf[1] = 1;
    if (direction == 4) cmdBuf[1] = 255;
  } else {
    // After the window the direction returns to 0, the bit clears and the axes pass through.
    roll_Direction.store(0);
    flags &= static_cast<uint8_t>(~kFlipBit);
  }

  flags &= static_cast<uint8_t>(~0x60);  // bits 5 and 6 are always 0
  cmdBuf[5] = flags;
  // The check byte is the XOR of bytes 1 to 5; bytes 0 and 7 are constants.
  cmdBuf[6] = cmdBuf[1] ^ cmdBuf[2] ^ cmdBuf[3] ^ cmdBuf[4] ^ cmdBuf[5];
  cmdBuf[7] = 0x99;
}

}  // namespace skyhop
