#include "platform/SendSchedule.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using platform::SendSchedule;

namespace {

const SendSchedule::time_point kStart = SendSchedule::time_point(10s);

}  // namespace

// One turn taken `late` after its deadline (the deadline one period after the start): the
// deadline of the turn after it.
TEST(SendSchedule, NextDeadlineByHowLateTheTurnRuns) {
  struct Case {
    const char* what;
    std::chrono::milliseconds late;
    std::chrono::milliseconds next;  // after the turn's own deadline
  };
  const Case cases[] = {
      {"on time", 0ms, 50ms},
      {"a little late: the period after it is shorter, not the rhythm later", 10ms, 50ms},
      {"late by just under a period", 49ms, 50ms},
      {"a whole period late: this turn stands for the one missed", 50ms, 100ms},
      {"stalled 1.5 periods: one turn at once, the rhythm from it", 75ms, 125ms},
      {"stalled 5 periods: one turn at once, none of the missed ones", 250ms, 300ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendSchedule s(50ms);
    s.start(kStart);
    ASSERT_EQ(s.turn(kStart), kStart + 50ms);
    const SendSchedule::time_point now = kStart + 50ms + c.late;
    EXPECT_EQ(s.turn(now), kStart + 50ms + c.next);
    EXPECT_EQ(s.due(), kStart + 50ms + c.next);
    // Never a deadline that is already due: no burst of turns.
    EXPECT_GT(s.due(), now);
    // Then the rhythm, one period a turn.
    const SendSchedule::time_point after = s.due();
    EXPECT_EQ(s.turn(after), after + 50ms);
  }
}

TEST(SendSchedule, AClockThatDidNotMove) {
  SendSchedule s(40ms);
  // The first turn is due at the start itself.
  s.start(kStart);
  EXPECT_EQ(s.due(), kStart);
  EXPECT_EQ(s.turn(kStart), kStart + 40ms);
  // A second turn with the clock where it was moves on by a period: no deadline is used twice.
  EXPECT_EQ(s.turn(kStart), kStart + 80ms);
}

TEST(SendSchedule, TurnsThatAreEachALittleLateKeepThePhase) {
  // 1000 turns, each run 7 ms after its deadline: the deadlines stay on the start's grid (a sleep
  // of one period after each turn would have drifted by 7 s).
  SendSchedule s(50ms);
  s.start(kStart);
  for (int i = 0; i < 1000; ++i) s.turn(s.due() + 7ms);
  EXPECT_EQ(s.due(), kStart + 1000 * 50ms);
}
