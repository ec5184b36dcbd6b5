#pragma once
#include <functional>
#include <string>

namespace platform {

// printf-style diagnostic line on stderr; a newline is added when the text lacks one.
void Log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A message the screens show to the user, logged as one line "shown: <title>: <text>" so that what
// was seen can be reported; line breaks inside either part become spaces.
void LogShown(const std::string& title, const std::string& text);

// Test hook: every line written by Log also goes to `sink` (without its newline); an empty
// function removes the hook. Safe from any thread.
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace platform
