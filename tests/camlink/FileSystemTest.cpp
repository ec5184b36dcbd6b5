/*
 * Checks the camlink file helpers against a real temporary folder: creating directory chains,
 * deleting a file and the folders it empties up to a root, listing files and folders into a
 * caller's map, and turning seconds and microseconds into day and time text. Every test gets its
 * own fixture, so each one starts with an empty TempDir and with TZ set to UTC. Deletions and
 * failed creations also print a line to stdout, and the tests capture it and compare it whole.
 */
#include "camlink/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "tests/support/OwnerAccessOnly.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using camlink::FilePathInfo;

namespace {

// Creates any missing parent folders first, so a test can name a file at any depth in one call.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  // The temporary stream closes at the end of this statement, so the one-byte file is complete
  // before the caller looks at it.
  std::ofstream(p) << "x";
}

class FileSystemFixture : public testing::Test {
 protected:
  void SetUp() override {
    // Forces UTC so that any conversion through the local time zone gives the day and time the
    // DateTimeText cases expect, whatever zone the machine runs in.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Each test has its own instance, so no test sees files left by another.
  skyhop_test::TempDir tmp;
};

using MakeDirsTest = FileSystemFixture;
using DeleteTest = FileSystemFixture;
using ListTest = FileSystemFixture;
using DateTimeText = FileSystemFixture;

}  // namespace

// With the second argument true the last path level is taken as a file name: its folders are made
// and the file itself is not.
TEST_F(MakeDirsTest, CreatesEachMissingLevelAndLeavesTheLastForAFile) {
  const std::string base = tmp.str();
  EXPECT_EQ(camlink::MakeDirs(base + "/d1/d2/d3", false), 0);
  EXPECT_TRUE(fs::is_directory(base + "/d1/d2/d3"));
  EXPECT_EQ(camlink::MakeDirs(base + "/e1/e2/file.jpg", true), 0);
  EXPECT_TRUE(fs::is_directory(base + "/e1/e2"));
  EXPECT_FALSE(fs::exists(base + "/e1/e2/file.jpg"));
  touch(base + "/d1/keep");
  // A trailing slash and levels that already exist still succeed, and nothing already in them is
  // removed.
  EXPECT_EQ(camlink::MakeDirs(base + "/d1/d2/", false), 0);  // existing levels untouched
  EXPECT_TRUE(fs::exists(base + "/d1/keep"));
}

// The log line names the strerror text and the level that failed, which is not always the last
// level asked for.
TEST_F(MakeDirsTest, FailsOnAFileInTheWayAndOnAnOverlongPath) {
  const std::string base = tmp.str();
  touch(base + "/plain");
  // A single 300-character name is too long for a path component, so creating it fails with
  // ENAMETOOLONG.
  const std::string longName = base + "/" + std::string(300, 'n');
  struct Case {
    std::string path, message;  // the log names the real cause and the level that failed
  };
  for (const Case& c : {Case{base + "/plain/sub", "mkdir   error Not a directory: " + base + "/plain\n"},
                        Case{base + "/plain", "mkdir   error Not a directory: " + base + "/plain\n"},
                        Case{longName + "/sub", "mkdir   error File name too long: " + longName + "\n"}}) {
    // Capture is restarted for each case, so every message is compared on its own.
    testing::internal::CaptureStdout();
    EXPECT_EQ(camlink::MakeDirs(c.path, false), -1) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
  }
  // The base plus kMaxPathBytes characters goes past the limit, so the call must fail whatever the
  // filesystem would allow.
  EXPECT_EQ(camlink::MakeDirs(base + "/" + std::string(camlink::kMaxPathBytes, 'a'), false), -1);
}

// The root passed as the third argument bounds the upward cleanup: a folder is removed only when
// it is empty and lies below the root.
TEST_F(DeleteTest, RemovesEmptyParentsButNeverTheRootOrAbove) {
  const fs::path docs = tmp.path() / "Documents";
  const fs::path day1 = docs / "Image" / "20240105";
  const fs::path day2 = docs / "Image" / "20240106";
  fs::create_directories(day1);
  fs::create_directories(day2);
  touch(day1 / "0907033.jpg");
  touch(day2 / "1000000.jpg");
  touch(day2 / "1000001.jpg");

  // day2 still holds 1000001.jpg after this call, so it must survive.
  camlink::DeleteFileAndDirs((day2 / "1000000.jpg").string(), true, docs.string());
  EXPECT_TRUE(fs::is_directory(day2));  // still holds a file
  camlink::DeleteFileAndDirs((day2 / "1000001.jpg").string(), true, docs.string());
  EXPECT_FALSE(fs::exists(day2));
  EXPECT_TRUE(fs::is_directory(docs / "Image"));  // another day left
  testing::internal::CaptureStdout();
  // The root is given with a trailing slash here, and the same bound is expected, so the root
  // comparison must not depend on that slash.
  camlink::DeleteFileAndDirs((day1 / "0907033.jpg").string(), true, docs.string() + "/");
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Delete file:" + (day1 / "0907033.jpg").string() + ",ret=0\n");
  // Emptying 20240105 leaves Image empty too, so both go in one call.
  EXPECT_FALSE(fs::exists(docs / "Image"));
  EXPECT_TRUE(fs::is_directory(docs));  // the root stays, and so does everything above it
  EXPECT_TRUE(fs::is_directory(tmp.path()));

  // Outside the root no parent is touched; without removeParents neither.
  const fs::path outside = tmp.path() / "other" / "deep";
  fs::create_directories(outside);
  touch(outside / "f");
  // The file is outside docs, so its emptied folder "deep" is kept.
  camlink::DeleteFileAndDirs((outside / "f").string(), true, docs.string());
  EXPECT_TRUE(fs::is_directory(outside));
  fs::create_directories(docs / "Video" / "d");
  touch(docs / "Video" / "d" / "f");
  // With removeParents false only the file goes, even though d is left empty.
  camlink::DeleteFileAndDirs((docs / "Video" / "d" / "f").string(), false, docs.string());
  EXPECT_TRUE(fs::is_directory(docs / "Video" / "d"));
}

// The result tells the caller what is still there and why: a file it could not remove (a
// read-only folder, a non-empty folder under its name), and the emptied folder it could not remove;
// a file that is not there (nor its folder) is gone. The printed line stays as it was.
TEST_F(DeleteTest, SaysWhatIsLeftAndWhy) {
  skyhop_test::OwnerAccessOnly ownerOnly;  // a folder's mode refuses this thread even as root
  // Each case gives a fresh Documents tree, the file to delete and the expected DeleteResult
  // fields.
  struct Case {
    const char* what;
    // Makes the files under its own Documents; the path to delete, relative to it.
    std::function<void(const fs::path& docs)> make;
    const char* path;
    const char* readOnly;  // a folder made read-only for the delete, or nullptr
    // ret and error are the expected result and errno of removing the file itself.
    int ret, error;
    bool gone;
    const char* folderLeft;  // relative, or "" for none
    // The errno that kept folderLeft from being removed, 0 when there is none.
    int folderError;
  };
  // In the last two cases Image is read-only. When 1.jpg is the only file, 20240101 empties but
  // cannot be taken out of Image: ret stays 0 and folderLeft reports it with EACCES. When 2.jpg is
  // also there, 20240101 never empties, so folderLeft stays empty.
  const Case cases[] = {
      {"a file", [](const fs::path& d) { touch(d / "Image/20240101/1.jpg"); }, "Image/20240101/1.jpg", nullptr, 0, 0,
       true, "", 0},
      {"no file", [](const fs::path& d) { fs::create_directories(d / "Image/20240101"); }, "Image/20240101/1.jpg",
       nullptr, -1, ENOENT, true, "", 0},
      {"a file where its folder should be", [](const fs::path& d) { touch(d / "Image/20240101"); },
       "Image/20240101/1.jpg", nullptr, -1, ENOTDIR, true, "", 0},
      {"a folder that holds something, under the file's name",
       [](const fs::path& d) { touch(d / "Image/20240101/1.jpg/x"); }, "Image/20240101/1.jpg", nullptr, -1, ENOTEMPTY,
       false, "", 0},
      {"a file in a read-only folder",
       [](const fs::path& d) {
         // The read-only folder here is 20240101 itself, so removing 1.jpg is refused with EACCES
         // and the file stays.
         touch(d / "Image/20240101/1.jpg");
         touch(d / "Image/20240101/2.jpg");
       },
       "Image/20240101/1.jpg", "Image/20240101", -1, EACCES, false, "", 0},
      {"the last file of a folder in a read-only one", [](const fs::path& d) { touch(d / "Image/20240101/1.jpg"); },
       "Image/20240101/1.jpg", "Image", 0, 0, true, "Image/20240101", EACCES},
      {"a file of a folder that holds more, in a read-only one",
       [](const fs::path& d) {
         // 2.jpg keeps 20240101 from emptying, so the read-only Image is never asked to give it
         // up.
         touch(d / "Image/20240101/1.jpg");
         touch(d / "Image/20240101/2.jpg");
       },
       "Image/20240101/1.jpg", "Image", 0, 0, true, "", 0},
  };
  // Each case gets its own numbered subtree under the TempDir, so files and folder modes do not
  // carry over between cases.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path docs = tmp.path() / std::to_string(n++) / "Documents";
    const fs::path file = docs / c.path;
    fs::create_directories(docs);
    c.make(docs);
    // Declared inside the loop, so each case's read-only folder object is destroyed when that
    // iteration ends.
    std::unique_ptr<skyhop_test::ReadOnlyFolder> readOnly;
    if (c.readOnly != nullptr) {
      readOnly = std::make_unique<skyhop_test::ReadOnlyFolder>(docs / c.readOnly);
      // If the mode does not actually refuse this process, the expected EACCES could not happen,
      // so the case stops here instead of reporting a false failure.
      ASSERT_TRUE(readOnly->refused()) << "the folder's mode does not hold";
    }
    testing::internal::CaptureStdout();
    const camlink::DeleteResult r = camlink::DeleteFileAndDirs(file.string(), true, docs.string());
    // The printed line carries ret in every case, even when the delete failed.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Delete file:" + file.string() + ",ret=" + std::to_string(c.ret) + "\n");
    EXPECT_EQ(r.ret, c.ret);
    EXPECT_EQ(r.error, c.error) << std::strerror(r.error);
    EXPECT_EQ(r.gone(), c.gone);
    // symlink_status looks at the entry itself without following a link, so what counts is whether
    // anything is still present under the file's name.
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), !c.gone);
    // folderLeft is an absolute path built from the delete's root, or empty.
    EXPECT_EQ(r.folderLeft, *c.folderLeft ? (docs / c.folderLeft).string() : std::string());
    EXPECT_EQ(r.folderError, c.folderError) << std::strerror(r.folderError);
    if (*c.folderLeft) {
      EXPECT_TRUE(fs::is_directory(docs / c.folderLeft));
    }
  }
}

// ListFiles adds to the map without clearing it. A matching name replaces its entry, other entries
// are kept, and the filter matches anywhere in the name.
TEST_F(ListTest, ListsByTypeAndSubstringFilterIntoTheCallersMap) {
  const fs::path dir = tmp.path() / "day";
  fs::create_directories(dir / "sub");
  touch(dir / "x.mp4");
  touch(dir / "x.jpg");
  touch(dir / "x.mp4.tmp");
  fs::create_symlink(dir / "x.mp4", dir / "link.mp4");

  std::map<std::string, FilePathInfo> files;
  // Set up beforehand, so the test can show that the listing overwrites this entry and leaves zz
  // alone.
  files["x.mp4"] = FilePathInfo{"x.mp4", "old", true};
  files["zz"] = FilePathInfo{"zz", "kept", false};
  camlink::ListFiles(dir.string(), files, ".mp4");
  // Expects three entries: the replaced x.mp4, x.mp4.tmp and zz. x.jpg fails the filter, and
  // link.mp4 is left out even though its name matches.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files["x.mp4"].path, dir.string() + "/x.mp4");  // replaced
  EXPECT_FALSE(files["x.mp4"].flag);
  EXPECT_EQ(files.count("x.mp4.tmp"), 1u);  // a substring, not a suffix
  EXPECT_EQ(files["zz"].path, "kept");

  std::map<std::string, FilePathInfo> all;
  camlink::ListFiles(dir.string(), all, nullptr);
  // Expects x.mp4, x.jpg and x.mp4.tmp; sub and link.mp4 are not regular files.
  EXPECT_EQ(all.size(), 3u);  // no directory, no symbolic link

  std::map<std::string, FilePathInfo> dirs;
  camlink::ListDirs(dir.string(), dirs);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs.begin()->second.name, "sub");
  EXPECT_EQ(dirs.begin()->second.path, dir.string() + "/sub");

  std::map<std::string, FilePathInfo> none;
  // A folder that does not exist adds nothing and does not fail the test.
  camlink::ListDirs((tmp.path() / "missing").string(), none);
  camlink::ListFiles((tmp.path() / "missing").string(), none, nullptr);
  EXPECT_TRUE(none.empty());
}

// The map keys on the folder name, so std::string order gives calendar order for eight-digit days,
// and "Download" sorts after them because digits sort before letters.
TEST_F(ListTest, DayFoldersAndTimesComeOutInCalendarOrder) {
  const fs::path root = tmp.path() / "Image";
  for (const char* d : {"20240101", "20231231", "Download"}) fs::create_directories(root / d);
  std::map<std::string, FilePathInfo> dirs;
  camlink::ListDirs(root.string(), dirs);
  std::vector<std::string> names;
  for (const auto& [n, info] : dirs) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"20231231", "20240101", "Download"}));
}

// The day text is eight digits of year, month and day. The time text is hour, minute and second
// followed by one digit of tenths, taken from the microseconds by truncation: 330000 gives 3, and
// 999999 gives 9, not a carried second.
TEST_F(DateTimeText, FormatsOneReading) {
  struct Case {
    int64_t seconds;
    int64_t micros;
    const char* day;
    const char* time;
  };
  const Case cases[] = {
      {1704445623, 330000, "20240105", "0907033"},  // 2024-01-05 09:07:03.33
      {1704067199, 999999, "20231231", "2359599"},  // last tenth of a year
      {1704067200, 0, "20240101", "0000000"},
      {-30610224000, 0, "10000101", "0000000"},     // 64-bit dates: the year 1000
      {253402300799, 50000, "99991231", "2359595"},  // and 9999
  };
  for (const Case& c : cases) {
    char day[100] = {}, tm[100] = {};
    ASSERT_TRUE(camlink::GetDateString(day, &c.seconds));
    ASSERT_TRUE(camlink::GetTimeString(tm, &c.seconds, &c.micros));
    EXPECT_STREQ(day, c.day);
    EXPECT_STREQ(tm, c.time);
  }
  // A null output buffer makes both calls return false.
  EXPECT_FALSE(camlink::GetDateString(nullptr));
  EXPECT_FALSE(camlink::GetTimeString(nullptr));
  char now[100] = {};
  // With no reading passed the current time is formatted, still as seven characters.
  EXPECT_TRUE(camlink::GetTimeString(now));
  EXPECT_EQ(strlen(now), 7u);
}
