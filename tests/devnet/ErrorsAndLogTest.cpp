/*
 * Tests for the SDK's error-text table, the per-thread last error, and the log writer: level
 * threshold, timestamp prefix, file output and cutting at the buffer size. Stdout is captured
 * around each call, and the logToStdout/logFile/logToFile settings a test changes are put back
 * before its checks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "DEV_Net_SDK/ErrorCodes.h"
#include "DEV_Net_SDK/LastError.h"
#include "DEV_Net_SDK/SdkLog.h"
#include "DEV_Net_SDK/SdkSettings.h"

namespace {

using devnet::ErrorText;

// Codes in and just outside both ranges: 25, -1, 2000, 2020–2039 and 3000 have empty texts, while
// 20 and 2015 share "Not support".
TEST(ErrorText, BoundariesAndSharedTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {7, "Wrong password"},
      {20, "Not support"},
      {21, "No record data"},
      {24, "Max player num"},
      {25, ""},
      {-1, ""},
      {2000, ""},
      {2001, "Uninitialized"},
      {2005, "Packet size does not match"},
      {2009, "Devices can not connect, SOCKET exception"},
      {2015, "Not support"},
      {2018, "The screenshots is in progress, please wait"},
      {2019, "Handle count is the maximum, can't create"},
      {2020, ""},
      {2039, ""},
      {2040, "Unknow"},
      {3000, ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(ErrorText(c.code), c.text) << c.code;
}

// The new thread starts with last error 0 rather than the 2012 set on the main thread, and its 7
// does not change the main thread's value. Each SetLastError prints one "[ERROR]SetLastError(n)"
// line to stdout.
TEST(LastError, IsPerThreadAndNotClearedBySuccess) {
  testing::internal::CaptureStdout();
  devnet::SetLastError(2012);
  int other = -1;
  std::thread t([&] {
    other = devnet::GetLastError();
    devnet::SetLastError(7);
  });
  t.join();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(devnet::GetLastError(), 2012);
  EXPECT_NE(out.find("[ERROR]SetLastError(2012)\n"), std::string::npos);
  EXPECT_NE(out.find("[ERROR]SetLastError(7)\n"), std::string::npos);
}

// The error print ignores logToStdout, unlike SdkLog in the test below it.
TEST(LastError, PrintsEvenWithLoggingOff) {
  devnet::sdkSettings().logToStdout = 0;
  testing::internal::CaptureStdout();
  devnet::SetLastError(2004);
  std::string out = testing::internal::GetCapturedStdout();
  devnet::sdkSettings().logToStdout = 1;
  EXPECT_EQ(out, "[ERROR]SetLastError(2004)\n");
}

// With the settings as they stand, levels 4 and 5 print nothing and level 3 prints. A printed line
// gets a "[YYYY-MM-DD HH:MM:SS]" prefix with no space before the text.
TEST(SdkLog, ThresholdAndPrefix) {
  testing::internal::CaptureStdout();
  devnet::SdkLog(4, "udp %d\n", 1);
  devnet::SdkLog(5, "trace\n");
  std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet, "");

  testing::internal::CaptureStdout();
  devnet::SdkLog(3, "parser %s\n", "warning");
  std::string line = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\]parser warning\n)"))) << line;
}

// With stdout and file output both off, even level 0 writes nothing.
TEST(SdkLog, NothingWhenNoOutputIsOn) {
  devnet::sdkSettings().logToStdout = 0;
  testing::internal::CaptureStdout();
  devnet::SdkLog(0, "x\n");
  std::string out = testing::internal::GetCapturedStdout();
  devnet::sdkSettings().logToStdout = 1;
  EXPECT_EQ(out, "");
}

// The temporary file is flushed and rewound before the read. Its last 11 characters must be "to
// file 42\n", and its first the '[' of the timestamp.
TEST(SdkLog, WritesToTheLogFileWhenEnabled) {
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  auto& s = devnet::sdkSettings();
  s.logToStdout = 0;
  s.logFile = f;
  s.logToFile = 1;
  devnet::SdkLog(2, "to file %d\n", 42);
  s.logToFile = 0;
  s.logFile = nullptr;
  s.logToStdout = 1;
  std::fflush(f);
  std::rewind(f);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string text(buf, n);
  EXPECT_EQ(text.substr(text.size() - 11), "to file 42\n");
  EXPECT_EQ(text[0], '[');
}

// A 21-character prefix plus 5000 'a's does not fit 1024 bytes. The line is cut to 1023 characters
// plus the terminator, and the returned count is the cut length, not the length that would have
// been needed.
TEST(SdkLog, LongLineIsCutAtTheBuffer) {
  std::string big(5000, 'a');
  char line[1024];
  int n = devnet::SdkFormatLogLine(line, sizeof line, 2026, 3, 9, 7, 5, 4, "%s\n", big.c_str());
  EXPECT_EQ(n, 1023);
  EXPECT_EQ(line[1023], '\0');
  EXPECT_EQ(std::string(line, 21), "[2026-03-09 07:05:04]");

  testing::internal::CaptureStdout();
  devnet::SdkLog(2, "%s\n", big.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  // SdkLog goes through the same buffer size, so its stdout output is cut to 1023 characters too.
  EXPECT_EQ(out.size(), 1023u);
}

}  // namespace
