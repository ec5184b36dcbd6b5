#pragma once
#include <filesystem>
#include <string>

namespace skyhop_test {

// A fresh folder under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readText(const std::filesystem::path& file);

// Folder of committed test data (tests/data), and of generated media (build folder).
std::filesystem::path testDataDir();

}  // namespace skyhop_test
