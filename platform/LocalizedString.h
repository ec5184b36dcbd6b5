#pragma once
#include <map>
#include <string>
#include <string_view>

namespace platform {

// The text for `key` in the strings table "InfoPlist" (resources/InfoPlist.strings), or the key
// itself when the table lacks it. Tables are read once per file and kept. Safe from any thread.
std::string LocalizedString(const std::string& key);

// The same from the table resources/<table>.strings.
std::string LocalizedStringFromTable(const std::string& key, const std::string& table);

// Parses a strings table: lines `"key" = "value";`, blank lines and `//` comment lines; inside
// quotes \" \\ \n and \t are escapes. A malformed line is logged (with `name` and its number) and
// skipped; the rest of the table stays usable. A key given twice keeps its last value.
std::map<std::string, std::string> ParseStringsTable(std::string_view text, const std::string& name);

}  // namespace platform
