/*
 * Installs the built program with cmake into a temporary prefix and checks the layout that
 * results: the executable under bin, resources under share/skyhop matching the source tree, a
 * desktop entry and an icon. The install helper forks a child that runs cmake with stdout
 * silenced, and the parent waits for its exit status. The test skips when the program has not been
 * built.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Paths.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `cmake --install <build> --prefix <prefix>`; its exit status.
int install(const fs::path& prefix) {
  const std::string cmake = SKYHOP_CMAKE, build = SKYHOP_BUILD_DIR, to = prefix.string();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // In the child, _exit keeps the parent's exit handlers from running; 126 (stdout not
    // redirected) and 127 (exec failed) are both nonzero, so the test's assert fails.
    if (!freopen("/dev/null", "w", stdout)) _exit(126);
    execl(cmake.c_str(), cmake.c_str(), "--install", build.c_str(), "--prefix", to.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal counts as -1, like a failed fork or wait.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// `cmake --install` lays the program out by the XDG conventions, and the installed program finds
// its resources under the prefix it was installed to.
TEST(Install, ProgramResourcesDesktopEntryAndIconGoUnderThePrefix) {
  if (!fs::exists(fs::path(SKYHOP_BUILD_DIR) / "app" / "skyhop")) GTEST_SKIP() << "skyhop is not built";
  skyhop_test::TempDir tmp;
  const fs::path prefix = tmp.path() / "prefix";
  ASSERT_EQ(install(prefix), 0);
  const fs::path program = prefix / "bin" / "skyhop";
  ASSERT_TRUE(fs::is_regular_file(program));
  EXPECT_EQ(access(program.c_str(), X_OK), 0);

  const fs::path data = prefix / "share" / "skyhop";
  // From prefix/bin/skyhop the lookup must land on prefix/share/skyhop.
  EXPECT_EQ(platform::Paths::resourcesBesideProgram(program), data);
  const fs::path source = fs::path(SKYHOP_SOURCE_DIR) / "resources";
  EXPECT_EQ(readText(data / "InfoPlist.strings"), readText(source / "InfoPlist.strings"));
  int images = 0;
  for (const auto& e : fs::directory_iterator(source / "images")) {
    // Each source entry except a .sh script must be installed, and scripts must not be; only
    // installed entries are counted, so an empty images directory fails the check below.
    const bool drawing = e.path().extension() != ".sh";
    EXPECT_EQ(fs::exists(data / "images" / e.path().filename()), drawing) << e.path().filename();
    images += drawing;
  }
  EXPECT_GT(images, 0);

  const std::string desktop = readText(prefix / "share" / "applications" / "skyhop.desktop");
  // Each key is matched with the newlines around it, so it must be a whole line rather than part
  // of a longer one.
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=skyhop\n", "\nExec=skyhop\n", "\nIcon=skyhop\n"})
    EXPECT_NE(desktop.find(line), std::string::npos) << line;
  // The icon that the entry names, when the drawing exists.
  const fs::path icon = prefix / "share" / "icons" / "hicolor" / "scalable" / "apps" / "skyhop.svg";
  // The icon must be installed exactly when the source has icon.svg.
  EXPECT_EQ(fs::exists(icon), fs::exists(source / "images" / "icon.svg"));
}
