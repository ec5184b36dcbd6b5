#pragma once
#include <functional>
#include <string>

namespace platform {

// printf-style diagnostic line on stderr; a newline is added when the text lacks one.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Test hook: every line written by Log also goes to `sink` (without its newline); an empty
// function removes the hook. Safe from any thread.
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace platform
