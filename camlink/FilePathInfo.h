#pragma once
#include <string>

namespace camlink {

// One listed directory entry: its name, the listed directory + "/" + name, and a flag that the
// listings leave false.
struct FilePathInfo {
  std::string name;
  std::string path;
  bool flag = false;
};

}  // namespace camlink
