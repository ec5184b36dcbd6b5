/*
 * Checks the 8-byte control frame that ControlFrame builds at a given millisecond tick from
 * sticks, tilt, the drawn path and trims. The frame is a 0x66 header, four axis bytes (1 aileron,
 * 2 elevator, 3 throttle, 4 rudder), a command-bit byte, an XOR check byte and a 0x99 trailer. The
 * pure helpers are tested first, then whole frames as hex, then which source feeds each axis byte
 * per hand and mode. The one-second command bits come next, and last the flip: it fires when the
 * armed stick passes a threshold set by the speed level, then pins its axis for 500 ms. The
 * globals g_speedLevel and g_rightHand steer every build.
 */
#include "app/ControlFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "app/Settings.h"

using skyhop::ControlFrame;

namespace {

// Formats only the first eight bytes as lowercase hex joined by spaces; 23 characters plus the
// terminator fit the 32-byte buffer.
std::string hex(const uint8_t* b) {
  char s[32];
  std::snprintf(s, sizeof s, "%02x %02x %02x %02x %02x %02x %02x %02x", b[0], b[1], b[2], b[3], b[4], b[5], b[6],
                b[7]);
  return s;
}

class ControlFrameFixture : public testing::Test {
 protected:
  // Speed level 3 and left-hand mode are the baseline the fixture tests assume; both are
  // process-wide globals, so a value left by an earlier test would otherwise carry in.
  void SetUp() override {
    skyhop::g_speedLevel = 3;
    skyhop::g_rightHand = 0;
  }
  // Builds at `tick`; counts flip notifications.
  std::string build(uint32_t tick) {
    // In the flip tests the callback runs once for each axis that fires, so the count shows how
    // many notifications a build sent.
    f.getControlData(buf.data(), tick, [this] { ++rollStatusChanges; });
    // Every frame must carry in byte 6 the XOR of bytes 1 to 5, e.g. 80^80^80^2f^00 = af for the
    // rudder-at-0 row.
    EXPECT_EQ(buf[6], buf[1] ^ buf[2] ^ buf[3] ^ buf[4] ^ buf[5]);
    return hex(buf.data());
  }
  ControlFrame f;
  std::array<uint8_t, 16> buf{};
  int rollStatusChanges = 0;
};

using ControlFrameAxes = ControlFrameFixture;
using ControlFrameCommands = ControlFrameFixture;
using ControlFrameFlip = ControlFrameFixture;

}  // namespace

TEST(ControlFrameMath, DeadBandSpeedScalingAndTrimScaling) {
  struct DB {
    int in, out;
  };
  // Inputs within 47 of the centre (81 to 175) become 128; below the band 47 is added (0 to 47, 80
  // to 127) and above it 47 is taken off (176 to 129, 255 to 208), so the output has no jump at
  // the band's edges.
  for (const DB c : {DB{0, 47}, DB{80, 127}, DB{81, 128}, DB{128, 128}, DB{175, 128}, DB{176, 129}, DB{255, 208}})
    EXPECT_EQ(skyhop::deadBand(static_cast<uint8_t>(c.in)), c.out) << c.in;
  struct SS {
    int level, in, out;
  };
  // Levels 3 and 2 scale the offset from 128 by 40/127 and 60/127 and drop the fraction toward the
  // centre (129 at level 3 gives 128 + 40/127 = 128 + 0). Other levels pass the value through,
  // except that 0 becomes 1.
  for (const SS c : {SS{3, 255, 168}, SS{3, 0, 88}, SS{3, 128, 128}, SS{3, 129, 128}, SS{2, 255, 188}, SS{2, 0, 68},
                     SS{1, 255, 255}, SS{1, 0, 1}, SS{1, 1, 1}, SS{0, 0, 1}, SS{7, 200, 200}})
    EXPECT_EQ(skyhop::speedScale(static_cast<uint8_t>(c.in), c.level), c.out) << c.level << " " << c.in;
  struct TS {
    int level, trim, out;
  };
  // Trims are halved at level 3 and taken at three quarters at level 2, truncated toward zero
  // (-47/2 gives -23, -46*3/4 gives -34); levels 1 and 0 keep the whole trim.
  for (const TS c : {TS{3, 48, 24}, TS{2, 48, 36}, TS{1, 48, 48}, TS{3, -47, -23}, TS{2, -46, -34}, TS{0, -48, -48}})
    EXPECT_EQ(skyhop::trimScale(c.trim, c.level), c.out);
  // Axis values are held to 1..255, so 0 and negatives both read as 1.
  EXPECT_EQ(skyhop::clampAxis(256), 255);
  EXPECT_EQ(skyhop::clampAxis(0), 1);
  EXPECT_EQ(skyhop::clampAxis(-40), 1);
  EXPECT_EQ(skyhop::clampAxis(255), 255);
}

TEST_F(ControlFrameAxes, FramesFromSticksTrimsAndSpeedLevels) {
  struct Case {
    const char* what;
    int level;
    uint8_t lx, ly, rx, ry;
    int rudderTrim, aileronTrim, elevatorTrim;
    const char* frame;
  };
  // Throttle (byte 3) gets no scaling, no trim and no lower clamp, so at rest it reads 00. Rudder
  // (byte 4) goes through the dead band, then its trim, then the clamp: 255 gives 208, plus 48 is
  // 256, held to ff. The aileron's +48 trim at level 3 becomes 24, and 128 + 24 = 0x98.
  const Case cases[] = {
      {"centred", 3, 128, 128, 128, 128, 0, 0, 0, "66 80 80 80 80 00 00 99"},
      {"throttle at rest", 3, 128, 0, 128, 128, 0, 0, 0, "66 80 80 00 80 00 80 99"},
      {"rudder at 0", 3, 0, 128, 128, 128, 0, 0, 0, "66 80 80 80 2f 00 af 99"},
      {"rudder at 255", 3, 255, 128, 128, 128, 0, 0, 0, "66 80 80 80 d0 00 50 99"},
      {"rudder band edge", 3, 81, 128, 128, 128, 0, 0, 0, "66 80 80 80 80 00 00 99"},
      {"full right, level 3", 3, 128, 128, 255, 128, 0, 0, 0, "66 a8 80 80 80 00 28 99"},
      {"full right, level 2", 2, 128, 128, 255, 128, 0, 0, 0, "66 bc 80 80 80 00 3c 99"},
      {"full right, level 1", 1, 128, 128, 255, 128, 0, 0, 0, "66 ff 80 80 80 00 7f 99"},
      {"full left, level 1", 1, 128, 128, 0, 128, 0, 0, 0, "66 01 80 80 80 00 81 99"},
      {"aileron trim +48, level 3", 3, 128, 128, 128, 128, 0, 48, 0, "66 98 80 80 80 00 18 99"},
      {"aileron trim +48, level 2", 2, 128, 128, 128, 128, 0, 48, 0, "66 a4 80 80 80 00 24 99"},
      {"aileron trim +48, level 1", 1, 128, 128, 128, 128, 0, 48, 0, "66 b0 80 80 80 00 30 99"},
      {"elevator trim -47, level 3", 3, 128, 128, 128, 128, 0, 0, -47, "66 80 69 80 80 00 e9 99"},
      {"clamp high", 1, 255, 128, 255, 255, 48, 48, 48, "66 ff ff 80 ff 00 7f 99"},
      {"clamp low", 1, 0, 128, 0, 0, -48, -48, -48, "66 01 01 80 01 00 81 99"},
      {"throttle takes no trim", 1, 128, 255, 128, 128, 0, 0, 0, "66 80 80 ff 80 00 7f 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    skyhop::g_speedLevel = c.level;
    f.leftStick.ValueX = c.lx;
    f.leftStick.ValueY = c.ly;
    f.rightStick.ValueX = c.rx;
    f.rightStick.ValueY = c.ry;
    f.rudderTrimBar = c.rudderTrim;
    f.aileronTrimBar = c.aileronTrim;
    f.elevatorTrimBar = c.elevatorTrim;
    EXPECT_EQ(build(1000), c.frame);
    // Each build also stores the trim bars in the g_*Trim globals as the bars hold them, unscaled
    // even at level 3.
    EXPECT_EQ(skyhop::g_rudderTrim.load(), c.rudderTrim);
    EXPECT_EQ(skyhop::g_aileronTrim.load(), c.aileronTrim);
    EXPECT_EQ(skyhop::g_elevatorTrim.load(), c.elevatorTrim);
  }
}

TEST_F(ControlFrameAxes, EachModeReadsItsOwnSources) {
  // Level 1 passes stick values through unchanged, so every source is told apart; the rows at
  // levels 2 and 3, with trims rudder +10, aileron +20, elevator -12, show which values are
  // scaled: stick and tilt axes and the aileron and elevator trims are, the drawn path's values
  // and the rudder trim are not.
  f.leftStick.ValueX = 10;    // dead band: 57
  f.leftStick.ValueY = 20;
  f.rightStick.ValueX = 230;  // dead band: 183
  f.rightStick.ValueY = 240;
  f.rightStick.GyroscopeValueX = 60;
  f.leftStick.GyroscopeValueY = 200;
  f.flightPathLeftRightValue = 50;
  f.flightPathForwardBackValue = 210;
  struct Case {
    const char* what;
    int level;
    int rightHand;
    bool tilt, path;
    uint8_t b1, b2, b3, b4;
  };
  // Right-hand mode swaps the elevator and throttle sources: byte 2 comes from the left stick's Y
  // and byte 3 from the right's. Tilt swaps in GyroscopeValueX and GyroscopeValueY for bytes 1 and
  // 2, but only in right-hand mode. The drawn path replaces those bytes whatever the tilt, and in
  // right-hand path mode the rudder reads the right stick's X (dead band 183).
  const Case cases[] = {
      {"left-hand", 1, 0, false, false, 230, 240, 20, 57},
      {"left-hand, tilt on", 1, 0, true, false, 230, 240, 20, 57},
      {"right-hand", 1, 1, false, false, 230, 20, 240, 57},
      {"right-hand, tilt on", 1, 1, true, false, 60, 200, 240, 57},
      {"path, left-hand", 1, 0, false, true, 50, 210, 20, 57},
      {"path, right-hand", 1, 1, true, true, 50, 210, 240, 183},
      // 128 + (v - 128) * 60 / 127, trims * 3 / 4; rudder trim whole.
      {"left-hand, level 2", 2, 0, false, false, 191, 171, 20, 67},
      {"left-hand, tilt on, level 2", 2, 0, true, false, 191, 171, 20, 67},
      {"right-hand, level 2", 2, 1, false, false, 191, 68, 240, 67},
      {"right-hand, tilt on, level 2", 2, 1, true, false, 111, 153, 240, 67},
      {"path, left-hand, level 2", 2, 0, false, true, 65, 201, 20, 67},
      {"path, right-hand, level 2", 2, 1, true, true, 65, 201, 240, 193},
      // 128 + (v - 128) * 40 / 127, trims / 2; rudder trim whole.
      {"left-hand, level 3", 3, 0, false, false, 170, 157, 20, 67},
      {"left-hand, tilt on, level 3", 3, 0, true, false, 170, 157, 20, 67},
      {"right-hand, level 3", 3, 1, false, false, 170, 88, 240, 67},
      {"right-hand, tilt on, level 3", 3, 1, true, false, 117, 144, 240, 67},
      {"path, left-hand, level 3", 3, 0, false, true, 60, 204, 20, 67},
      {"path, right-hand, level 3", 3, 1, true, true, 60, 204, 240, 193},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    skyhop::g_speedLevel = c.level;
    // Trims are set only away from level 1, so the level 1 rows show raw sources. Example:
    // right-hand, level 2, byte 2 = 128 + (20-128)*60/127 = 128 - 51 = 77, minus 12*3/4 = 9, gives
    // 68; the path's 50 only gains the trim, 50 + 15 = 65.
    const bool trims = c.level != 1;
    f.rudderTrimBar = trims ? 10 : 0;
    f.aileronTrimBar = trims ? 20 : 0;
    f.elevatorTrimBar = trims ? -12 : 0;
    skyhop::g_rightHand = c.rightHand;
    f.g_Gyroscope_flag = c.tilt;
    f.FlightPathView_state = c.path;
    build(1000);
    EXPECT_EQ(buf[1], c.b1);
    EXPECT_EQ(buf[2], c.b2);
    EXPECT_EQ(buf[3], c.b3);
    EXPECT_EQ(buf[4], c.b4);
  }
}

TEST_F(ControlFrameCommands, MomentaryCommandsLastOneSecondAndRestartOnAPress) {
  struct Cmd {
    std::atomic<bool>& flag;
    std::atomic<uint32_t>& time;
    uint8_t bit;
  };
  const Cmd cmds[] = {{f.flyUpFlag, f.save_flyUpTime, skyhop::kTakeoffBit},
                      {f.flyDownFlag, f.save_flyDownTime, skyhop::kLandingBit},
                      {f.emergencyStopFlag, f.save_EmergencyStopTime, skyhop::kEmergencyStopBit},
                      {f.gyroCalibrateFlag, f.save_GyroCalibrateTime, skyhop::kGyroCalibrateBit}};
  for (const Cmd& c : cmds) {
    SCOPED_TRACE(static_cast<int>(c.bit));
    const uint32_t t = 0xFFFFFF00u;  // the window spans the 32-bit wrap
    ControlFrame::press(c.flag, c.time, t);
    build(t);
    EXPECT_EQ(buf[5], c.bit);
    // The window includes its last millisecond: 1000 ms after the press the bit is still set, and
    // one later it is gone and the flag is cleared.
    build(t + 1000);
    EXPECT_EQ(buf[5], c.bit);
    build(t + 1001);
    EXPECT_EQ(buf[5], 0);
    EXPECT_FALSE(c.flag.load());
    build(t + 1002);
    EXPECT_EQ(buf[5], 0);
    ControlFrame::press(c.flag, c.time, t + 5000);  // again: a fresh second
    build(t + 5999);
    EXPECT_EQ(buf[5], c.bit);
    ControlFrame::press(c.flag, c.time, t + 5999);  // pressing inside the window extends it
    build(t + 6500);
    EXPECT_EQ(buf[5], c.bit);
    // t+7000 is 1001 ms after the press at t+5999, so the extended window has just closed.
    build(t + 7000);
    EXPECT_EQ(buf[5], 0);
  }
  // Take-off and landing at once keep both bits.
  ControlFrame::press(f.flyUpFlag, f.save_flyUpTime, 100);
  ControlFrame::press(f.flyDownFlag, f.save_flyDownTime, 200);
  // Take-off 01 and landing 02 combine to 03. At 1150 the take-off, pressed 1050 ms before, has
  // lapsed, while landing, at 950 ms, still holds 02.
  EXPECT_EQ(build(300), "66 80 80 80 80 03 03 99");
  EXPECT_EQ(build(1150), "66 80 80 80 80 02 02 99");
}

TEST_F(ControlFrameCommands, HeadlessBitFollowsTheMode) {
  // The headless bit, 10, is read from isHeadlessMode on each build, so clearing the mode clears
  // it in the next frame.
  f.isHeadlessMode = true;
  EXPECT_EQ(build(10), "66 80 80 80 80 10 10 99");
  f.isHeadlessMode = false;
  EXPECT_EQ(build(20), "66 80 80 80 80 00 00 99");
}

TEST_F(ControlFrameFlip, FiresPastTheThresholdAndHoldsTheAxisFor500ms) {
  f.rightStick.ValueY = 230;  // level 3: 160, exactly 32 from the centre
  f.rollFlag = true;
  // (230-128)*40/127 = 32.1 truncates to 32; being exactly at the threshold does not fire, so the
  // flag stays armed and no notification is sent.
  build(5000);
  EXPECT_TRUE(f.rollFlag.load());
  EXPECT_EQ(buf[5] & skyhop::kFlipBit, 0);
  EXPECT_EQ(rollStatusChanges, 0);

  f.rightStick.ValueY = 233;  // 161: 33 away
  // At 33 away it fires forward. The flag is disarmed, the direction becomes 1, the callback runs
  // once, and byte 2 is forced to 255 with the flip bit set.
  build(6000);
  EXPECT_FALSE(f.rollFlag.load());
  EXPECT_EQ(f.roll_Direction.load(), 1);
  EXPECT_EQ(rollStatusChanges, 1);
  EXPECT_EQ(buf[2], 255);
  EXPECT_EQ(buf[5], skyhop::kFlipBit);
  build(6500);
  EXPECT_EQ(buf[2], 255);
  EXPECT_EQ(buf[5], skyhop::kFlipBit);
  // Past the 500 ms window, byte 2 goes back to the scaled stick, the direction resets to 0 and no
  // second notification is sent.
  build(6501);
  EXPECT_EQ(buf[2], 161);
  EXPECT_EQ(buf[5], 0);
  EXPECT_EQ(f.roll_Direction.load(), 0);
  EXPECT_EQ(rollStatusChanges, 1);
}

TEST_F(ControlFrameFlip, DirectionsThresholdsAndBothAxes) {
  struct Case {
    const char* what;
    int level;
    uint8_t rx, ry;
    int elevatorTrim;
    int direction;
    int changes;
    uint8_t b1, b2;
  };
  // The thresholds these rows show: level 3 fires at 33 away, level 2 at 49 but not 47, level 1 at
  // 102 but not 101. Direction 1 forces byte 2 to 255 and 2 forces it to 1; direction 3 forces
  // byte 1 to 1 and 4 forces it to 255. With both axes past, the callback runs twice, the
  // direction ends as 3 and only byte 1 is forced.
  const Case cases[] = {
      {"back", 3, 128, 20, 0, 2, 1, 128, 1},
      {"trim pushes past", 3, 128, 128, 48, 0, 0, 128, 152},  // 24 away: nothing
      {"left", 3, 20, 128, 0, 3, 1, 1, 128},
      {"right", 3, 240, 128, 0, 4, 1, 255, 128},
      {"both axes: the aileron stays", 3, 0, 255, 0, 3, 2, 1, 168},
      {"level 2 at 48", 2, 128, 229, 0, 0, 0, 128, 175},   // 47 away
      {"level 2 past 48", 2, 128, 232, 0, 1, 1, 128, 255},  // 49 away
      {"level 1 at 101", 1, 128, 229, 0, 0, 0, 128, 229},
      {"level 1 at 102", 1, 128, 230, 0, 1, 1, 128, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh frame for each row, so no flip window or disarmed flag from an earlier row carries
    // over.
    ControlFrame fresh;
    std::array<uint8_t, 16> b{};
    int changes = 0;
    skyhop::g_speedLevel = c.level;
    fresh.rightStick.ValueX = c.rx;
    fresh.rightStick.ValueY = c.ry;
    fresh.elevatorTrimBar = c.elevatorTrim;
    fresh.rollFlag = true;
    fresh.getControlData(b.data(), 777, [&] { ++changes; });
    EXPECT_EQ(fresh.roll_Direction.load(), c.direction);
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(b[1], c.b1);
    EXPECT_EQ(b[2], c.b2);
    EXPECT_EQ(b[5] & skyhop::kFlipBit, c.direction ? skyhop::kFlipBit : 0);
  }
}

TEST_F(ControlFrameFlip, NoFlipBitWithoutAFiredFlipEvenAtTickZero) {
  // save_RollTime starts at 0: ticks just after a 32-bit wrap (or a clock near 0) fall inside a
  // 500 ms window that no flip opened.
  for (uint32_t tick : {0u, 1u, 250u, 500u}) {
    // Each of these ticks is within 500 ms of the zero start time, yet the bit stays off, so only
    // a fired flip opens the window.
    build(tick);
    EXPECT_EQ(buf[5] & skyhop::kFlipBit, 0) << tick;
    EXPECT_EQ(buf[2], 128);
  }
}

TEST_F(ControlFrameFlip, ArmingAgainInsideTheWindowDoesNotShortenIt) {
  f.rightStick.ValueX = 250;
  f.rollFlag = true;
  build(1000);  // fires: right
  EXPECT_EQ(f.roll_Direction.load(), 4);
  f.rightStick.ValueX = 128;
  f.rollFlag = true;  // armed again, stick centred
  build(1400);
  // Arming again with the stick centred neither fires nor restarts the window: it still closes 500
  // ms after the first firing, at 1501.
  EXPECT_EQ(buf[5], skyhop::kFlipBit);
  EXPECT_EQ(buf[1], 255);
  build(1500);
  EXPECT_EQ(buf[5], skyhop::kFlipBit);
  build(1501);
  EXPECT_EQ(buf[5], 0);
  EXPECT_TRUE(f.rollFlag.load());  // still armed for the next deflection
}
