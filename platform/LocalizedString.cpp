/*
 * Looks up translated text in `.strings` resource tables. LocalizedStringFromTable builds the file
 * path from the table name and, under one process-wide mutex, loads each file at most once through
 * loadTable, which reads a bounded amount and hands the text to ParseStringsTable. The parser
 * splits the text into lines and gives each non-blank, non-comment line to parseLine, which walks
 * it with skipSpace and takeQuoted. A file that cannot be opened or is too large is cached as an
 * empty table, so later lookups in it return the key without reading or logging again.
 */
#include "platform/LocalizedString.h"

#include <fstream>
#include <mutex>

#include "platform/Log.h"
#include "platform/Paths.h"

namespace platform {
namespace {

// A table larger than this is refused whole rather than cut, so a lookup never sees part of a
// file.
constexpr size_t kMaxTableBytes = 1 << 20;
// Only the first ten malformed lines of one table are logged; any further ones are still skipped,
// but silently.
constexpr int kMaxLoggedErrors = 10;

void skipSpace(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// A quoted string at the front of `s`; consumes it. False when there is none or it is unclosed.
bool takeQuoted(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty() || s.front() != '"') return false;
  s.remove_prefix(1);
  while (!s.empty()) {
    const char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (s.empty()) return false;
    const char e = s.front();
    s.remove_prefix(1);
    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
  }
  return false;
}

// A line is accepted only as a whole: a quoted key, '=', a quoted value and ';', with optional
// spaces between, then only spaces or a trailing // comment; `"a" = "b"; x` is rejected.
bool parseLine(std::string_view line, std::string& key, std::string& value) {
  skipSpace(line);
  if (!takeQuoted(line, key)) return false;
  skipSpace(line);
  if (line.empty() || line.front() != '=') return false;
  line.remove_prefix(1);
  skipSpace(line);
  if (!takeQuoted(line, value)) return false;
  skipSpace(line);
  if (line.empty() || line.front() != ';') return false;
  line.remove_prefix(1);
  skipSpace(line);
  return line.empty() || line.substr(0, 2) == "//";
}

struct Cache {
  std::mutex m;
  std::map<std::string, std::map<std::string, std::string>> tables;  // by file path
};

Cache& cache() {
  static Cache c;
  return c;
}

std::map<std::string, std::string> loadTable(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Log("LocalizedString: cannot open %s", file.c_str());
    return {};
  }
  // Reading one byte past the limit tells an oversized file apart from one exactly at the limit,
  // since gcount then exceeds kMaxTableBytes.
  std::string text(kMaxTableBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxTableBytes) {
    Log("LocalizedString: %s is larger than %zu bytes; not used", file.c_str(), kMaxTableBytes);
    return {};
  }
  return ParseStringsTable(text, file.filename().string());
}

}  // namespace

std::map<std::string, std::string> ParseStringsTable(std::string_view text, const std::string& name) {
  std::map<std::string, std::string> table;
  int lineNo = 0, errors = 0;
  std::string key, value;
  while (!text.empty()) {
    ++lineNo;
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Dropping the CR of a CRLF ending lets files with either line ending parse the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest = line;
    skipSpace(rest);
    if (rest.empty() || rest.substr(0, 2) == "//") continue;
    if (parseLine(line, key, value)) {
      table[key] = value;
    } else if (++errors <= kMaxLoggedErrors) {
      Log("LocalizedString: %s:%d: malformed line skipped", name.c_str(), lineNo);
    }
  }
  return table;
}

std::string LocalizedStringFromTable(const std::string& key, const std::string& table) {
  // An empty name, or one holding '/' or a NUL byte, returns the key without any file access, so a
  // table name cannot reach into another directory through '/'.
  if (table.empty() || table.find('/') != std::string::npos || table.find('\0') != std::string::npos) return key;
  const std::string file = (Paths::resources() / (table + ".strings")).string();
  Cache& c = cache();
  std::lock_guard<std::mutex> lock(c.m);
  auto it = c.tables.find(file);
  // The first lookup of a file loads it while the lock is held, so concurrent first lookups read
  // and parse it only once.
  if (it == c.tables.end()) it = c.tables.emplace(file, loadTable(file)).first;
  const auto entry = it->second.find(key);
  return entry == it->second.end() ? key : entry->second;
}

std::string LocalizedString(const std::string& key) { return LocalizedStringFromTable(key, "InfoPlist"); }

}  // namespace platform
