/*
 * Makes each TempDir a fresh uniquely named folder through mkdtemp and removes it with all its
 * contents on destruction; also reads a file's bytes and locates the test data folder.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace skyhop_test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "skyhop-test-XXXXXX").string();
  // mkdtemp replaces the six Xs in place, so tmpl holds the folder's real name afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::path testDataDir() {
  const char* d = std::getenv("SKYHOP_TEST_DATA");
  return d ? std::filesystem::path(d) : std::filesystem::path("tests/data");
}

}  // namespace skyhop_test
