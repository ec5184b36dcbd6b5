/*
 * Formats log lines to standard output and to an optional sink set with ShimSetLogSink, and keeps
 * a per-thread last error code that ShimSetLastError also prints.
 */
#include "DEV_Net_SDK/StreamShim.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace devnet {
namespace {
std::mutex g_sinkMutex;
std::function<void(int, const char*)> g_sink;
thread_local int t_lastError = 0;
}  // namespace

void ShimLog(int level, const char* format, ...) {
  // Levels above 3 are dropped before formatting; vsnprintf cuts a line longer than 1023 bytes.
  if (level > 3) return;
  char line[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::fputs(line, stdout);
  std::lock_guard<std::mutex> g(g_sinkMutex);
  if (g_sink) g_sink(level, line);
}

void ShimSetLastError(int code) {
  t_lastError = code;
  std::printf("[ERROR]SetLastError(%d)\n", code);
}

int ShimGetLastError() { return t_lastError; }

void ShimSetLogSink(std::function<void(int, const char*)> sink) {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  g_sink = std::move(sink);
}

}  // namespace devnet
