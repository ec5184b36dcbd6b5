#pragma once
// Temporary stand-ins for the SDK log and last error until those land; replaced at rebase.
#include <functional>

namespace devnet {

void ShimLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ShimSetLastError(int code);
int ShimGetLastError();
// Test hook: every line at or below the threshold also goes here (after formatting).
void ShimSetLogSink(std::function<void(int level, const char* line)> sink);

}  // namespace devnet
