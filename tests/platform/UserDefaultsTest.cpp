#include "platform/UserDefaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/NoReplaceRename.h"
#include "platform/Paths.h"
#include "tests/support/FifoRead.h"
#include "tests/support/OwnerAccessOnly.h"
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

// A damaged file: the lines that parse are read, each other line is dropped and listed with why,
// the file is kept whole under a name no earlier copy holds, and a new file holds what was read
// (read afresh, it is whole). Rows run one after the other in one folder.
TEST_F(UserDefaultsTest, ADamagedFileKeepsTheLinesThatParseAndIsKeptAsideWhole) {
  using Kind = UserDefaults::Damage::Kind;
  using Values = std::map<std::string, int64_t>;
  std::string manyKeys, manyBad;
  for (int i = 0; i < 2049; ++i) manyKeys += "k" + std::to_string(i) + "=" + std::to_string(i) + "\n";
  for (int i = 0; i < 40; ++i) manyBad += "bad line " + std::to_string(i) + "\n";
  static const char kBlob[] = "a=1\n\x89PNG\x01\x02=\xff\n\0\0\0\0\nke\x7fy=4\nb=2\n";
  Values first2048;
  for (int i = 0; i < 2048; ++i) first2048["k" + std::to_string(i)] = i;
  struct Row {
    const char* what;
    std::string text;
    Kind kind;
    Values survive;
    std::vector<std::pair<int, std::string>> dropped;  // line, why (the first ones listed)
    int droppedLines;
    std::string firstShown;  // how the first dropped line is shown, when checked
  };
  const std::vector<Row> rows = {
      {"four good lines and one bad",
       "HighLimited_Flag=1\ntrimparam_save_Flag=1\nrudderTrimValue=5\nthis line has no equals sign\nelevatorTrimValue=-7\n",
       Kind::Lines,
       {{"HighLimited_Flag", 1}, {"trimparam_save_Flag", 1}, {"rudderTrimValue", 5}, {"elevatorTrimValue", -7}},
       {{4, "no '='"}},
       1,
       "this line has no equals sign"},
      {"not a whole number", "a=1\nb=12x\nc= 3\nd=+4\ne=3\n", Kind::Lines, {{"a", 1}, {"e", 3}},
       {{2, "not a whole number"}, {3, "not a whole number"}, {4, "not a whole number"}}, 3, "b=12x"},
      {"no value, no key", "a=\n=5\nb=2\n", Kind::Lines, {{"b", 2}}, {{1, "not a whole number"}, {2, "not a valid key"}},
       2, ""},
      {"beyond 64 bits", "a=99999999999999999999\nb=-9223372036854775808\n", Kind::Lines,
       {{"b", INT64_MIN}}, {{1, "a number out of range"}}, 1, ""},
      {"a binary blob", std::string(kBlob, sizeof kBlob - 1), Kind::Lines,
       {{"a", 1}, {"b", 2}}, {{2, "not a valid key"}, {3, "no '='"}, {4, "not a valid key"}}, 3,
       "\xEF\xBF\xBDPNG?\?=\xEF\xBF\xBD"},
      {"a bad last line without its line end", "a=1\nrudderTrimValue=1x", Kind::Lines, {{"a", 1}},
       {{2, "not a whole number"}}, 1, "rudderTrimValue=1x"},
      {"a line longer than any setting's", "a=1\n" + std::string(300, 'k') + "=1\nb=2\n", Kind::Lines,
       {{"a", 1}, {"b", 2}}, {{2, "longer than a setting's line"}}, 1, std::string(48, 'k') + "..."},
      {"a line in UTF-8: shown cut before a letter that would pass the bound",
       "a=1\n" + std::string(47, 'k') + "\xC3\xA9=x\n", Kind::Lines, {{"a", 1}}, {{2, "not a whole number"}}, 1,
       std::string(47, 'k') + "..."},
      {"a line in UTF-8 shown as it is", "a=1\nH\xC3\xB6he=x\n", Kind::Lines, {{"a", 1}}, {{2, "not a whole number"}},
       1, "H\xC3\xB6he=x"},
      {"more keys than a store holds", manyKeys, Kind::Lines, first2048, {{2049, "more keys than a store holds"}}, 1,
       ""},
      {"a store full of keys: one given again still counts", manyKeys.substr(0, manyKeys.rfind("k2048=")) + "k0=-1\n" +
       "k2048=2048\n", Kind::Lines, [&] { Values v = first2048; v["k0"] = -1; return v; }(),
       {{2050, "more keys than a store holds"}}, 1, "k2048=2048"},
      {"many bad lines: the first ones listed, all counted", "a=1\n" + manyBad, Kind::Lines, {{"a", 1}},
       {{2, "no '='"}}, 40, "bad line 0"},
      {"only bad lines", "junk\n", Kind::Lines, {}, {{1, "no '='"}}, 1, "junk"},
      {"larger than the store reads", std::string((1 << 20) + 10, '#'), Kind::Whole, {}, {}, 0, ""},
  };
  // Each damaged copy is kept under a name of its own; none replaces an earlier one.
  auto keptName = [&](size_t i) {
    fs::path p = file();
    p += ".damaged";
    if (i > 0) p += "." + std::to_string(i + 1);
    return p;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.what);
    writeFile(r.text);
    const size_t before = log().size();
    UserDefaults d(file());
    const UserDefaults::Damage damage = d.damage();
    EXPECT_EQ(damage.kind, r.kind);
    Values held;
    for (const auto& [key, value] : r.survive) held[key] = d.integerForKey(key);
    EXPECT_EQ(held, r.survive);
    EXPECT_EQ(d.integerForKey("c"), 0);
    EXPECT_EQ(damage.droppedLines, r.droppedLines);
    EXPECT_EQ(damage.dropped.size(), std::min<size_t>(r.droppedLines, UserDefaults::kMaxDroppedReported));
    for (size_t k = 0; k < r.dropped.size() && k < damage.dropped.size(); ++k) {
      EXPECT_EQ(damage.dropped[k].line, r.dropped[k].first);
      EXPECT_EQ(damage.dropped[k].why, r.dropped[k].second);
    }
    if (!r.firstShown.empty() && !damage.dropped.empty()) {
      EXPECT_EQ(damage.dropped[0].text, r.firstShown);
    }
    EXPECT_EQ(damage.keptAs, keptName(i));
    EXPECT_TRUE(damage.notKept.empty()) << damage.notKept;
    EXPECT_TRUE(damage.notRewritten.empty()) << damage.notRewritten;
    ASSERT_GT(log().size(), before);
    EXPECT_NE(log().back().find("kept as " + keptName(i).string()), std::string::npos) << log().back();
    for (size_t k = 0; k <= i; ++k) EXPECT_EQ(skyhop_test::readText(keptName(k)), rows[k].text) << keptName(k);
    // The file holds what was read, whole: read afresh it is not damaged.
    {
      const UserDefaults again(file());
      EXPECT_EQ(again.damage().kind, Kind::None);
      Values reread;
      for (const auto& [key, value] : r.survive) reread[key] = again.integerForKey(key);
      EXPECT_EQ(reread, r.survive);
    }
    EXPECT_FALSE(fs::exists(keptName(i + 1))) << "kept twice";
    // The store works on after the damage.
    const std::string key = r.survive.empty() ? "c" : r.survive.begin()->first;
    EXPECT_TRUE(d.setInteger(-3, key));
    EXPECT_EQ(UserDefaults(file()).integerForKey(key), -3);
  }
}

// Files that hold nothing the store wrote but are read whole and kept as they are: comments and
// blank lines, CR LF line ends, a last line without its line end (a comment or a setting, as a
// hand edit leaves it), a key given again (its last line holds).
TEST_F(UserDefaultsTest, HandEditedLinesTheStoreDoesNotWriteAreNoDamage) {
  for (const std::string& text :
       {std::string("# x\n\na=1\r\nb=-2\r\n"), std::string("a=1\nb=-2\n# note"), std::string("a=1\nb=-2\n\r"),
        std::string("a=1\nb=-2"), std::string("a=1\r\nb=-2\r"), std::string("a=7\nb=-2\na=1\n"),
        std::string("b=5\na=1\nb=3\nb=-2")}) {
    SCOPED_TRACE(text);
    writeFile(text);
    UserDefaults d(file());
    EXPECT_EQ(d.damage().kind, UserDefaults::Damage::Kind::None);
    EXPECT_EQ(d.integerForKey("a"), 1);
    EXPECT_EQ(d.integerForKey("b"), -2);
    EXPECT_EQ(skyhop_test::readText(file()), text) << "rewritten";
    EXPECT_FALSE(fs::exists(fs::path(file().string() + ".damaged")));
  }
}

// Every name a damaged copy may take is held by an earlier one: the file cannot be kept aside, so
// it is left as it is, the damage says why, and no write replaces it (each says why) until a
// name is free; the next write then keeps it under that name and stores what was read with the
// new value.
TEST_F(UserDefaultsTest, ADamagedFileThatCannotBeKeptAsideIsNeverReplaced) {
  const std::string damaged = "a=1\nnot a setting\nb=2\n";
  writeFile(damaged);
  std::vector<fs::path> taken;
  for (int n = 1; n <= 100; ++n) {
    fs::path p = file();
    p += ".damaged";
    if (n > 1) p += "." + std::to_string(n);
    std::ofstream(p) << "earlier copy " << n << "\n";
    taken.push_back(p);
  }
  UserDefaults d(file());
  const UserDefaults::Damage damage = d.damage();
  EXPECT_EQ(damage.kind, UserDefaults::Damage::Kind::Lines);
  EXPECT_TRUE(damage.keptAs.empty()) << damage.keptAs;
  EXPECT_EQ(damage.notKept, std::strerror(EEXIST));
  EXPECT_EQ(d.integerForKey("a"), 1);
  EXPECT_EQ(d.integerForKey("b"), 2);
  EXPECT_EQ(skyhop_test::readText(file()), damaged);
  std::string why;
  EXPECT_FALSE(d.setInteger(5, "c", &why));
  EXPECT_EQ(why, "cannot keep the damaged " + file().string() + " aside: " + std::strerror(EEXIST) +
                     "; it is not replaced until it can be");
  EXPECT_EQ(d.integerForKey("c"), 0) << "the store holds a value its file does not";
  EXPECT_EQ(skyhop_test::readText(file()), damaged) << "the damaged file was replaced";
  for (int n = 1; n <= 100; ++n) EXPECT_EQ(skyhop_test::readText(taken[n - 1]), "earlier copy " + std::to_string(n) + "\n");
  // A name free again.
  fs::remove(taken[41]);
  EXPECT_TRUE(d.setInteger(5, "c", &why)) << why;
  EXPECT_EQ(skyhop_test::readText(taken[41]), damaged);
  EXPECT_EQ(d.damage().keptAs, taken[41]);
  const UserDefaults again(file());
  EXPECT_EQ(again.damage().kind, UserDefaults::Damage::Kind::None);
  EXPECT_EQ(again.integerForKey("a"), 1);
  EXPECT_EQ(again.integerForKey("b"), 2);
  EXPECT_EQ(again.integerForKey("c"), 5);
  // Damaged again with every name taken, and then removed by hand: nothing is left to keep, and
  // the next write stores what was read with its value.
  writeFile(damaged);
  UserDefaults third(file());
  EXPECT_EQ(third.damage().notKept, std::strerror(EEXIST));
  fs::remove(file());
  EXPECT_TRUE(third.setInteger(6, "c", &why)) << why;
  const UserDefaults fourth(file());
  EXPECT_EQ(fourth.integerForKey("a"), 1);
  EXPECT_EQ(fourth.integerForKey("c"), 6);
}

// The folder cannot be synced once the damaged file has its kept name: that name is not known to
// be on disk, so the file counts as not kept aside and is not replaced (the damage and each write
// say why, as when no name is free); once the folder syncs, the next write keeps it under the
// name it already holds and stores what was read with the new value.
TEST_F(UserDefaultsTest, ADamagedFileWhoseKeptNameIsNotSyncedIsNeverReplaced) {
  const std::string damaged = "a=1\nnot a setting\nb=2\n";
  writeFile(damaged);
  fs::path kept = file();
  kept += ".damaged";
  const std::string notKept = platform::folder_not_synced(EIO);
  const std::string refused =
      "cannot keep the damaged " + file().string() + " aside: " + notKept + "; it is not replaced until it can be";
  std::optional<UserDefaults> d;
  {
    skyhop_test::SyncFolderFault notSynced(file().parent_path(), EIO);
    d.emplace(file());
    const UserDefaults::Damage damage = d->damage();
    EXPECT_EQ(damage.kind, UserDefaults::Damage::Kind::Lines);
    EXPECT_TRUE(damage.keptAs.empty()) << damage.keptAs;
    EXPECT_EQ(damage.notKept, notKept);
    EXPECT_TRUE(damage.notRewritten.empty()) << damage.notRewritten;
    EXPECT_EQ(d->integerForKey("a"), 1);
    EXPECT_EQ(d->integerForKey("b"), 2);
    EXPECT_EQ(skyhop_test::readText(file()), damaged) << "replaced at the start";
    ASSERT_FALSE(log().empty());
    EXPECT_NE(log().back().find("left in place"), std::string::npos) << log().back();
    std::string why;
    EXPECT_FALSE(d->setInteger(5, "c", &why));
    EXPECT_EQ(why, refused);
    EXPECT_FALSE(platform::is_folder_not_synced(why)) << "told as a value stored";
    EXPECT_EQ(d->integerForKey("c"), 0) << "the store holds a value its file does not";
    EXPECT_EQ(skyhop_test::readText(file()), damaged) << "replaced by a write";
  }
  std::string why;
  EXPECT_TRUE(d->setInteger(5, "c", &why)) << why;
  EXPECT_EQ(d->damage().keptAs, kept);
  EXPECT_EQ(skyhop_test::readText(kept), damaged);
  EXPECT_FALSE(fs::exists(fs::path(kept.string() + ".2"))) << "kept twice";
  const UserDefaults again(file());
  EXPECT_EQ(again.damage().kind, UserDefaults::Damage::Kind::None);
  EXPECT_EQ(again.integerForKey("a"), 1);
  EXPECT_EQ(again.integerForKey("b"), 2);
  EXPECT_EQ(again.integerForKey("c"), 5);
}

// The new file cannot be written (a full disk): the damaged file stays under its name as well as
// its kept one, the damage says why, the store holds what was read; the next start reads the
// same, keeps no second copy of the same file, and writes the new file then. A start killed
// between the two steps leaves the same two names.
TEST_F(UserDefaultsTest, ADamagedFileStaysWhereItIsWhenWhatWasReadCannotBeWritten) {
  const std::string damaged = "a=1\nnot a setting\nb=2\n";
  writeFile(damaged);
  fs::path kept = file();
  kept += ".damaged";
  {
    skyhop_test::UserDefaultsWriteFault full(ENOSPC);
    UserDefaults d(file());
    const UserDefaults::Damage damage = d.damage();
    EXPECT_EQ(damage.keptAs, kept);
    EXPECT_NE(damage.notRewritten.find(std::strerror(ENOSPC)), std::string::npos) << damage.notRewritten;
    EXPECT_EQ(d.integerForKey("a"), 1);
    EXPECT_EQ(d.integerForKey("b"), 2);
    EXPECT_EQ(full.writes(), 1);
  }
  EXPECT_EQ(skyhop_test::readText(file()), damaged);
  EXPECT_EQ(skyhop_test::readText(kept), damaged);
  UserDefaults d(file());
  EXPECT_EQ(d.damage().keptAs, kept) << "kept again under another name";
  EXPECT_TRUE(d.damage().notRewritten.empty());
  EXPECT_FALSE(fs::exists(fs::path(kept.string() + ".2")));
  EXPECT_EQ(skyhop_test::readText(kept), damaged);
  const UserDefaults again(file());
  EXPECT_EQ(again.damage().kind, UserDefaults::Damage::Kind::None);
  EXPECT_EQ(again.integerForKey("a"), 1);
  EXPECT_EQ(again.integerForKey("b"), 2);
}

// A regular file that cannot be read (its mode refuses this user) may still hold settings: it is
// kept aside whole as a damaged one is, and the store starts empty.
TEST_F(UserDefaultsTest, ARegularFileThatCannotBeReadIsKeptAside) {
  const std::string text = "a=1\n";
  writeFile(text);
  ASSERT_EQ(::chmod(file().c_str(), 0), 0);
  skyhop_test::OwnerAccessOnly asOwner;
  UserDefaults d(file());
  const UserDefaults::Damage damage = d.damage();
  EXPECT_EQ(damage.kind, UserDefaults::Damage::Kind::Whole);
  EXPECT_EQ(damage.why, file().string() + ": " + std::strerror(EACCES));
  fs::path kept = file();
  kept += ".damaged";
  EXPECT_EQ(damage.keptAs, kept);
  EXPECT_EQ(d.integerForKey("a"), 0);
  ASSERT_EQ(::chmod(kept.c_str(), 0600), 0);
  EXPECT_EQ(skyhop_test::readText(kept), text);
  EXPECT_EQ(UserDefaults(file()).damage().kind, UserDefaults::Damage::Kind::None);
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
    EXPECT_EQ(UserDefaults(file()).damage().kind, r.reads == 0 ? UserDefaults::Damage::Kind::NotRegular
                                                               : UserDefaults::Damage::Kind::None);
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
  for (const std::string& bad :
       std::vector<std::string>{"", "a=b", "line\nbreak", "#hash", std::string(300, 'k'), "tab\tkey", "del\x7fkey"}) {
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
