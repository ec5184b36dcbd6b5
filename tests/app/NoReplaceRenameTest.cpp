/*
 * Tests rename_to_free_name, which moves a file onto the wanted path or, when that name is taken,
 * onto a free name with a two-digit suffix. Each check builds its files in a fresh temporary
 * folder, renames an incoming file and reads every file back. Taken files must keep their old
 * text, and the incoming file must be gone after a rename that happened. When no free name
 * remains, the call fails with EEXIST, leaves `placed` as it was and keeps the incoming file.
 */
#include "app/NoReplaceRename.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"

namespace skyhop {
namespace {

namespace fs = std::filesystem;

using skyhop_test::readText;

void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each case: the names taken beforehand, the name wanted and the one the file gets.
TEST(NoReplaceRenameTest, TakesTheNextFreeNameAndLeavesTakenOnesAsTheyWere) {
  struct Case {
    std::vector<std::string> taken;
    std::string wanted, placed;
  };
  // With a.mp4 and a_02.mp4 taken, the file gets a_01.mp4, so the lowest free suffix wins. The
  // suffix goes before the last extension of the file name only: the dot in the folder "d.x" and
  // the leading dot of ".cfg" are not taken as extensions.
  const Case cases[] = {
      {{}, "a.mp4", "a.mp4"},
      {{"a.mp4"}, "a.mp4", "a_01.mp4"},
      {{"a.mp4", "a_01.mp4"}, "a.mp4", "a_02.mp4"},
      {{"a.mp4", "a_02.mp4"}, "a.mp4", "a_01.mp4"},
      {{"a.b.avi"}, "a.b.avi", "a.b_01.avi"},
      {{"clip"}, "clip", "clip_01"},
      {{"d.x/clip"}, "d.x/clip", "d.x/clip_01"},
      {{".cfg"}, ".cfg", ".cfg_01"},
  };
  for (const Case& c : cases) {
    // A fresh folder per case keeps one case's files out of the next.
    skyhop_test::TempDir dir;
    for (const std::string& t : c.taken) WriteText(dir.path() / t, "old " + t);
    const fs::path from = dir.path() / "incoming.tmp";
    WriteText(from, "new");
    std::string placed;
    ASSERT_TRUE(rename_to_free_name(from.string(), (dir.path() / c.wanted).string(), &placed)) << c.wanted;
    EXPECT_EQ(placed, (dir.path() / c.placed).string());
    EXPECT_EQ(readText(placed), "new");
    EXPECT_FALSE(fs::exists(from));
    for (const std::string& t : c.taken) EXPECT_EQ(readText(dir.path() / t), "old " + t) << t;
  }
}

TEST(NoReplaceRenameTest, EveryNameTakenFailsAndKeepsTheFile) {
  skyhop_test::TempDir dir;
  WriteText(dir.path() / "a.mp4", "old");
  // Suffixes 01 to 99 are all taken, so a_100.mp4 must never be tried.
  for (int n = 1; n <= 99; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "a_%02d.mp4", n);
    WriteText(dir.path() / name, "old");
  }
  const fs::path from = dir.path() / "incoming.tmp";
  WriteText(from, "new");
  // The preset text and the cleared errno show that the failure leaves `placed` untouched and that
  // EEXIST comes from this call.
  std::string placed = "unchanged";
  errno = 0;
  EXPECT_FALSE(rename_to_free_name(from.string(), (dir.path() / "a.mp4").string(), &placed));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(placed, "unchanged");
  EXPECT_EQ(readText(from), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "a_100.mp4"));
}

// The rename is done, but its folder cannot be synced: the caller learns the name the file has
// now and that it is not known to be on disk.
TEST(NoReplaceRenameTest, AFolderThatCannotBeSyncedFailsWithTheNameTheFileHas) {
  skyhop_test::TempDir dir;
  WriteText(dir.path() / "a.mp4", "old");
  const fs::path from = dir.path() / "incoming.tmp";
  WriteText(from, "new");
  std::string placed;
  {
    skyhop_test::SyncFolderFault fault(dir.path(), EIO);
    errno = 0;
    EXPECT_FALSE(rename_to_free_name(from.string(), (dir.path() / "a.mp4").string(), &placed));
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(placed, (dir.path() / "a_01.mp4").string());
  EXPECT_EQ(readText(placed), "new");
  EXPECT_EQ(readText(dir.path() / "a.mp4"), "old");
  EXPECT_FALSE(fs::exists(from));
}

}  // namespace
}  // namespace skyhop
