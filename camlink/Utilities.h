#pragma once
#include <optional>
#include <string>

namespace camlink {

// Path and text conversions of the camera link SDK.
class Utilities {
 public:
  // The resources folder with `component` appended.
  static std::string bundlePath(const std::string& component);
  // The Documents folder with `component` appended (a "/" between them); nothing is created.
  static std::string documentsPath(const std::string& component);
  // The bytes decoded as GB 18030, as UTF-8; none when they are not valid GB 18030.
  static std::optional<std::string> strToNsstr(const std::string& bytes);
};

}  // namespace camlink
