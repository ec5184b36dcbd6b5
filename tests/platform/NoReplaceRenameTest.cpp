#include "platform/NoReplaceRename.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"

namespace platform {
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
  for (int n = 1; n <= 99; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "a_%02d.mp4", n);
    WriteText(dir.path() / name, "old");
  }
  const fs::path from = dir.path() / "incoming.tmp";
  WriteText(from, "new");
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

// The names in `dir`, hidden ones included.
std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool Save(const fs::path& wanted, const std::string& bytes, std::string* placed, std::string* error,
          std::string* notSynced = nullptr) {
  return save_file_without_replacing(wanted.string(), reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                     placed, error, notSynced);
}

// Each case: how many of the names "a.jpg", "a_01.jpg", ... are taken beforehand, and the name the
// photo gets (none: it is refused, and nothing is left behind).
TEST(SaveFileWithoutReplacingTest, TakesTheNextFreeNameAndNeverTouchesATakenOne) {
  struct Case {
    int taken;
    std::string placed;
  };
  const Case cases[] = {{0, "a.jpg"}, {1, "a_01.jpg"}, {2, "a_02.jpg"}, {100, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taken);
    skyhop_test::TempDir dir;
    const fs::path wanted = dir.path() / "a.jpg";
    std::set<std::string> before;
    for (int n = 0; n < c.taken; ++n) {
      const fs::path old = free_name_candidate(wanted.string(), n);
      WriteText(old, "old " + old.filename().string());
      before.insert(old.filename().string());
    }
    std::string placed = "unchanged", error;
    const bool saved = Save(wanted, "new photo", &placed, &error);
    EXPECT_EQ(saved, !c.placed.empty());
    std::set<std::string> after = before;
    if (saved) {
      EXPECT_EQ(placed, (dir.path() / c.placed).string());
      EXPECT_EQ(readText(placed), "new photo");
      EXPECT_EQ(fs::status(placed).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
      after.insert(c.placed);
    } else {
      EXPECT_EQ(placed, "unchanged");
      EXPECT_NE(error.find("no free name"), std::string::npos) << error;
    }
    EXPECT_EQ(NamesIn(dir.path()), after);  // no temporary left behind
    for (const std::string& t : before) EXPECT_EQ(readText(dir.path() / t), "old " + t) << t;
  }
}

TEST(SaveFileWithoutReplacingTest, AFailureIsReported) {
  skyhop_test::TempDir dir;
  std::string placed = "unchanged", error, notSynced = "stale";
  // No folder to write in: nothing placed, and nothing said to be.
  EXPECT_FALSE(Save(dir.path() / "missing" / "a.jpg", "new", &placed, &error, &notSynced));
  EXPECT_EQ(placed, "unchanged");
  EXPECT_NE(error.find("a.jpg"), std::string::npos) << error;
  EXPECT_EQ(notSynced, "");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The file has its name, but the folder cannot be synced: not saved, and the caller learns the
  // name the file has and, apart from any other failure, why its name may not last.
  {
    skyhop_test::SyncFolderFault fault(dir.path(), EIO);
    error.clear();
    EXPECT_FALSE(Save(dir.path() / "a.jpg", "new", &placed, &error, &notSynced));
  }
  EXPECT_EQ(placed, (dir.path() / "a.jpg").string());
  EXPECT_NE(error.find("cannot be synced"), std::string::npos) << error;
  EXPECT_EQ(notSynced, folder_not_synced(EIO));
  EXPECT_EQ(readText(placed), "new");
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"a.jpg"});
  // Saved: nothing is said.
  EXPECT_TRUE(Save(dir.path() / "b.jpg", "new", &placed, &error, &notSynced));
  EXPECT_EQ(notSynced, "");
}

// Savers that were all given the same name (two instances reading the same clock) and write at
// once: every photo keeps its own file with its own bytes.
TEST(SaveFileWithoutReplacingTest, SavesToOneNameAtOnceKeepEveryPhoto) {
  constexpr int kSavers = 8;
  skyhop_test::TempDir dir;
  const fs::path wanted = dir.path() / "1200000.jpg";
  std::barrier start(kSavers);
  std::vector<std::string> placed(kSavers);
  std::vector<int> saved(kSavers, 0);
  std::vector<std::thread> savers;
  for (int i = 0; i < kSavers; ++i)
    savers.emplace_back([&, i] {
      start.arrive_and_wait();
      saved[i] = Save(wanted, "photo " + std::to_string(i), &placed[i], nullptr) ? 1 : 0;
    });
  for (std::thread& t : savers) t.join();
  std::set<std::string> names;
  for (int i = 0; i < kSavers; ++i) {
    EXPECT_EQ(saved[i], 1) << i;
    EXPECT_EQ(readText(placed[i]), "photo " + std::to_string(i)) << placed[i];
    names.insert(fs::path(placed[i]).filename().string());
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kSavers));
  EXPECT_EQ(NamesIn(dir.path()), names);
}

}  // namespace
}  // namespace platform
