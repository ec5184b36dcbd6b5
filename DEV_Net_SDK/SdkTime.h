#pragma once
#include <cstdint>

namespace devnet {

// A calendar date and time as the search, playback and log requests carry it (12 bytes; on the
// wire little-endian in this field order).
struct SdkDateTime {
  uint16_t year;   // for example 2014
  uint8_t month;   // 1..12
  uint8_t day;     // 1..31
  uint8_t spare;   // 0
  uint8_t hour;    // 0..23
  uint8_t minute;  // 0..59
  uint8_t second;  // 0..59
  uint32_t milliseconds;  // 0..999
};
static_assert(sizeof(SdkDateTime) == 12, "SdkDateTime is 12 bytes");

constexpr int kSdkDateTimeSize = 12;
// Device time-zone indexes 0..33; any other index has offset 0.
constexpr int kTimeZoneCount = 34;

// The offset from UTC of a time-zone index; both parts carry the zone's sign (index 8: -4, -30).
void TimeZoneOffset(int zone, int* hours, int* minutes);
// 31, 30, 29 or 28 (Gregorian leap years); -1 for a month outside 1..12.
int DaysInMonth(int year, int month);
// UTC microseconds since 1970 to the date in the zone: whole seconds only (milliseconds 0).
void UtcToLocalTime(int zone, uint64_t utcMicroseconds, SdkDateTime* out);
// The date in the zone to UTC microseconds since 1970; 0 for a moment before 1970. Milliseconds
// above 999 add nothing. Any field values are taken (ones out of range count as they are: day 0
// is the day before the 1st, month 13 a whole year), so every operation sends every date it is
// given; only a missing date is refused.
uint64_t LocalTimeToUtc(int zone, const SdkDateTime* local);
// A calendar date: month 1..12, day within the month, hour, minute, second in range.
bool IsValidDateTime(const SdkDateTime& t);

// The 12 wire bytes of a date, and back.
void WriteDateTime(uint8_t* p, const SdkDateTime& t);
SdkDateTime ReadDateTime(const uint8_t* p);

}  // namespace devnet
