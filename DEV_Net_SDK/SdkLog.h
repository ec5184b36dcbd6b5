#pragma once

namespace devnet {

// Log levels: 0 reconnect traces, 1 socket details, 2 errors, 3 stream parser warnings,
// 4 UDP stream set-up, 5 per-frame and thread traces. Levels above the threshold (3) print nothing.
enum SdkLogLevel : int {
  kLogReconnect = 0,
  kLogSocket = 1,
  kLogError = 2,
  kLogParser = 3,
  kLogUdpSetup = 4,
  kLogTrace = 5,
};

// One line: "[YYYY-MM-DD hh:mm:ss]" in local time, then the formatted message (which carries its
// own line end), to standard output and/or the log file. A line longer than the 1024-byte buffer
// is cut at the buffer.
void SdkLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The line SdkLog would write, for a given broken-down local time; exposed for tests.
int SdkFormatLogLine(char* line, int capacity, int year, int month, int day, int hour, int minute, int second,
                     const char* format, ...) __attribute__((format(printf, 9, 10)));

}  // namespace devnet
