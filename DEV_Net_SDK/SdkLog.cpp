/*
 * Builds log lines as a local-time stamp followed by the formatted message, and writes them to
 * standard output and/or the log file according to the atomics in SdkSettings. FormatLine is
 * shared by SdkLog and the test entry SdkFormatLogLine, so both produce the same bytes.
 */
#include "DEV_Net_SDK/SdkLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "DEV_Net_SDK/SdkSettings.h"

namespace devnet {
namespace {

constexpr int kLineCapacity = 1024;

// Returns the length of the text in line, at most capacity - 1. The buffer is zeroed first, so it
// stays terminated even where formatting stops early. The stamp "[2014-01-02 03:04:05]" takes 21
// bytes, which leaves 1003 of a 1024 buffer for the message and its terminator.
int FormatLine(char* line, int capacity, const std::tm& t, const char* format, va_list args) {
  std::memset(line, 0, static_cast<size_t>(capacity));
  int n = std::snprintf(line, static_cast<size_t>(capacity), "[%04d-%02d-%02d %02d:%02d:%02d]", t.tm_year + 1900,
                        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  if (n < 0) return 0;
  // The stamp alone filled the buffer, so no message is formatted.
  if (n >= capacity) return capacity - 1;
  int m = std::vsnprintf(line + n, static_cast<size_t>(capacity - n), format, args);
  // A formatting error in the message keeps just the stamp.
  if (m < 0) return n;
  return (n + m >= capacity) ? capacity - 1 : n + m;
}

}  // namespace

int SdkFormatLogLine(char* line, int capacity, int year, int month, int day, int hour, int minute, int second,
                     const char* format, ...) {
  if (line == nullptr || capacity <= 0) return 0;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  va_list args;
  va_start(args, format);
  int n = FormatLine(line, capacity, t, format, args);
  va_end(args);
  return n;
}

void SdkLog(int level, const char* format, ...) {
  SdkSettings& s = sdkSettings();
  // A higher level is more verbose; a line above the threshold returns before any time lookup or
  // formatting.
  if (level > s.logThreshold.load(std::memory_order_relaxed)) return;
  const bool toStdout = s.logToStdout.load(std::memory_order_relaxed) != 0;
  // The file is used only when both the flag and the pointer are set.
  FILE* file = s.logToFile.load(std::memory_order_relaxed) ? s.logFile.load(std::memory_order_relaxed) : nullptr;
  if (!toStdout && file == nullptr) return;

  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char line[kLineCapacity];
  va_list args;
  va_start(args, format);
  int n = FormatLine(line, kLineCapacity, t, format, args);
  va_end(args);

  if (toStdout) std::printf("%s", line);
  // fwrite writes n bytes, the clamped length, so a cut line writes the same bytes printf shows up
  // to the terminator.
  if (file != nullptr) std::fwrite(line, 1, static_cast<size_t>(n), file);
}

}  // namespace devnet
