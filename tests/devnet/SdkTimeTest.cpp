// Date converters and the time-zone table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "DEV_Net_SDK/FrameHead.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/LogSearch.h"
#include "DEV_Net_SDK/PictureSearch.h"
#include "DEV_Net_SDK/Playback.h"
#include "DEV_Net_SDK/RecordSearch.h"
#include "DEV_Net_SDK/SdkTime.h"
#include "DEV_Net_SDK/StreamContext.h"
#include "tests/devnet/DevnetTestUtil.h"
#include "tests/devnet/ModuleDevice.h"

namespace {

using devnet::SdkDateTime;

// Values narrow to the struct's field widths; tests pass out-of-range values such as month 13 or
// hour 24 on purpose.
SdkDateTime Date(int y, int mo, int d, int h, int mi, int s, uint32_t ms = 0) {
  SdkDateTime t{};
  t.year = static_cast<uint16_t>(y);
  t.month = static_cast<uint8_t>(mo);
  t.day = static_cast<uint8_t>(d);
  t.hour = static_cast<uint8_t>(h);
  t.minute = static_cast<uint8_t>(mi);
  t.second = static_cast<uint8_t>(s);
  t.milliseconds = ms;
  return t;
}

// A fixed-width form used to compare results and to label failures; the spare field is not
// printed.
std::string Text(const SdkDateTime& t) {
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return b;
}

// UTC microseconds of a UTC date, by the C library (independent of the converters).
uint64_t UtcMicros(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, unlike mktime, so the expectation does not depend on the
  // machine's time zone.
  return static_cast<uint64_t>(timegm(&tm)) * 1000000u;
}

TEST(SdkTimeTest, UtcToLocalMovesAtMostOneDay) {
  // Zone indexes as the table test pins them: 27 is +8:00, 8 is -4:30, 23 is +5:45, 0 is -12:00,
  // 33 is +13:00 and 14 is zero; 40 and -1 are outside the table and convert with no offset. For
  // example, 2014-03-01 02:10 UTC minus 4:30 gives 2014-02-28 21:40, because 2014 has no leap day.
  struct Case {
    int zone;
    uint64_t utc;
    const char* local;
  } cases[] = {
      {27, UtcMicros(2014, 3, 19, 20, 30, 0), "2014-03-20 04:30:00.000"},
      {27, UtcMicros(2014, 12, 31, 16, 0, 0), "2015-01-01 00:00:00.000"},
      {8, UtcMicros(2014, 3, 1, 2, 10, 0), "2014-02-28 21:40:00.000"},
      {8, UtcMicros(2016, 3, 1, 2, 10, 0), "2016-02-29 21:40:00.000"},
      {8, UtcMicros(2015, 1, 1, 1, 0, 0), "2014-12-31 20:30:00.000"},
      {23, UtcMicros(2014, 6, 5, 10, 20, 0), "2014-06-05 16:05:00.000"},
      {14, UtcMicros(2014, 6, 5, 10, 20, 7), "2014-06-05 10:20:07.000"},
      {40, UtcMicros(2014, 6, 5, 10, 20, 7), "2014-06-05 10:20:07.000"},
      {-1, UtcMicros(2014, 6, 5, 10, 20, 7), "2014-06-05 10:20:07.000"},
      {0, UtcMicros(2014, 3, 1, 5, 0, 0), "2014-02-28 17:00:00.000"},
      {33, UtcMicros(2014, 4, 30, 11, 0, 0), "2014-05-01 00:00:00.000"},
      // The sub-second part is dropped, a date past 2038 still breaks down.
      {14, UtcMicros(2040, 2, 29, 23, 59, 59) + 999999, "2040-02-29 23:59:59.000"},
  };
  for (const Case& c : cases) {
    SdkDateTime out;
    // Filling the output with 0xAB makes any field the converter leaves unwritten show up; spare
    // must come out 0.
    std::memset(&out, 0xAB, sizeof out);
    devnet::UtcToLocalTime(c.zone, c.utc, &out);
    EXPECT_EQ(Text(out), c.local) << "zone " << c.zone;
    EXPECT_EQ(out.spare, 0);
  }
}

TEST(SdkTimeTest, LocalToUtcClampsBeforeTheEpochAndIgnoresBadMilliseconds) {
  // Zone 27 moves local time back 8 hours, so 1970-01-01 00:00 would fall before the epoch and
  // clamps to 0, 08:00:00 maps to exactly 0 and 08:00:01 maps to one second. Milliseconds of 250
  // add 250000 µs, while 1000, out of range, adds nothing.
  struct Case {
    int zone;
    SdkDateTime local;
    uint64_t utc;
  } cases[] = {
      {14, Date(1970, 1, 1, 0, 0, 0), 0},
      {27, Date(1970, 1, 1, 0, 0, 0), 0},
      {27, Date(1970, 1, 1, 8, 0, 0), 0},
      {27, Date(1970, 1, 1, 8, 0, 1), 1000000},
      {14, Date(1969, 12, 31, 23, 0, 0), 0},
      {14, Date(2014, 3, 19, 20, 30, 0, 250), UtcMicros(2014, 3, 19, 20, 30, 0) + 250000},
      {14, Date(2014, 3, 19, 20, 30, 0, 1000), UtcMicros(2014, 3, 19, 20, 30, 0)},
      {8, Date(2016, 2, 29, 21, 40, 0), UtcMicros(2016, 3, 1, 2, 10, 0)},
      {23, Date(2014, 6, 5, 16, 5, 0), UtcMicros(2014, 6, 5, 10, 20, 0)},
      // Past the 32-bit range of seconds.
      {14, Date(2040, 1, 1, 0, 0, 0), UtcMicros(2040, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(devnet::LocalTimeToUtc(c.zone, &c.local), c.utc) << Text(c.local);
}

TEST(SdkTimeTest, ConvertersRoundTripInEveryZone) {
  // The instants straddle month ends, a leap day and a year end; 1970-01-02 stays after the epoch
  // even at -12:00 (1970-01-01 12:00 local), so no clamp breaks the round trip.
  const uint64_t instants[] = {
      UtcMicros(2014, 2, 28, 23, 30, 0), UtcMicros(2016, 2, 29, 0, 15, 0), UtcMicros(2016, 12, 31, 23, 59, 59),
      UtcMicros(2000, 3, 1, 0, 0, 0),    UtcMicros(1970, 1, 2, 0, 0, 0),   UtcMicros(2037, 6, 30, 12, 0, 1),
  };
  for (int zone = 0; zone < devnet::kTimeZoneCount; ++zone) {
    for (uint64_t t : instants) {
      SdkDateTime local;
      devnet::UtcToLocalTime(zone, t, &local);
      EXPECT_TRUE(devnet::IsValidDateTime(local)) << Text(local);
      EXPECT_EQ(devnet::LocalTimeToUtc(zone, &local), t) << "zone " << zone << " " << Text(local);
    }
  }
}

TEST(SdkTimeTest, ZoneTableAndMonthLengths) {
  // Minutes carry the hours' sign: index 8 gives -4 and -30, not -4 and +30.
  struct Zone {
    int index, hours, minutes;
  } zones[] = {{0, -12, 0}, {8, -4, -30}, {10, -3, -30}, {14, 0, 0}, {18, 3, 30},
               {23, 5, 45}, {29, 9, 30},  {33, 13, 0},   {34, 0, 0}, {-5, 0, 0}};
  for (const Zone& z : zones) {
    // The 99 presets make an index whose offset is never written fail.
    int h = 99, m = 99;
    devnet::TimeZoneOffset(z.index, &h, &m);
    EXPECT_EQ(h, z.hours) << z.index;
    EXPECT_EQ(m, z.minutes) << z.index;
  }
  // 1900 is a century year not divisible by 400, so it has no leap day; 2000 is divisible by 400,
  // so it has one. Months 0 and 13 give -1.
  EXPECT_EQ(devnet::DaysInMonth(1900, 2), 28);
  EXPECT_EQ(devnet::DaysInMonth(2000, 2), 29);
  EXPECT_EQ(devnet::DaysInMonth(2016, 2), 29);
  EXPECT_EQ(devnet::DaysInMonth(2014, 4), 30);
  EXPECT_EQ(devnet::DaysInMonth(2014, 12), 31);
  EXPECT_EQ(devnet::DaysInMonth(2014, 13), -1);
  EXPECT_EQ(devnet::DaysInMonth(2014, 0), -1);
}

TEST(SdkTimeTest, WireFormIsLittleEndianInFieldOrder) {
  // The milliseconds value has four distinct bytes, so the expected bytes show their order.
  const SdkDateTime t = Date(2014, 3, 19, 20, 30, 5, 0x01020304);
  uint8_t wire[12];
  devnet::WriteDateTime(wire, t);
  // 2014 is 0x07DE, low byte first; then month, day, a zero byte, hour, minute, second, and the
  // milliseconds in four little-endian bytes.
  const uint8_t expect[12] = {0xDE, 0x07, 3, 19, 0, 20, 30, 5, 0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(wire, expect, sizeof wire));
  EXPECT_EQ(Text(devnet::ReadDateTime(wire)), Text(t));
  // Feb 29 of a non-leap year, month 13 and hour 24 are rejected; Feb 29 of 2016 at 23:59:59 is
  // accepted.
  EXPECT_FALSE(devnet::IsValidDateTime(Date(2014, 2, 29, 0, 0, 0)));
  EXPECT_FALSE(devnet::IsValidDateTime(Date(2014, 13, 1, 0, 0, 0)));
  EXPECT_FALSE(devnet::IsValidDateTime(Date(2014, 1, 1, 24, 0, 0)));
  EXPECT_TRUE(devnet::IsValidDateTime(Date(2016, 2, 29, 23, 59, 59)));
}

// Every Dev61 operation that carries dates converts whatever date it is given, the all-zero
// date and out-of-range fields included, and sends it.
TEST(SdkTimeTest, Dev61OperationsSendEveryDateConverted) {
  devnet_test::UseFastSdkSettings();
  devnet::streamContext().Start();
  devnet_test::ModuleDevice m(modsim::ModuleFamily::Dev61);
  ASSERT_TRUE(m.ok());
  devnet::DeviceObject* d = m.device;
  d->timeZoneIndex = 27;  // +8:00
  // Each search gets one scripted reply with no records and continuation 1, which marks it as the
  // last, so the search ends after that reply.
  for (auto [cls, sub] : {std::pair<uint8_t, uint8_t>{8, 11}, {9, 3}, {13, 1}}) {
    modsim::ScriptedReply last;  // a search's only reply: no records, the last one
    last.cls = cls, last.sub = sub, last.continuation = 1;
    m.module->Script(last);
  }
  m.Answer(8, 9, {1, 0, 0, 0}, -1);  // recordings exist
  m.Answer(7, 5, {5, 0, 0, 0}, -1);  // playback id 5
  struct Op {
    const char* name;
    uint8_t cls, sub;
    size_t startAt, endAt;  // of the UTC times in the request payload
  };
  // FindLog carries its times 4 bytes in, StartPlayback at the start of the payload, and the rest
  // 5 bytes in; each end time follows 8 bytes after its start time.
  const Op ops[] = {{"FindRecord", 8, 11, 5, 13}, {"FindPicture", 9, 3, 5, 13}, {"QueryRecord", 8, 9, 5, 13},
                    {"FindLog", 13, 1, 4, 12},     {"StartPlayback", 7, 5, 0, 8}};
  // The expected values below are whatever LocalTimeToUtc gives, so these out-of-range dates must
  // be converted and sent, not refused.
  const SdkDateTime dates[] = {
      SdkDateTime{},                 // all zero
      Date(2014, 2, 30, 10, 0, 0),   // past the month's end
      Date(2014, 13, 1, 0, 0, 0),    // month 13
      Date(2014, 3, 0, 24, 60, 60),  // day 0, hour 24
      Date(2014, 3, 20, 4, 30, 0),   // an ordinary date
  };
  const SdkDateTime end = Date(2014, 3, 21, 0, 0, 0);
  for (const SdkDateTime& start : dates) {
    for (const Op& op : ops) {
      SCOPED_TRACE(testing::Message() << op.name << " from " << Text(start));
      // All three request forms are built on each pass; each operation uses only its own.
      devnet::RecordFindRequest find{};
      find.start = start, find.end = end;
      devnet::LogFindRequest log{};
      log.start = start, log.end = end;
      devnet::PlaybackRequest play{};
      play.start = start, play.end = end;
      // Counting the requests before the call singles out the one request it sends.
      const size_t before = m.Received(op.cls, op.sub).size();
      const std::string name = op.name;
      if (name == "FindRecord") {
        devnet::SearchHandle* h = devnet::FindRecord(d, &find);
        ASSERT_NE(h, nullptr) << devnet::GetLastError();
        EXPECT_EQ(devnet::FindRecordClose(d, h), 1);
      } else if (name == "FindPicture") {
        devnet::SearchHandle* h = devnet::FindPicture(d, &find);
        ASSERT_NE(h, nullptr) << devnet::GetLastError();
        EXPECT_EQ(devnet::FindPictureClose(d, h), 1);
      } else if (name == "QueryRecord") {
        EXPECT_EQ(devnet::QueryRecord(d, 0, 1, &start, &end), 1) << devnet::GetLastError();
      } else if (name == "FindLog") {
        devnet::SearchHandle* h = devnet::FindLog(d, &log);
        ASSERT_NE(h, nullptr) << devnet::GetLastError();
        EXPECT_EQ(devnet::FindLogClose(d, h), 1);
      } else {
        devnet::StreamHandle* h = devnet::StartPlayback(d, &play, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << devnet::GetLastError();
        EXPECT_EQ(devnet::StopPlayback(d, h, 0), 1);
      }
      const auto sent = m.Received(op.cls, op.sub);
      ASSERT_EQ(sent.size(), before + 1);
      const std::vector<uint8_t>& p = sent.back().payload;
      // Ensures the 8 bytes of the end time lie inside the payload.
      ASSERT_GE(p.size(), op.endAt + 8);
      // The device's zone is 27, so each sent time must equal the converter's result in that zone.
      EXPECT_EQ(devnet::ReadLe64(&p[op.startAt]), devnet::LocalTimeToUtc(27, &start));
      EXPECT_EQ(devnet::ReadLe64(&p[op.endAt]), devnet::LocalTimeToUtc(27, &end));
    }
  }
  // The all-zero date lies before the epoch, so it converts to the clamped 0.
  EXPECT_EQ(devnet::LocalTimeToUtc(27, &dates[0]), 0u);
}

}  // namespace
