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
// and renamed over the old one, so the file is always either the old or the new store. A write
// that fails leaves the store as its file is: what it holds is what the next start reads. Safe
// from any thread.
//
// File format: lines "key=value" with a decimal value; blank lines and lines starting with '#'
// are ignored, a key given again takes the value of its last line, and the last line may lack its
// line end. Keys are 1 to 256 bytes without '=', control characters or a leading '#'; every line
// the store writes ends in a line feed. At most 2048 keys.
//
// A damaged file (damage() says what was found): the lines that parse are read and the others
// dropped, a line that holds nothing the store wrote (no '=', a bad key or number, a key past the
// 2048th, one longer than a store line can be); a file larger than 1 MiB or one that cannot be
// read is read as empty. The damaged file keeps a name of its own, "<name>.damaged" (".damaged.2"
// up to ".damaged.100" when taken), synced with its folder, before a new file with what was read
// replaces it, so nothing it held is lost at any step; while it cannot be given that name the
// store writes nothing over it. One that is no regular file (a FIFO, a device, a folder) is never
// opened for more than a look, reads as empty and is left in place.
class UserDefaults {
 public:
  // The application's store: "UserDefaults.txt" in Paths::preferences(), opened on first use.
  static UserDefaults& standard();
  // Test only: the standard store opens again at the current Paths::preferences() (opened for the
  // first time by this call, it reads its file once).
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

  // A line of the file that its read dropped.
  struct DroppedLine {
    int line = 0;      // from 1
    std::string text;  // its first bytes as shownText (ShownText.h) shows them, "..." when cut
    std::string why;   // "no '='", "not a whole number", "not a valid key", ...
  };
  // What the read of the file found wrong.
  struct Damage {
    enum class Kind {
      None,        // read whole, or no file
      Lines,       // some lines dropped, the others read
      Whole,       // nothing read: too large, or a regular file that cannot be read
      NotRegular,  // nothing read: no regular file, left in place
    };
    Kind kind = Kind::None;
    std::string why;                   // Whole and NotRegular: why it was not read
    std::vector<DroppedLine> dropped;  // Lines: the first kMaxDroppedReported lines dropped
    int droppedLines = 0;              // Lines: how many were dropped in all
    std::filesystem::path keptAs;      // where the damaged file is kept; empty when it is not
    std::string notKept;               // why it could not be kept aside (then left as it is)
    std::string notRewritten;          // why what was read could not be written to a new file
  };
  static constexpr size_t kMaxDroppedReported = 16;
  // What the last read of the file (at the store's opening) found.
  Damage damage() const;

  // Test hook: while set, each write of any store asks `fault` (with the store's file) first; a
  // non-zero answer is the errno the write of the temporary file then fails with, as on a full
  // disk (the temporary is removed, the file keeps the old store). An empty function removes the
  // hook. Any thread.
  static void setWriteFaultForTests(std::function<int(const std::filesystem::path& file)> fault);

 private:
  enum class Written { Synced, NotSynced, NotWritten };
  void load();
  // Gives a damaged file in place its kept name (*moved: by a move, not a second name); false,
  // logged with the reason in *error, when it cannot have one.
  bool keepDamagedLocked(bool* moved, std::string* error);
  // Keeps a damaged file aside, then writes the store over its name. NotWritten leaves the file
  // as it was, also when a damaged file there cannot be kept aside.
  Written writeLocked(std::string* error);
  // Writes the store to its file, then syncs the folder. NotWritten leaves the file as it was.
  Written replaceFileLocked(std::string* error);

  mutable std::mutex m_;
  std::filesystem::path file_;
  std::map<std::string, int64_t> values_;
  Damage damage_;
  bool damagedInPlace_ = false;  // the file is a damaged one not yet kept under another name
};

}  // namespace platform
