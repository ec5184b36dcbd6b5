/*
 * Checks how Paths resolves the program's folders. An explicit setHome wins, and Documents,
 * Preferences and Album are created beneath it. Without one, an absolute XDG_DATA_HOME gives
 * <it>/skyhop; otherwise the home is HOME/.local/share/skyhop. Resources come from
 * SKYHOP_RESOURCES, or else from a built-in folder named resources. resourcesBesideProgram looks
 * for share/skyhop under the parent of the program's folder.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
namespace Paths = platform::Paths;

using skyhop_test::ScopedEnv;

TEST(Paths, HomeFromSetHomeHoldsTheCreatedFolders) {
  skyhop_test::TempDir tmp;
  Paths::setHome(tmp.path() / "h");
  EXPECT_EQ(Paths::home(), tmp.path() / "h");
  EXPECT_EQ(Paths::documents(), tmp.path() / "h" / "Documents");
  EXPECT_EQ(Paths::preferences(), tmp.path() / "h" / "Preferences");
  EXPECT_EQ(Paths::album(), tmp.path() / "h" / "Album");
  for (const char* d : {"Documents", "Preferences", "Album"}) EXPECT_TRUE(fs::is_directory(tmp.path() / "h" / d)) << d;
  // Joining a sub-path always inserts a separator.
  EXPECT_EQ((Paths::documents() / "Video/Download/").string(), (tmp.path() / "h").string() + "/Documents/Video/Download/");
  // Clears the override so that later tests resolve the home from the environment.
  Paths::setHome({});
}

TEST(Paths, HomeFallsBackToXdgDataHomeThenToTheUsersShareFolder) {
  skyhop_test::TempDir tmp;
  // No override, so the home has to come from XDG_DATA_HOME or HOME.
  Paths::setHome({});
  ScopedEnv home("HOME", tmp.str().c_str());
  {
    ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() / "xdg").c_str());
    EXPECT_EQ(Paths::home(), tmp.path() / "xdg" / "skyhop");
  }
  {
    // A relative XDG_DATA_HOME is not used, so the home falls back to HOME/.local/share/skyhop.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(Paths::home(), tmp.path() / ".local" / "share" / "skyhop");
  }
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(Paths::documents(), tmp.path() / ".local" / "share" / "skyhop" / "Documents");
  EXPECT_TRUE(fs::is_directory(Paths::documents()));
}

TEST(Paths, ResourcesFromTheEnvironmentElseTheBuiltInFolder) {
  {
    ScopedEnv r("SKYHOP_RESOURCES", "/some/where");
    EXPECT_EQ(Paths::resources(), fs::path("/some/where"));
  }
  ScopedEnv r("SKYHOP_RESOURCES", nullptr);
  EXPECT_FALSE(Paths::resources().empty());
  EXPECT_EQ(Paths::resources().filename(), "resources");
}

// An installed program finds its resources under its own prefix, by the install layout.
TEST(Paths, InstalledProgramFindsItsResourcesUnderItsPrefix) {
  skyhop_test::TempDir tmp;
  const fs::path prefix = tmp.path() / "usr";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "skyhop");
  // share/skyhop counts as a resources folder only once it holds InfoPlist.strings.
  EXPECT_EQ(Paths::resourcesBesideProgram(prefix / "bin" / "skyhop"), fs::path())
      << "a folder without the strings table is no resources folder";
  { std::ofstream(prefix / "share" / "skyhop" / "InfoPlist.strings") << "\"k\" = \"v\";\n"; }
  EXPECT_EQ(Paths::resourcesBesideProgram(prefix / "bin" / "skyhop"), prefix / "share" / "skyhop");
  // prefix/lib/skyhop resolves the same way as prefix/bin/skyhop: the parent of its folder is
  // prefix, so the result is prefix/share/skyhop.
  EXPECT_EQ(Paths::resourcesBesideProgram(prefix / "lib" / "skyhop"), prefix / "share" / "skyhop");
  // Here the parent of the program's folder holds no share/skyhop, so the result is an empty path.
  EXPECT_EQ(Paths::resourcesBesideProgram(tmp.path() / "skyhop"), fs::path());
  EXPECT_EQ(Paths::resourcesBesideProgram({}), fs::path());
}
