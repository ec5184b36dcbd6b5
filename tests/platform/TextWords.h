#pragma once
#include <sstream>
#include <string>
#include <vector>

namespace skyhop_test {

// The words of a text, one space between them.
inline std::string words(const std::string& s) {
  std::istringstream in(s);
  std::string w, out;
  while (in >> w) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Lines joined with one space between them.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

}  // namespace skyhop_test
