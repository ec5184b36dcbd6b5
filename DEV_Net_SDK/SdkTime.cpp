/*
 * Converts between UTC microseconds and calendar dates in the device's time-zone indexes, and
 * packs dates into their 12 wire bytes. UtcToLocalTime splits the UTC value into a civil date with
 * a day-count algorithm. It then adds the zone offset, carrying minutes into hours and hours into
 * a day that DayForward or DayBack steps. LocalTimeToUtc goes the other way by summing year, month
 * and day lengths and subtracting the offset.
 */
#include "DEV_Net_SDK/SdkTime.h"

namespace devnet {
namespace {

// Hours and minutes of each time-zone index.
constexpr int8_t kZones[kTimeZoneCount][2] = {
    {-12, 0}, {-11, 0}, {-10, 0}, {-9, 0}, {-8, 0}, {-7, 0}, {-6, 0}, {-5, 0},  {-4, -30}, {-4, 0}, {-3, -30},
    {-3, 0},  {-2, 0},  {-1, 0},  {0, 0},  {1, 0},  {2, 0},  {3, 0},  {3, 30},  {4, 0},    {4, 30}, {5, 0},
    {5, 30},  {5, 45},  {6, 0},   {6, 30}, {7, 0},  {8, 0},  {9, 0},  {9, 30},  {10, 0},   {11, 0}, {12, 0},
    {13, 0}};

// Gregorian rule: 2000 is a leap year, 1900 is not.
bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Only rough ranges are checked, so the day steps leave a date with year 0 or an impossible month
// untouched.
bool StoredDateValid(const SdkDateTime& t) { return t.year != 0 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31; }

// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  // Moves the epoch from 1970-01-01 to 0000-03-01 (719468 days), so each year ends with February
  // and its leap day. An era is 400 years, 146097 days. Trace for z = 0: era 4, doe 135080, yoe
  // 369, doy 306, mp 10, giving day 1, month 1, year 369 + 1600 + 1 = 1970.
  z += 719468;
  // Floors the division for negative day counts, so the day-of-era stays within 0..146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2 ? 1 : 0);
}

void DayForward(SdkDateTime* t) {
  if (!StoredDateValid(*t)) return;
  // DaysInMonth handles February in leap years, so 28 February 2016 steps to the 29th.
  if (t->day + 1 <= DaysInMonth(t->year, t->month)) {
    ++t->day;
  } else if (t->month == 12) {
    t->day = 1;
    t->month = 1;
    ++t->year;
  } else {
    t->day = 1;
    ++t->month;
  }
}

// The 1st of January goes back to 31 December of the year before; any other 1st goes to the last
// day of the month before (1 March 2016 to 29 February).
void DayBack(SdkDateTime* t) {
  if (!StoredDateValid(*t)) return;
  if (t->day > 1) {
    --t->day;
  } else if (t->month == 1) {
    t->day = 31;
    t->month = 12;
    --t->year;
  } else {
    --t->month;
    t->day = static_cast<uint8_t>(DaysInMonth(t->year, t->month));
  }
}

}  // namespace

void TimeZoneOffset(int zone, int* hours, int* minutes) {
  // An unknown index gives offset 0, so the conversions then leave the time as UTC.
  const bool known = zone >= 0 && zone < kTimeZoneCount;
  if (hours != nullptr) *hours = known ? kZones[zone][0] : 0;
  if (minutes != nullptr) *minutes = known ? kZones[zone][1] : 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return -1;
  if (month == 2 && IsLeap(year)) return 29;
  return kDays[month - 1];
}

void UtcToLocalTime(int zone, uint64_t utcMicroseconds, SdkDateTime* out) {
  if (out == nullptr) return;
  // Sub-second microseconds are dropped here, which is why milliseconds are always 0.
  const int64_t seconds = static_cast<int64_t>(utcMicroseconds / 1000000u);
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  int64_t y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  out->year = static_cast<uint16_t>(y);
  out->month = static_cast<uint8_t>(m);
  out->day = static_cast<uint8_t>(d);
  out->spare = 0;
  out->hour = static_cast<uint8_t>(rest / 3600);
  out->minute = static_cast<uint8_t>(rest % 3600 / 60);
  out->second = static_cast<uint8_t>(rest % 60);
  out->milliseconds = 0;

  int h, mm;
  TimeZoneOffset(zone, &h, &mm);
  if (h == 0 && mm == 0) return;
  // The minutes carry the zone's sign, so they are added as they are. For 23:50 UTC in zone index
  // 23 (+5, +45), minute 95 becomes 35 with h = 6, and hour 29 becomes 5 on the next day.
  int minute = out->minute + mm;
  int hour;
  if (h >= 1) {
    if (minute >= 60) {
      minute -= 60;
      ++h;
    }
    hour = out->hour + h;
    if (hour >= 24) {
      DayForward(out);
      hour -= 24;
    }
  } else {
    // For 00:10 UTC in zone index 8 (-4, -30), minute -20 becomes 40 with h = -5, and hour -5
    // becomes 19 on the day before.
    if (minute < 0) {
      minute += 60;
      --h;
    }
    hour = out->hour + h;
    if (hour < 0) {
      DayBack(out);
      hour += 24;
    }
  }
  out->hour = static_cast<uint8_t>(hour);
  out->minute = static_cast<uint8_t>(minute);
}

uint64_t LocalTimeToUtc(int zone, const SdkDateTime* t) {
  if (t == nullptr) return 0;
  int h, m;
  TimeZoneOffset(zone, &h, &m);
  // 64-bit: the same values as a 32-bit sum before 2038, and right after it.
  int64_t s = 0;
  // One iteration per year between 1970 and the given year; the second loop subtracts for years
  // before 1970.
  for (int y = 1970; y < t->year; ++y) s += IsLeap(y) ? 31622400 : 31536000;
  for (int y = t->year; y < 1970; ++y) s -= IsLeap(y) ? 31622400 : 31536000;
  // The k <= 12 bound stops DaysInMonth from being asked for month 13 and returning -1.
  for (int k = 1; k < t->month && k <= 12; ++k) s += static_cast<int64_t>(DaysInMonth(t->year, k)) * 86400;
  s += (static_cast<int64_t>(t->day) - 1) * 86400 + t->hour * 3600 + t->minute * 60 + t->second;
  // Local time is UTC plus the offset, so it is removed here. 08:00 on 1970-01-01 in zone index 27
  // (+8, 0) gives 28800 - 28800 = 0.
  s -= h * 3600 + m * 60;
  uint64_t us = s < 0 ? 0 : static_cast<uint64_t>(s) * 1000000u;
  if (t->milliseconds <= 999) us += static_cast<uint64_t>(t->milliseconds) * 1000u;
  return us;
}

// Unlike StoredDateValid, this checks the day against the month's real length; any year is
// accepted.
bool IsValidDateTime(const SdkDateTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 59;
}

// Little-endian: the year 2014 (0x07DE) is written as DE 07, and milliseconds as four bytes, low
// byte first.
void WriteDateTime(uint8_t* p, const SdkDateTime& t) {
  p[0] = static_cast<uint8_t>(t.year);
  p[1] = static_cast<uint8_t>(t.year >> 8);
  p[2] = t.month;
  p[3] = t.day;
  p[4] = t.spare;
  p[5] = t.hour;
  p[6] = t.minute;
  p[7] = t.second;
  for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(t.milliseconds >> (8 * i));
}

SdkDateTime ReadDateTime(const uint8_t* p) {
  SdkDateTime t{};
  t.year = static_cast<uint16_t>(p[0] | (p[1] << 8));
  t.month = p[2];
  t.day = p[3];
  t.spare = p[4];
  t.hour = p[5];
  t.minute = p[6];
  t.second = p[7];
  t.milliseconds = static_cast<uint32_t>(p[8]) | static_cast<uint32_t>(p[9]) << 8 |
                   static_cast<uint32_t>(p[10]) << 16 | static_cast<uint32_t>(p[11]) << 24;
  return t;
}

}  // namespace devnet
