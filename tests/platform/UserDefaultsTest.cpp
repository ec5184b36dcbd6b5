#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/NoReplaceRename.h"
#include "platform/Paths.h"
#include "tests/support/FifoRead.h"
#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"
#include "tests/support/UserDefaultsWriteFault.h"

namespace fs = std::filesystem;
using platform::UserDefaults;

namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::setLogSink([this](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(line);
    });
  }
  void TearDown() override { platform::setLogSink({}); }
  fs::path file() const { return tmp_.path() / "prefs" / "UserDefaults.txt"; }
  void writeFile(const std::string& text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::vector<std::string> log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }

  skyhop_test::TempDir tmp_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace

TEST_F(UserDefaultsTest, MissingKeysReadZeroAndWritesSurviveAReopen) {
  {
    UserDefaults d(file());
    EXPECT_EQ(d.integerForKey("permission_flag"), 0);
    EXPECT_TRUE(d.setInteger(1, "permission_flag"));
    EXPECT_TRUE(d.setInteger(-48, "rudderTrimValue"));
    EXPECT_TRUE(d.setInteger(INT64_MAX, "big"));
    EXPECT_TRUE(d.setInteger(7, "rudderTrimValue"));
    EXPECT_EQ(d.integerForKey("rudderTrimValue"), 7);
  }
  UserDefaults again(file());
  EXPECT_EQ(again.integerForKey("permission_flag"), 1);
  EXPECT_EQ(again.integerForKey("rudderTrimValue"), 7);
  EXPECT_EQ(again.integerForKey("big"), INT64_MAX);
  EXPECT_EQ(again.integerForKey("HighLimited_Flag"), 0);
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
  EXPECT_TRUE(log().empty());
}

TEST_F(UserDefaultsTest, ConcurrentWritersFromSeveralThreadsLoseNothing) {
  constexpr int kThreads = 4, kEach = 15;
  {
    UserDefaults d(file());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
      writers.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          EXPECT_TRUE(d.setInteger(t * 1000 + i, "k" + std::to_string(t) + "_" + std::to_string(i)));
          EXPECT_EQ(d.integerForKey("k" + std::to_string(t) + "_" + std::to_string(i)), t * 1000 + i);
          d.setInteger(i, "shared" + std::to_string(t));
        }
      });
    for (auto& w : writers) w.join();
  }
  UserDefaults again(file());
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(again.integerForKey("shared" + std::to_string(t)), kEach - 1);
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(again.integerForKey("k" + std::to_string(t) + "_" + std::to_string(i)), t * 1000 + i);
  }
}

TEST_F(UserDefaultsTest, ADamagedFileReadsAsEmptyWithAnErrorLoggedAndIsKeptAside) {
  const std::vector<std::string> damaged = {
      "a=1\nthis line has no equals sign\n",
      "a=12x\n",
      "a=\n",
      "=5\n",
      "a=99999999999999999999\n",
      std::string("a=1\n\0\0\0\0", 8),
      std::string((1 << 20) + 10, '#'),
  };
  // Each damaged copy is kept under a name of its own; none replaces an earlier one.
  auto keptName = [&](size_t i) {
    fs::path p = file();
    p += ".damaged";
    if (i > 0) p += "." + std::to_string(i + 1);
    return p;
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE(i);
    writeFile(damaged[i]);
    const size_t before = log().size();
    UserDefaults d(file());
    EXPECT_EQ(d.integerForKey("a"), 0);
    ASSERT_GT(log().size(), before);
    EXPECT_NE(log().back().find("kept as " + keptName(i).string()), std::string::npos) << log().back();
    for (size_t k = 0; k <= i; ++k) {
      std::ifstream in(keptName(k), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged[k]) << keptName(k);
    }
    // The store works again after the damage.
    EXPECT_TRUE(d.setInteger(3, "a"));
    EXPECT_EQ(UserDefaults(file()).integerForKey("a"), 3);
  }
}

// Whatever else holds the file's name (a FIFO no one writes, a device that never ends, a folder):
// the store opens it without waiting, reads it as empty, says so in the log and leaves it as it
// is. A link to a regular file is followed.
TEST_F(UserDefaultsTest, AFileThatIsNoRegularFileReadsAsEmptyAndIsLeftInPlace) {
  const fs::path fifo = tmp_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path regular = tmp_.path() / "regular.txt";
  std::ofstream(regular) << "a=5\n";
  struct Row {
    const char* what;
    std::function<void()> make;  // puts it under the file's name
    int64_t reads;               // what "a" reads then
  };
  const Row rows[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, 0},
      {"a link to a FIFO", [&] { fs::create_symlink(fifo, file()); }, 0},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", file()); }, 0},
      {"a folder", [&] { fs::create_directory(file()); }, 0},
      {"a link to a regular file", [&] { fs::create_symlink(regular, file()); }, 5},
  };
  auto kind = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    r.make();
    if (HasFatalFailure()) return;
    const auto made = kind(file());
    const size_t before = log().size();
    int64_t a = -1;
    EXPECT_TRUE(skyhop_test::endsWithoutAWriter(S_ISFIFO(made) ? file() : fifo, [&] {
      UserDefaults d(file());
      a = d.integerForKey("a");
    })) << "the read of the store waited";
    EXPECT_EQ(a, r.reads);
    const std::vector<std::string> all = log();
    const std::vector<std::string> lines(all.begin() + static_cast<long>(before), all.end());
    if (r.reads == 0) {
      EXPECT_EQ(lines, std::vector<std::string>{"UserDefaults: cannot read " + file().string() +
                                                ": not a regular file; reading it as empty"});
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
    EXPECT_EQ(kind(file()), made) << "not left in place";
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) ++entries;
    EXPECT_EQ(entries, 1) << "something was moved aside or made";
  }
}

// The rename done but its folder not synced: the write is reported as not durable, with the
// reason the other stores give, and the file and the store hold the new values (what the next
// start reads, unless a power cut undoes the rename).
TEST_F(UserDefaultsTest, AFolderThatCannotBeSyncedIsReportedAndTheNewValuesAreHeld) {
  UserDefaults d(file());
  ASSERT_TRUE(d.setInteger(4, "a"));
  const std::string reason = platform::folder_not_synced(EIO);
  {
    skyhop_test::SyncFolderFault notSynced(file().parent_path(), EIO);
    std::string why;
    EXPECT_FALSE(d.setInteger(5, "a", &why));
    EXPECT_EQ(why, reason);
    EXPECT_TRUE(platform::is_folder_not_synced(why));
    why.clear();
    EXPECT_FALSE(d.setIntegers({{"b", 6}, {"c", 7}}, &why));
    EXPECT_EQ(why, reason);
    why.clear();
    EXPECT_FALSE(d.synchronize(&why));
    EXPECT_EQ(why, reason);
  }
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "UserDefaults: " + file().string() + " replaced, but " + reason);
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "the file" : "the store");
    const UserDefaults again(file());
    const UserDefaults& r = reopened ? again : d;
    EXPECT_EQ(r.integerForKey("a"), 5);
    EXPECT_EQ(r.integerForKey("b"), 6);
    EXPECT_EQ(r.integerForKey("c"), 7);
  }
  EXPECT_TRUE(d.setInteger(8, "a")) << "the folder syncs again";
}

TEST_F(UserDefaultsTest, AcceptsCommentsBlankLinesAndCrLfButRefusesBadKeys) {
  writeFile("# comment\r\n\r\npreviewMode=1\r\nrightHandFlag=-2\n");
  UserDefaults d(file());
  EXPECT_EQ(d.integerForKey("previewMode"), 1);
  EXPECT_EQ(d.integerForKey("rightHandFlag"), -2);
  for (const std::string& bad : std::vector<std::string>{"", "a=b", "line\nbreak", "#hash", std::string(300, 'k')}) {
    EXPECT_FALSE(d.setInteger(1, bad));
    EXPECT_EQ(d.integerForKey(bad), 0);
  }
  EXPECT_EQ(UserDefaults(file()).integerForKey("previewMode"), 1);
}

// A folder where the file should be: the rename fails, with the system's reason, and the store
// keeps the value it had.
TEST_F(UserDefaultsTest, AFailedWriteIsReportedWithItsReasonAndTheStoreKeepsWhatItHad) {
  UserDefaults d(file());
  ASSERT_TRUE(d.setInteger(4, "a"));
  fs::remove(file());
  fs::create_directories(file());
  std::string why;
  EXPECT_FALSE(d.setInteger(5, "a", &why));
  EXPECT_EQ(why, "cannot replace " + file().string() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(d.integerForKey("a"), 4) << "the store holds a value its file does not";
  EXPECT_FALSE(d.setInteger(6, "b", &why));
  EXPECT_EQ(d.integerForKey("b"), 0);
  ASSERT_FALSE(log().empty());
  EXPECT_EQ(log().back(), "UserDefaults: " + why);
}

// A full disk (the write of the temporary file fails): the reason is the system's, the file and
// the store keep the old values, no temporary is left, and a later write stores only its own value.
TEST_F(UserDefaultsTest, AWriteThatFailsLeavesTheStoreAsItsFileIs) {
  UserDefaults d(file());
  ASSERT_TRUE(d.setIntegers({{"rudderTrimValue", 6}, {"aileronTrimValue", -10}, {"elevatorTrimValue", 20}}));
  {
    skyhop_test::UserDefaultsWriteFault full(ENOSPC);
    std::string why;
    EXPECT_FALSE(d.setInteger(1, "rightHandFlag", &why));
    EXPECT_EQ(why.substr(why.rfind(": ") + 2), std::strerror(ENOSPC)) << why;
    EXPECT_EQ(why.rfind("cannot write " + file().string() + ".tmp.", 0), 0u) << why;
    why.clear();
    EXPECT_FALSE(d.setIntegers({{"rudderTrimValue", 0}, {"aileronTrimValue", 0}, {"elevatorTrimValue", 0}}, &why));
    EXPECT_NE(why.find(std::strerror(ENOSPC)), std::string::npos) << why;
    EXPECT_FALSE(d.synchronize(&why));
    EXPECT_EQ(full.writes(), 3) << "the three values are one write";
  }
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "the file" : "the store");
    const UserDefaults again(file());
    const UserDefaults& r = reopened ? again : d;
    EXPECT_EQ(r.integerForKey("rightHandFlag"), 0);
    EXPECT_EQ(r.integerForKey("rudderTrimValue"), 6);
    EXPECT_EQ(r.integerForKey("aileronTrimValue"), -10);
    EXPECT_EQ(r.integerForKey("elevatorTrimValue"), 20);
  }
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
  // The disk fine again: the next write stores its value, not the ones that failed.
  EXPECT_TRUE(d.setInteger(1, "previewMode"));
  const UserDefaults again(file());
  EXPECT_EQ(again.integerForKey("previewMode"), 1);
  EXPECT_EQ(again.integerForKey("rightHandFlag"), 0);
  EXPECT_EQ(again.integerForKey("rudderTrimValue"), 6);
}

TEST_F(UserDefaultsTest, SeveralValuesWithAnInvalidKeyStoreNone) {
  UserDefaults d(file());
  std::string why;
  EXPECT_FALSE(d.setIntegers({{"good", 1}, {"bad=key", 2}}, &why));
  EXPECT_NE(why.find("invalid key"), std::string::npos) << why;
  EXPECT_EQ(d.integerForKey("good"), 0);
  EXPECT_FALSE(fs::exists(file())) << "nothing was to be written";
}

TEST_F(UserDefaultsTest, TheStandardStoreLivesInThePreferencesFolder) {
  platform::Paths::setHome(tmp_.path() / "home");
  UserDefaults::reopenStandardForTests();
  UserDefaults& s = UserDefaults::standard();
  EXPECT_EQ(&s, &UserDefaults::standard());
  EXPECT_EQ(s.file().parent_path(), tmp_.path() / "home" / "Preferences");
  EXPECT_TRUE(s.setInteger(2, "gyroscopeFlag"));
  EXPECT_TRUE(s.synchronize());
  EXPECT_EQ(UserDefaults(s.file()).integerForKey("gyroscopeFlag"), 2);
  platform::Paths::setHome({});
}
