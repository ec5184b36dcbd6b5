// The strings table "InfoPlist" as read from the resources: any text parses without a crash or a
// read past it, and every entry it yields, written back as a table line, parses to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "platform/LocalizedString.h"

namespace {

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\')
      out += {'\\', c};
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input, so that any read beyond it is caught.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::map<std::string, std::string> table = platform::ParseStringsTable(text, "InfoPlist.strings");
  std::string again;
  for (const auto& [key, value] : table) again += Quoted(key) + " = " + Quoted(value) + ";\n";
  if (platform::ParseStringsTable(again, "again") != table) std::abort();
  return 0;
}
