// The settings file as the application finds it at start-up. Any bytes read as a store, or as an
// empty one when damaged; the store then writes a file that reads back to the same values and is
// never itself taken for damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_temp_dir.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

fs::path g_dir;

std::set<std::string> Entries() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(g_dir)) names.insert(e.path().filename().string());
  return names;
}

// The keys the input names: the text before '=' of every line.
std::set<std::string> KeysIn(std::string_view text) {
  std::set<std::string> keys;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) keys.emplace(line.substr(0, eq));
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_dir = fuzz_support::MakeRunDir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input alone in the folder (a damaged file is kept beside the store).
  for (const auto& e : fs::directory_iterator(g_dir)) fs::remove_all(e.path());
  const fs::path file = g_dir / "UserDefaults.txt";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const std::set<std::string> keys = KeysIn(std::string_view(reinterpret_cast<const char*>(data), size));
  platform::UserDefaults store(file);
  if (!store.synchronize()) std::abort();
  const std::set<std::string> written = Entries();
  const platform::UserDefaults reread(file);
  if (Entries() != written) std::abort();  // its own file taken for damaged
  for (const std::string& k : keys) {
    if (reread.integerForKey(k) != store.integerForKey(k)) std::abort();
  }
  return 0;
}
