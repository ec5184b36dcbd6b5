#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// A store of integer settings by key, kept in one text file. A missing key reads 0. Every write
// is stored and synchronised at once: the whole store goes to a temporary file that is flushed
// and renamed over the old one, so the file is always either the old or the new store. A file
// that cannot be parsed reads as empty; the error is logged and the file is kept beside the new
// one as "<name>.damaged"; one that is no regular file (a FIFO, a device, a folder) is never
// opened for more than a look, reads as empty, is logged and left in place. A write that fails
// leaves the store as its file is: what it holds is what the next start reads. Safe from any
// thread.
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
  // Stores the value and synchronises. False (logged, the reason in *error) when the key is
  // invalid or the file could not be written; the store then keeps the value it had. False too
  // when the file was replaced but its folder could not be synced after: the file and the store
  // then hold the new value, which a power cut may still undo, and the reason is one that
  // is_folder_not_synced (NoReplaceRename.h) tells.
  bool setInteger(int64_t value, const std::string& key, std::string* error = nullptr);
  // Stores all the values in one write, synchronised at once: the file holds all of them or, on
  // a failure, none. False (logged, the reason in *error) when a key is invalid (nothing is
  // stored) or the file could not be written; the store then keeps the values it had. A folder
  // that cannot be synced is as for setInteger: all of them are held, and false.
  bool setIntegers(const std::vector<std::pair<std::string, int64_t>>& values, std::string* error = nullptr);
  // Writes the store to its file; false (logged, the reason in *error) on failure, or when its
  // folder could not be synced after.
  bool synchronize(std::string* error = nullptr);

  std::filesystem::path file() const;

  static bool isValidKey(const std::string& key);

  // Test hook: while set, each write of any store asks `fault` (with the store's file) first; a
  // non-zero answer is the errno the write of the temporary file then fails with, as on a full
  // disk (the temporary is removed, the file keeps the old store). An empty function removes the
  // hook. Any thread.
  static void setWriteFaultForTests(std::function<int(const std::filesystem::path& file)> fault);

 private:
  enum class Written { Synced, NotSynced, NotWritten };
  void load();
  // Writes the store to its file, then syncs the folder. NotWritten leaves the file as it was.
  Written writeLocked(std::string* error);

  mutable std::mutex m_;
  std::filesystem::path file_;
  std::map<std::string, int64_t> values_;
};

}  // namespace platform
