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

namespace platform {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxKeyBytes = 256;
constexpr const char* kFileName = "UserDefaults.txt";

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

// Moves a damaged file aside under a name that no earlier copy holds: ".damaged", then
// ".damaged.2", ".damaged.3" and so on. An earlier copy is never replaced.
bool keepDamaged(const std::filesystem::path& file, std::filesystem::path& kept) {
  constexpr int kMaxCopies = 10000;
  for (int n = 1; n <= kMaxCopies; ++n) {
    kept = file;
    kept += ".damaged";
    if (n > 1) kept += "." + std::to_string(n);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EINVAL) {  // a file system without the flag: a hard link refuses a taken name too
      if (::link(file.c_str(), kept.c_str()) == 0) return ::unlink(file.c_str()) == 0;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Parses the whole text; false on the first malformed line (its number in `badLine`).
bool parse(std::string_view text, std::map<std::string, int64_t>& out, int& badLine) {
  int lineNo = 0;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      badLine = lineNo;
      return false;
    }
    const std::string key(line.substr(0, eq));
    const std::string_view value = line.substr(eq + 1);
    int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (!UserDefaults::isValidKey(key) || value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
      badLine = lineNo;
      return false;
    }
    out[key] = v;
  }
  return true;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  static UserDefaults store(Paths::preferences() / kFileName);
  return store;
}

void UserDefaults::reopenStandardForTests() {
  UserDefaults& s = standard();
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
    if (c == '=' || c == '\n' || c == '\r' || c == '\0') return false;
  return key.front() != '#';
}

void UserDefaults::load() {
  values_.clear();
  std::vector<uint8_t> bytes;
  std::string why;
  switch (readRegularFile(file_.string(), kMaxFileBytes, bytes, &why)) {
    case FileRead::Read:
      break;
    case FileRead::Missing:
      return;
    case FileRead::TooLarge:
      why = "larger than " + std::to_string(kMaxFileBytes) + " bytes";
      break;
    case FileRead::NotRegular:
    case FileRead::Failed:
      // Left as it is, not moved aside: there is nothing in it to keep.
      Log("UserDefaults: cannot read %s; reading it as empty", why.c_str());
      return;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::map<std::string, int64_t> parsed;
  int badLine = 0;
  if (why.empty() && !parse(text, parsed, badLine)) why = "malformed line " + std::to_string(badLine);
  if (why.empty()) {
    values_ = std::move(parsed);
    return;
  }
  // Keep the damaged file for inspection; the next write starts a new one.
  std::filesystem::path kept;
  if (keepDamaged(file_, kept))
    Log("UserDefaults: %s is damaged (%s); reading it as empty, kept as %s", file_.c_str(), why.c_str(),
        kept.c_str());
  else
    Log("UserDefaults: %s is damaged (%s); reading it as empty, could not keep it aside: %s", file_.c_str(),
        why.c_str(), std::strerror(errno));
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
