#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>  // renameat2
#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/FileBytes.h"
#include "platform/Log.h"
#include "platform/NoReplaceRename.h"
#include "platform/Paths.h"
#include "platform/ShownText.h"

namespace platform {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxKeyBytes = 256;
constexpr size_t kMaxKeys = 2048;  // far more than the program uses; 2048 store lines stay below kMaxFileBytes
// A store line: the longest key, '=', a 64-bit number with its sign, and a CR a hand edit may add.
constexpr size_t kMaxLineBytes = kMaxKeyBytes + 1 + 20 + 1;
constexpr size_t kShownLineBytes = 48;
constexpr int kMaxDamagedCopies = 100;
constexpr const char* kFileName = "UserDefaults.txt";

std::atomic<bool> g_standardOpen{false};  // standard() has made its store

std::mutex g_writeFaultMutex;
std::function<int(const std::filesystem::path&)> g_writeFault;

// The errno the test hook asks the write of `file` to fail with, or 0.
int writeFault(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(g_writeFaultMutex);
  return g_writeFault ? g_writeFault(file) : 0;
}

// Logs "UserDefaults: <reason>" and hands the reason to *error; false.
bool fail(std::string* error, const std::string& reason) {
  Log("UserDefaults: %s", reason.c_str());
  if (error) *error = reason;
  return false;
}

std::filesystem::path damagedName(const std::filesystem::path& file, int n) {
  std::filesystem::path kept = file;
  kept += ".damaged";
  if (n > 1) kept += "." + std::to_string(n);
  return kept;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Gives a damaged file a second name that no earlier copy holds: ".damaged", then ".damaged.2",
// ".damaged.3" and so on; an earlier copy is never replaced. The file keeps its own name for the
// new store to replace, so a kill between the two steps loses neither; a name that holds this
// very file already (such a kill) is taken as it is. Where hard links cannot be made the file is
// moved (*moved). False with errno set.
bool keepDamaged(const std::filesystem::path& file, std::filesystem::path& kept, bool* moved) {
  *moved = false;
  struct stat self {};
  if (::lstat(file.c_str(), &self) != 0) return false;
  for (int n = 1; n <= kMaxDamagedCopies; ++n) {
    kept = damagedName(file, n);
    struct stat st {};
    if (::lstat(kept.c_str(), &st) == 0) {
      if (sameFile(st, self)) return true;
      continue;
    }
    if (::link(file.c_str(), kept.c_str()) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return false;
    // No hard links here: the file moves, to a name that no copy holds.
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      *moved = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

struct Parsed {
  std::map<std::string, int64_t> values;
  std::vector<UserDefaults::DroppedLine> dropped;
  int droppedLines = 0;
};

// Why the line (without its line end) holds no value the store would read, or null. A key given
// before is no fault: the last line of a key holds.
const char* lineFault(std::string_view line, const std::map<std::string, int64_t>& values, std::string& key,
                      int64_t& value) {
  if (line.size() > kMaxLineBytes) return "longer than a setting's line";
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return "no '='";
  key.assign(line.substr(0, eq));
  if (!UserDefaults::isValidKey(key)) return "not a valid key";
  const std::string_view text = line.substr(eq + 1);
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return "a number out of range";
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return "not a whole number";
  if (values.size() >= kMaxKeys && values.count(key) == 0) return "more keys than a store holds";
  return nullptr;
}

// Reads every line that holds a setting; the others are dropped and listed. A last line without
// its line end is read as the others are: the store's own writes are whole files renamed into
// place, so only a hand edit leaves one.
Parsed parse(std::string_view text) {
  Parsed out;
  int lineNo = 0;
  std::string key;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    int64_t value = 0;
    if (const char* why = lineFault(line, out.values, key, value)) {
      if (out.dropped.size() < UserDefaults::kMaxDroppedReported)
        out.dropped.push_back({lineNo, shownText(line, kShownLineBytes), why});
      ++out.droppedLines;
      continue;
    }
    out.values[key] = value;
  }
  return out;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults store(Paths::preferences() / kFileName);
  g_standardOpen.store(true);
  return store;
}

void UserDefaults::reopenStandardForTests() {
  // Opened now for the first time: read once, so that what the read found stays to be told.
  const bool wasOpen = g_standardOpen.load();
  UserDefaults& s = standard();
  if (!wasOpen) return;
  std::lock_guard<std::mutex> lock(s.m_);
  s.file_ = Paths::preferences() / kFileName;
  s.load();
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {
  std::lock_guard<std::mutex> lock(m_);
  load();
}

bool UserDefaults::isValidKey(const std::string& key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  for (const char c : key)
    if (c == '=' || (c >= 0 && c < 0x20) || c == 0x7F) return false;
  return key.front() != '#';
}

void UserDefaults::load() {
  values_.clear();
  damage_ = Damage();
  damagedInPlace_ = false;
  std::vector<uint8_t> bytes;
  std::string why;
  switch (readRegularFile(file_.string(), kMaxFileBytes, bytes, &why)) {
    case FileRead::Read: {
      Parsed parsed = parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      values_ = std::move(parsed.values);
      if (parsed.droppedLines == 0) return;
      damage_.kind = Damage::Kind::Lines;
      damage_.dropped = std::move(parsed.dropped);
      damage_.droppedLines = parsed.droppedLines;
      why = std::to_string(parsed.droppedLines) + (parsed.droppedLines == 1 ? " line" : " lines") + " dropped, first line " +
            std::to_string(damage_.dropped.front().line) + ": " + damage_.dropped.front().why;
      break;
    }
    case FileRead::Missing:
      return;
    case FileRead::TooLarge:
      damage_.kind = Damage::Kind::Whole;
      why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
      break;
    case FileRead::Failed: {
      // A regular file that cannot be read (its mode, a disk error) may still hold the settings.
      struct stat st {};
      if (::stat(file_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        damage_.kind = Damage::Kind::Whole;
        break;
      }
      [[fallthrough]];
    }
    case FileRead::NotRegular:
      // Left as it is, not moved aside: there is nothing in it to keep.
      damage_.kind = Damage::Kind::NotRegular;
      damage_.why = why;
      Log("UserDefaults: cannot read %s; reading it as empty", why.c_str());
      return;
  }
  if (damage_.kind == Damage::Kind::Whole) damage_.why = why;
  const char* reading = damage_.kind == Damage::Kind::Lines ? "reading the other lines" : "reading it as empty";
  // Kept under a name of its own, then replaced by what was read.
  damagedInPlace_ = true;
  std::string error;
  const Written written = writeLocked(&error);
  if (written == Written::NotWritten && damage_.notKept.empty()) damage_.notRewritten = error;
  if (damagedInPlace_)
    Log("UserDefaults: %s is damaged (%s); %s, left in place", file_.c_str(), why.c_str(), reading);
  else
    Log("UserDefaults: %s is damaged (%s); %s, kept as %s", file_.c_str(), why.c_str(), reading,
        damage_.keptAs.c_str());
}

bool UserDefaults::keepDamagedLocked(bool* moved, std::string* error) {
  *moved = false;
  if (!damagedInPlace_) return true;
  std::filesystem::path kept;
  if (!keepDamaged(file_, kept, moved)) {
    if (errno == ENOENT) {  // removed since: nothing left to keep
      damagedInPlace_ = false;
      return true;
    }
    damage_.notKept = std::strerror(errno);
    return fail(error, "cannot keep the damaged " + file_.string() + " aside: " + damage_.notKept +
                           "; it is not replaced until it can be");
  }
  // The kept name on disk before the store's rename takes the file's name; until it is known to
  // be, the file is not kept aside (one moved goes back to its name).
  if (!syncFolder(file_.parent_path())) {
    damage_.notKept = folder_not_synced(errno);
    if (*moved && ::renameat2(AT_FDCWD, kept.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) == 0) *moved = false;
    return fail(error, "cannot keep the damaged " + file_.string() + " aside: " + damage_.notKept +
                           "; it is not replaced until it can be");
  }
  damagedInPlace_ = false;
  damage_.keptAs = kept;
  damage_.notKept.clear();
  return true;
}

UserDefaults::Damage UserDefaults::damage() const {
  std::lock_guard<std::mutex> lock(m_);
  return damage_;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_);
  const auto it = values_.find(key);
  return it == values_.end() ? 0 : it->second;
}

bool UserDefaults::setInteger(int64_t value, const std::string& key, std::string* error) {
  return setIntegers({{key, value}}, error);
}

bool UserDefaults::setIntegers(const std::vector<std::pair<std::string, int64_t>>& values, std::string* error) {
  for (const auto& [key, value] : values)
    if (!isValidKey(key)) return fail(error, "refusing invalid key \"" + key.substr(0, 64) + "\"");
  std::lock_guard<std::mutex> lock(m_);
  std::map<std::string, int64_t> before = values_;
  for (const auto& [key, value] : values) values_[key] = value;
  if (values_.size() > kMaxKeys) {
    values_.swap(before);
    return fail(error, "refusing more than " + std::to_string(kMaxKeys) + " keys");
  }
  const Written written = writeLocked(error);
  if (written == Written::NotWritten) values_.swap(before);  // as the file still is
  return written == Written::Synced;
}

bool UserDefaults::synchronize(std::string* error) {
  std::lock_guard<std::mutex> lock(m_);
  return writeLocked(error) == Written::Synced;
}

std::filesystem::path UserDefaults::file() const {
  std::lock_guard<std::mutex> lock(m_);
  return file_;
}

UserDefaults::Written UserDefaults::writeLocked(std::string* error) {
  bool moved = false;
  if (!keepDamagedLocked(&moved, error)) return Written::NotWritten;
  const Written written = replaceFileLocked(error);
  // A damaged file moved aside for this write goes back: its name is to hold a store.
  if (written == Written::NotWritten && moved &&
      ::renameat2(AT_FDCWD, damage_.keptAs.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) == 0) {
    damagedInPlace_ = true;
    damage_.keptAs.clear();
  }
  return written;
}

UserDefaults::Written UserDefaults::replaceFileLocked(std::string* error) {
  std::string text = "# user defaults\n";
  for (const auto& [k, v] : values_) text += k + "=" + std::to_string(v) + "\n";

  static std::atomic<unsigned> serial{0};
  std::filesystem::path tmp = file_;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    fail(error, "cannot write " + tmp.string() + ": " + std::strerror(errno));
    return Written::NotWritten;
  }
  int err = writeFault(file_);
  if (err == 0 && !writeAll(fd, text.data(), text.size())) err = errno;
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    fail(error, "cannot write " + tmp.string() + ": " + std::strerror(err));
    return Written::NotWritten;
  }
  if (::rename(tmp.c_str(), file_.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    fail(error, "cannot replace " + file_.string() + ": " + std::strerror(err));
    return Written::NotWritten;
  }
  // The rename itself made durable.
  if (!syncFolder(file_.parent_path())) {
    const std::string why = folder_not_synced(errno);
    Log("UserDefaults: %s replaced, but %s", file_.c_str(), why.c_str());
    if (error) *error = why;
    return Written::NotSynced;
  }
  return Written::Synced;
}

void UserDefaults::setWriteFaultForTests(std::function<int(const std::filesystem::path& file)> fault) {
  std::lock_guard<std::mutex> lock(g_writeFaultMutex);
  g_writeFault = std::move(fault);
}

}  // namespace platform
