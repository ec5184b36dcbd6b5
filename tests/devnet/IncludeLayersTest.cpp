// The device SDK's includes run one way: entry points, then the manager, then the family tables,
// then the operations with the wire and the streams below them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Higher numbers stand above lower ones; every other module of the folder is 0.
int Layer(const std::string& module) {
  static const std::map<std::string, int> layers = {
      {"DevNetSdk", 3}, {"DeviceManager", 2}, {"FamilyOps", 1}, {"FamilyConstructors", 1}};
  const auto it = layers.find(module);
  return it == layers.end() ? 0 : it->second;
}

fs::path SdkFolder() {
  const char* data = std::getenv("SKYHOP_TEST_DATA");  // <source>/tests/data
  return data != nullptr ? fs::path(data).parent_path().parent_path() / "DEV_Net_SDK" : fs::path();
}

}  // namespace

TEST(IncludeLayers, NoModuleIncludesAHeaderAboveIt) {
  const fs::path folder = SdkFolder();
  ASSERT_TRUE(fs::is_directory(folder)) << folder;
  const std::regex include(R"(^\s*#\s*include\s+"DEV_Net_SDK/([A-Za-z0-9_]+)\.h")");
  int files = 0;
  std::vector<std::string> upward;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const fs::path& p = entry.path();
    if (p.extension() != ".h" && p.extension() != ".cpp") continue;
    ++files;
    const std::string module = p.stem().string();
    std::ifstream in(p);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_search(line, m, include) && m[1] != module && Layer(m[1]) > Layer(module))
        upward.push_back(p.filename().string() + " includes " + m[1].str() + ".h");
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_TRUE(upward.empty()) << testing::PrintToString(upward);
}
