/*
 * Checks platform::shownText, which makes outside bytes fit for one displayed line under an
 * optional byte bound, and platform::lastClause, which keeps what follows the last ": " of a
 * message. Each row of the first test runs under SCOPED_TRACE, so a failing expectation names its
 * row by its what text.
 */
#include "platform/ShownText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Rows with this bound expect no cut and no trailing "...".
constexpr size_t kAll = std::string_view::npos;
// Each rejected input byte becomes these three bytes, so an expected string grows by three bytes
// per bad input byte.
const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

// Bytes from outside on one line: control characters as "?", every byte of a sequence that is no
// UTF-8 as U+FFFD, well-formed letters as they are; a bound counts the input's bytes and never
// splits a letter.
TEST(ShownText, ControlCharactersAndBytesThatAreNoUtf8AreReplacedAndABoundCutsWholeLetters) {
  // One input and its expected display; maxBytes is counted on the input bytes, not on the
  // displayed ones.
  struct Row {
    const char* what;
    std::string bytes;
    size_t maxBytes;
    std::string shown;
  };
  // Worked bounds: "ab" plus a three-byte euro sign needs 5 bytes, one more than 4, so the euro is
  // dropped whole and "..." follows; "a" plus the euro is exactly 4 and stays uncut.
  const Row rows[] = {
      {"plain", "IMG_0001.jpg", kAll, "IMG_0001.jpg"},
      {"control characters and DEL", std::string("a\nb\tc\x7f\0d", 8), kAll, "a?b?c??d"},
      {"letters of two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", kAll,
       "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"the highest code point", "\xF4\x8F\xBF\xBF", kAll, "\xF4\x8F\xBF\xBF"},
      {"overlong forms", "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x80\x80\xAF", kAll, [] {
         // The overlong input is 2 + 2 + 3 + 4 = 11 bytes and each byte is rejected on its own, so
         // 11 replacement characters are expected.
         std::string s;
         for (int i = 0; i < 11; ++i) s += kBad;
         return s;
       }()},
      {"a surrogate", "\xED\xA0\x80", kAll, kBad + kBad + kBad},
      {"past U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", kAll, kBad + kBad + kBad + kBad + kBad + kBad},
      {"a lone continuation byte", "a\x80z", kAll, "a" + kBad + "z"},
      {"a letter cut short by the end", "a\xE2\x82", kAll, "a" + kBad + kBad},
      {"a letter cut short by a plain byte", "\xE2\x82z", kAll, kBad + kBad + "z"},
      {"bound: cut", "abcdef", 4, "abcd..."},
      {"bound: exactly", "abcd", 4, "abcd"},
      {"bound: a letter that would pass it is left out whole", "ab\xE2\x82\xAC", 4, "ab..."},
      {"bound: a letter that ends at it", "a\xE2\x82\xAC", 4, "a\xE2\x82\xAC"},
      {"bound: bad bytes count one each", "\xFF\xFF\xFF", 2, kBad + kBad + "..."},
      {"bound: control characters count one each", "\n\n\n", 2, "??..."},
      {"bound 0", "a", 0, "..."},
      {"nothing", "", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A bound of 0 on "a" still yields "...", while empty input with bound 0 yields an empty
    // string with no ellipsis.
    EXPECT_EQ(platform::shownText(r.bytes, r.maxBytes), r.shown);
  }
}

TEST(ShownText, TheLastClauseIsTheTextAfterTheLastColonAndSpace) {
  EXPECT_EQ(platform::lastClause("cannot write /h/a.tmp: No space left on device"), "No space left on device");
  EXPECT_EQ(platform::lastClause("a: b: c"), "c");
  EXPECT_EQ(platform::lastClause("no clause"), "no clause");
  // A colon with no space after it is no separator, so the whole text comes back.
  EXPECT_EQ(platform::lastClause("a:b"), "a:b");
  // A message ending in ": " has an empty last clause.
  EXPECT_EQ(platform::lastClause("ends in: "), "");
}

}  // namespace
