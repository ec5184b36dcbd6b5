/*
 * Tests LocalizedString lookups in the InfoPlist strings table under SKYHOP_RESOURCES, the parser
 * for .strings text with its escapes, comments and malformed lines, and the fallback that returns
 * the key itself when the entry or the whole table is missing.
 */
#include "platform/LocalizedString.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "platform/Log.h"
#include "tests/support/TempDir.h"

using platform::LocalizedString;
using platform::ParseStringsTable;

TEST(LocalizedString, LooksUpTheInfoPlistTableAndGivesTheKeyWhenMissing) {
  // ctest points SKYHOP_RESOURCES at the repository's resources folder.
  EXPECT_EQ(LocalizedString("done_localized"), "Done");
  EXPECT_EQ(LocalizedString("delete_localized"), "Delete");
  EXPECT_EQ(LocalizedString("no_such_key_here"), "no_such_key_here");
  EXPECT_EQ(LocalizedString(""), "");
  // A table name that climbs out of the folder finds nothing, so the key comes back.
  EXPECT_EQ(platform::LocalizedStringFromTable("done_localized", "../InfoPlist"), "done_localized");
}

TEST(LocalizedString, ParsesEntriesEscapesAndCommentsAndSkipsMalformedLines) {
  std::vector<std::string> log;
  // Log lines are captured to count the malformed lines that were reported.
  platform::setLogSink([&](const std::string& l) { log.push_back(l); });
  const auto t = ParseStringsTable(
      "// header\n"
      "\"a\" = \"Alpha\";\n"
      "  \"b\"=\"say \\\"hi\\\"\\n\\\\\"; // trailing\r\n"
      "\"broken = \"x\";\n"
      "\"c\" = \"no semicolon\"\n"
      "\"d\" = unquoted;\n"
      "\"e\" = \"unterminated\n"
      "\"f\" = \"F\"; junk\n"
      "\"a\" = \"Again\";\n"
      "\"\" = \"empty key\";",
      "test.strings");
  // The sink is reset before the checks so nothing later writes into this test's local vector.
  platform::setLogSink({});
  // Only a, b and the empty key survive; the lines broken, c, d, e and f are each rejected.
  EXPECT_EQ(t.size(), 3u);
  // A later duplicate replaces the earlier value.
  EXPECT_EQ(t.at("a"), "Again");
  EXPECT_EQ(t.at("b"), "say \"hi\"\n\\");
  EXPECT_EQ(t.at(""), "empty key");
  ASSERT_EQ(log.size(), 5u);
  EXPECT_NE(log[0].find("test.strings:4"), std::string::npos) << log[0];
}

TEST(LocalizedString, AMissingTableGivesKeys) {
  skyhop_test::TempDir tmp;
  const char* old = getenv("SKYHOP_RESOURCES");
  const std::string saved = old ? old : "";
  // The empty temporary folder has no InfoPlist table, so keys come back as they are.
  setenv("SKYHOP_RESOURCES", tmp.str().c_str(), 1);
  EXPECT_EQ(LocalizedString("done_localized"), "done_localized");
  std::ofstream(tmp.path() / "Other.strings") << "\"k\" = \"v\";\n";
  // Any table placed in the folder can be looked up by its name without the .strings extension.
  EXPECT_EQ(platform::LocalizedStringFromTable("k", "Other"), "v");
  if (old)
    setenv("SKYHOP_RESOURCES", saved.c_str(), 1);
  else
    unsetenv("SKYHOP_RESOURCES");
}
