#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace platform {

// A store of integer settings by key, kept in one text file. A missing key reads 0. Every write
// is stored and synchronised at once: the whole store goes to a temporary file that is flushed
// and renamed over the old one, so the file is always either the old or the new store. A file
// that cannot be parsed reads as empty; the error is logged and the file is kept beside the new
// one as "<name>.damaged". Safe from any thread.
//
// File format: lines "key=value" with a decimal value; blank lines and lines starting with '#'
// are ignored. Keys are 1 to 256 bytes without '=', '\n', '\r' or NUL.
class UserDefaults {
 public:
  // The application's store: "UserDefaults.txt" in Paths::preferences(), opened on first use.
  static UserDefaults& standard();
  // Test only: the standard store opens again at the current Paths::preferences().
  static void reopenStandardForTests();

  explicit UserDefaults(std::filesystem::path file);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  int64_t integerForKey(const std::string& key) const;
  // Stores the value and synchronises. False (logged) when the key is invalid or the file could
  // not be written; a valid value is kept in memory in the latter case.
  bool setInteger(int64_t value, const std::string& key);
  // Writes the store to its file; false (logged) on failure.
  bool synchronize();

  std::filesystem::path file() const;

  static bool isValidKey(const std::string& key);

 private:
  void load();
  bool writeLocked();

  mutable std::mutex m_;
  std::filesystem::path file_;
  std::map<std::string, int64_t> values_;
};

}  // namespace platform
