/*
 * Formats diagnostic lines printf-style and writes each to stderr, then, under a mutex, passes it
 * without trailing newlines to the optional sink set by setLogSink; LogShown flattens a
 * user-facing title and text into one such line.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::mutex& sinkMutex() {
  static std::mutex m;
  return m;
}

std::function<void(const std::string&)>& sinkSlot() {
  static std::function<void(const std::string&)> s;
  return s;
}

}  // namespace

void Log(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  // A first pass goes into a 512-byte buffer; vsnprintf returns the full length needed, so a
  // longer line is formatted again from the copy ap2, because ap cannot be reused.
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  std::string line;
  if (n < 0) {
    line = fmt;
  } else if (static_cast<size_t>(n) < sizeof small) {
    line.assign(small, static_cast<size_t>(n));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, ap2);
    line.assign(big.data(), static_cast<size_t>(n));
  }
  va_end(ap2);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (sinkSlot()) sinkSlot()(line);
}

void LogShown(const std::string& title, const std::string& text) {
  std::string line = "shown: " + title + ": " + text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  Log("%s", line.c_str());
}

void setLogSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  sinkSlot() = std::move(sink);
}

}  // namespace platform
