/*
 * Resolves the application's folders. home() takes the setHome override, else an absolute
 * XDG_DATA_HOME plus "skyhop", else the user's home plus .local/share/skyhop. Every folder getter
 * passes its path through ensured, which creates the folder and only logs a failure. Resources are
 * looked up separately and never created.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/Log.h"

#ifndef SKYHOP_DEFAULT_RESOURCES
#define SKYHOP_DEFAULT_RESOURCES "resources"
#endif
// From the installed program's folder to its resources.
#ifndef SKYHOP_INSTALLED_RESOURCES
#define SKYHOP_INSTALLED_RESOURCES "../share/skyhop"
#endif

namespace platform::Paths {
namespace {

std::mutex& homeMutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path& homeOverride() {
  static std::filesystem::path p;
  return p;
}

std::filesystem::path userHome() {
  // HOME comes first, then the password entry, and /tmp when both are missing or empty.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

std::filesystem::path ensured(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The failure is only logged, and the path is returned regardless.
  if (ec) Log("Paths: cannot create %s: %s", dir.c_str(), ec.message().c_str());
  return dir;
}

}  // namespace

void setHome(std::filesystem::path dir) {
  std::lock_guard<std::mutex> lock(homeMutex());
  homeOverride() = std::move(dir);
}

std::filesystem::path home() {
  {
    std::lock_guard<std::mutex> lock(homeMutex());
    // The override is read and its folder created while the lock is held.
    if (!homeOverride().empty()) return ensured(homeOverride());
  }
  // Relative values of XDG_DATA_HOME are invalid by the XDG rules and ignored.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return ensured(std::filesystem::path(x) / "skyhop");
  return ensured(userHome() / ".local" / "share" / "skyhop");
}

std::filesystem::path documents() { return ensured(home() / "Documents"); }

std::filesystem::path preferences() { return ensured(home() / "Preferences"); }

std::filesystem::path album() { return ensured(home() / "Album"); }

std::filesystem::path resourcesBesideProgram(const std::filesystem::path& program) {
  if (program.empty()) return {};
  // Example: /usr/bin/skyhop gives /usr/share/skyhop once ".." is normalized away.
  const std::filesystem::path dir = (program.parent_path() / SKYHOP_INSTALLED_RESOURCES).lexically_normal();
  std::error_code ec;
  // Requiring InfoPlist.strings keeps a folder that merely exists from being taken as the
  // resources.
  if (!std::filesystem::is_regular_file(dir / "InfoPlist.strings", ec)) return {};
  return dir;
}

std::filesystem::path resources() {
  if (const char* r = std::getenv("SKYHOP_RESOURCES"); r && *r) return r;
  // The executable lookup runs once per process, while the environment variable is read on every
  // call; a failed read_symlink yields an empty path, so this stays empty.
  static const std::filesystem::path installed = [] {
    std::error_code ec;
    return resourcesBesideProgram(std::filesystem::read_symlink("/proc/self/exe", ec));
  }();
  if (!installed.empty()) return installed;
  return SKYHOP_DEFAULT_RESOURCES;
}

}  // namespace platform::Paths
