#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Text the user is shown in an alert or a log line. No state; any thread.

// Bytes from outside (a file's name, a line of a file) on one line: control characters as "?",
// bytes that are no UTF-8 (overlong forms, surrogates, code points past U+10FFFF, sequences cut
// short) as U+FFFD. With `maxBytes`, at most that many of the input's first bytes are shown, no
// character split, then "..." when some are left out.
std::string shownText(std::string_view bytes, size_t maxBytes = std::string_view::npos);

// The part of a logged reason the user can act on: the system's text after its last ": ".
std::string lastClause(const std::string& reason);

}  // namespace platform
