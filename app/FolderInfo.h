#pragma once
#include <string>
#include <vector>

#include "camlink/FilePathInfo.h"

namespace skyhop {

// One sub-folder of a gallery's root: one table section. The files are the folder's matching
// files in ascending name order; the flag is copied from the folder's listing record.
struct FolderInfo {
  std::string name;
  std::string path;
  bool flag = false;
  std::vector<camlink::FilePathInfo> files;
};

}  // namespace skyhop
