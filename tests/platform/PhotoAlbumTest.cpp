#include "platform/PhotoAlbum.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/AlbumJournal.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogLines.h"
#include "tests/support/OwnerAccessOnly.h"
#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

namespace fs = std::filesystem;
using platform::MainQueue;
using platform::PhotoAlbum;

namespace {

class PhotoAlbumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Paths::setHome(tmp_.path() / "home");
    MainQueue::resetForTests();
    MainQueue::setMainThread();
  }
  void TearDown() override {
    MainQueue::resetForTests();
    platform::Paths::setHome({});
  }
  // A file in the folder the program records videos into: Documents/Video/<rel>.
  static fs::path make(const std::string& rel, const std::string& content) {
    const fs::path p = platform::Paths::documents() / "Video" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string read(const fs::path& p) { return skyhop_test::readText(p); }
  skyhop_test::TempDir tmp_;
};

}  // namespace

TEST_F(PhotoAlbumTest, CopiesWithoutEverReplacingAFile) {
  // Same name from two day folders: the second gets the next free name.
  const fs::path a = make("20240101/1200001.jpg", "first");
  const fs::path b = make("20240102/1200001.jpg", "second");
  const fs::path c = make("20240103/1200001.jpg", "third");
  EXPECT_EQ(PhotoAlbum::saveImageFile(a), platform::Paths::album() / "1200001.jpg");
  EXPECT_EQ(PhotoAlbum::saveImageFile(b), platform::Paths::album() / "1200001_1.jpg");
  EXPECT_EQ(PhotoAlbum::saveImageFile(c), platform::Paths::album() / "1200001_2.jpg");
  EXPECT_EQ(read(platform::Paths::album() / "1200001.jpg"), "first");
  EXPECT_EQ(read(platform::Paths::album() / "1200001_1.jpg"), "second");
  EXPECT_EQ(read(platform::Paths::album() / "1200001_2.jpg"), "third");
  EXPECT_EQ(read(a), "first");  // the source stays
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(platform::Paths::album())) ++entries;
  EXPECT_EQ(entries, 3);  // no temporary file left
}

TEST_F(PhotoAlbumTest, ConcurrentSavesOfOneNameAllLand) {
  const fs::path src = make("1.mp4", std::string(100000, 'v'));
  std::vector<std::thread> savers;
  std::vector<fs::path> saved(8);
  for (size_t i = 0; i < saved.size(); ++i) savers.emplace_back([&, i] { saved[i] = PhotoAlbum::saveImageFile(src); });
  for (auto& t : savers) t.join();
  std::set<fs::path> distinct(saved.begin(), saved.end());
  EXPECT_EQ(distinct.size(), saved.size());
  for (const auto& p : saved) EXPECT_EQ(fs::file_size(p), 100000u) << p;
}

TEST_F(PhotoAlbumTest, CompatibilityAnswersForExistingMp4AndJpegFiles) {
  const struct {
    const char* name;
    bool made;
    bool ok;
  } cases[] = {
      {"clip.mp4", true, true},  {"clip.MP4", true, true}, {"photo.jpg", true, true}, {"photo.JPEG", true, true},
      {"clip.avi", true, false}, {"clip", true, false},    {"gone.mp4", false, false}, {"mp4", true, false},
  };
  for (const auto& c : cases) {
    const fs::path p = c.made ? make(c.name, "x") : tmp_.path() / "src" / c.name;
    EXPECT_EQ(PhotoAlbum::isVideoCompatible(p), c.ok) << c.name;
  }
  fs::create_directories(tmp_.path() / "dir.mp4");
  EXPECT_FALSE(PhotoAlbum::isVideoCompatible(tmp_.path() / "dir.mp4"));
}

TEST_F(PhotoAlbumTest, VideoSaveCompletesOnTheMainQueueWithThePathOrAnError) {
  const fs::path clip = make("0101017.mp4", "movie");
  struct Result {
    bool onMain;
    fs::path saved;
    std::string error;
  };
  std::vector<Result> results;
  auto record = [&](const fs::path& saved, const std::string& error) {
    results.push_back({MainQueue::isMainThread(), saved, error});
  };
  PhotoAlbum::saveVideo(clip, record);
  PhotoAlbum::saveVideo(tmp_.path() / "missing.mp4", record);
  PhotoAlbum::saveVideo(make("x.avi", "avi"), record);
  ASSERT_TRUE(MainQueue::pumpUntil([&] { return results.size() == 3; }, 10000));
  int ok = 0, failed = 0;
  for (const auto& r : results) {
    EXPECT_TRUE(r.onMain);
    if (r.error.empty()) {
      ++ok;
      EXPECT_EQ(read(r.saved), "movie");
      EXPECT_TRUE(fs::equivalent(r.saved, clip)) << "made at once as a second name, not a copy";
    } else {
      ++failed;
      EXPECT_TRUE(r.saved.empty());
    }
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(failed, 2);
}

TEST_F(PhotoAlbumTest, SaveReportsAMissingOrNonRegularSource) {
  std::string error;
  EXPECT_TRUE(PhotoAlbum::saveImageFile(tmp_.path() / "none.jpg", &error).empty());
  EXPECT_NE(error.find("none.jpg"), std::string::npos);
  fs::create_directories(tmp_.path() / "d.jpg");
  EXPECT_TRUE(PhotoAlbum::saveImageFile(tmp_.path() / "d.jpg", &error).empty());
  // A kernel's view is no stored file, though regular: its sizes say nothing.
  for (const char* view : {"/proc/self/environ", "/proc/self/status"}) {
    EXPECT_TRUE(PhotoAlbum::saveImageFile(view, &error).empty()) << view;
    EXPECT_NE(error.find("kernel's view"), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_empty(platform::Paths::album()));
}

TEST_F(PhotoAlbumTest, AFinishedFileGetsItsAlbumEntryWithoutACopyAndKeepsIt) {
  const fs::path a = make("20240101/0907033.mp4", "first recording");
  const fs::path b = make("20240102/0907033.mp4", "second recording");
  const fs::path album = platform::Paths::album();
  std::string error;
  EXPECT_EQ(PhotoAlbum::linkIntoAlbum(a, &error), album / "0907033.mp4");
  EXPECT_EQ(PhotoAlbum::linkIntoAlbum(b, &error), album / "0907033_1.mp4");  // never replaces
  EXPECT_TRUE(fs::equivalent(a, album / "0907033.mp4"));  // the same bytes, not a copy
  fs::remove(a);  // deleting the recording leaves the album's entry
  EXPECT_EQ(read(album / "0907033.mp4"), "first recording");
  EXPECT_EQ(read(album / "0907033_1.mp4"), "second recording");

  // A symbolic link is followed and copied; a missing file is an error.
  fs::create_symlink(b, b.parent_path() / "link.mp4");
  const fs::path copied = PhotoAlbum::linkIntoAlbum(b.parent_path() / "link.mp4", &error);
  EXPECT_EQ(copied, album / "link.mp4");
  EXPECT_FALSE(fs::is_symlink(copied));
  EXPECT_EQ(read(copied), "second recording");
  EXPECT_TRUE(PhotoAlbum::linkIntoAlbum(tmp_.path() / "none.mp4", &error).empty());
  EXPECT_NE(error.find("none.mp4"), std::string::npos);
}

namespace {

// The album's hidden files: journal entries, partial copies.
std::set<std::string> hiddenIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') out.insert(e.path().filename().string());
  return out;
}

// The album's visible names.
std::set<std::string> visibleIn(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string()[0] != '.') out.insert(e.path().filename().string());
  return out;
}

}  // namespace

// A copy that has to be made (here: the source is reached through a symbolic link) is in the
// journal before saveVideo returns, so that the end of the process cannot drop it unrecorded;
// waitForPendingSaves returns once it is made, and it leaves nothing hidden behind.
TEST_F(PhotoAlbumTest, AVideoCopyIsRecordedBeforeSaveReturnsAndWaitedForUntilMade) {
  const std::string movie(8 << 20, 'm');
  const fs::path clip = make("0101018.mp4", movie);
  fs::create_symlink(clip, clip.parent_path() / "through.mp4");
  const fs::path album = platform::Paths::album();
  PhotoAlbum::saveVideo(clip.parent_path() / "through.mp4", {});
  bool recorded = false;
  for (const std::string& name : hiddenIn(album)) recorded = recorded || name.rfind(".save-", 0) == 0;
  PhotoAlbum::waitForPendingSaves();
  EXPECT_TRUE(recorded) << "the copy was not in the journal when saveVideo returned";
  ASSERT_TRUE(fs::exists(album / "through.mp4")) << "waitForPendingSaves returned before the copy was made";
  EXPECT_FALSE(fs::equivalent(album / "through.mp4", clip));
  EXPECT_EQ(read(album / "through.mp4"), movie);
  EXPECT_TRUE(hiddenIn(album).empty());
}

// What a process killed or cut off by a power cut while it made an album entry leaves in the
// album, and what the next start makes of it: the entry made once (again from its source, a
// second name for the source's bytes where the record asks for one) and the partial removed, or,
// where no entry can be made, the record and the partial removed. A record whose entry is there
// already makes no second one. A record locked by a live process is left alone.
TEST_F(PhotoAlbumTest, TheNextStartFinishesAnInterruptedEntryAndRemovesItsPartial) {
  using Kind = platform::AlbumJournal::Kind;
  const fs::path album = platform::Paths::album();
  const std::string movie(300000, 'v');
  // A real record, left as a kill leaves it (its owner gone without finishing).
  auto leave = [&](const fs::path& source, Kind kind = Kind::Copy) {
    std::string error;
    const std::unique_ptr<platform::AlbumJournal> j = platform::AlbumJournal::begin(album, source, &error, kind);
    EXPECT_TRUE(j) << error;
    return j ? j->entry() : fs::path();
  };
  auto writePartial = [&](const fs::path& entry, const std::string& bytes) {
    std::ofstream(entry.string() + ".part", std::ios::binary) << bytes;
  };
  enum class Made { None, Copy, Link };  // how the album entry holds the source's bytes
  struct Case {
    const char* what;
    const char* source;  // in Documents/Video
    std::function<void(const fs::path& source)> leaveIt;
    Made expect;  // in the album afterwards, under the source's name
    int made;
  };
  const Case cases[] = {
      {"a copy killed mid-copy", "20240801/0800001.mp4",
       [&](const fs::path& src) { writePartial(leave(src), movie.substr(0, 65536)); }, Made::Copy, 1},
      {"a copy killed before it started (or dropped from the queue)", "20240801/0800002.mp4",
       [&](const fs::path& src) { leave(src); }, Made::Copy, 1},
      {"a photo killed mid-copy", "20240801/0800003.jpg",
       [&](const fs::path& src) { writePartial(leave(src), "jp"); }, Made::Copy, 1},
      {"a copy whose source is gone", "20240801/0800004.mp4",
       [&](const fs::path& src) {
         writePartial(leave(src), movie.substr(0, 100));
         fs::remove(src);
       },
       Made::None, 0},
      {"a copy killed between the album name and the record's removal", "20240801/0800005.mp4",
       [&](const fs::path& src) {
         const fs::path entry = leave(src);
         writePartial(entry, movie);
         fs::create_hard_link(entry.string() + ".part", album / "0800005.mp4");
       },
       Made::Copy, 0},
      {"a link killed before it was made, or lost to a power cut", "20240801/0800006.mp4",
       [&](const fs::path& src) { leave(src, Kind::Link); }, Made::Link, 1},
      {"a link killed between the album name and the record's removal", "20240801/0800007.mp4",
       [&](const fs::path& src) {
         leave(src, Kind::Link);
         fs::create_hard_link(src, album / "0800007.mp4");
       },
       Made::Link, 0},
      {"a link made as a copy (the album elsewhere then), killed mid-copy", "Download/0800008.mp4",
       [&](const fs::path& src) { writePartial(leave(src, Kind::Link), movie.substr(0, 4096)); }, Made::Link, 1},
      {"a link made as a copy, killed between the album name and the record's removal", "0800009.mp4",
       [&](const fs::path& src) {
         const fs::path entry = leave(src, Kind::Link);
         writePartial(entry, movie);
         fs::create_hard_link(entry.string() + ".part", album / "0800009.mp4");
       },
       Made::Copy, 0},
      {"a link whose source is gone", "20240801/0800010.mp4",
       [&](const fs::path& src) {
         leave(src, Kind::Link);
         fs::remove(src);
       },
       Made::None, 0},
      {"a partial without its record", "20240801/0800011.mp4",
       [&](const fs::path&) { std::ofstream(album / ".save-AbC123.part") << "half"; }, Made::None, 0},
      {"an earlier version's partial", "20240801/0800012.mp4",
       [&](const fs::path&) { std::ofstream(album / ".incoming-XyZ789") << "half"; }, Made::None, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(album);
    fs::create_directories(album);
    const fs::path source = make(c.source, movie);
    c.leaveIt(source);
    EXPECT_FALSE(hiddenIn(album).empty());
    EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), c.made);
    EXPECT_TRUE(hiddenIn(album).empty());
    const std::string name = source.filename().string();
    if (c.expect == Made::None) {
      EXPECT_TRUE(visibleIn(album).empty());
    } else {
      EXPECT_EQ(visibleIn(album), std::set<std::string>{name});
      EXPECT_EQ(read(album / name), movie);
      if (fs::exists(source)) {
        EXPECT_EQ(fs::equivalent(album / name, source), c.expect == Made::Link);
      }
    }
    EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0) << "a second start finds nothing more";
  }

  // An entry whose owner still lives (holds its lock): neither it nor its partial is touched.
  fs::remove_all(album);
  fs::create_directories(album);
  std::string error;
  auto live = platform::AlbumJournal::begin(album, make("20240801/0800013.mp4", movie), &error);
  ASSERT_TRUE(live) << error;
  writePartial(live->entry(), "half");
  EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0);
  EXPECT_EQ(hiddenIn(album).size(), 2u);
  live.reset();  // its process ends: the next start makes the copy
  EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 1);
  EXPECT_EQ(read(album / "0800013.mp4"), movie);
  EXPECT_TRUE(hiddenIn(album).empty());
}

namespace {

// A record of an album entry: ".save-XXXXXX" without ".part".
bool hasRecord(const fs::path& album) {
  for (const std::string& name : hiddenIn(album))
    if (name.rfind(".save-", 0) == 0 && name.find('.', 1) == std::string::npos) return true;
  return false;
}

}  // namespace

// An album entry whose folder cannot be synced may not outlast a power cut: its record stays,
// through a start that cannot sync the folder either, until the name is known to be on disk. The
// next start then makes the entry again where a power cut took its name, and only removes the
// record where the name is there.
TEST_F(PhotoAlbumTest, AnEntryWhoseAlbumFolderCannotBeSyncedKeepsItsRecordUntilItsNameIsOnDisk) {
  const fs::path album = platform::Paths::album();
  const std::string movie(200000, 'w');
  struct Save {
    const char* what;
    std::function<fs::path(const fs::path&)> save;
    bool linked;  // the entry is a second name for the source's bytes
  };
  const Save saves[] = {
      {"a photo copied", [](const fs::path& f) { return PhotoAlbum::saveImageFile(f); }, false},
      {"a finished recording linked",
       [](const fs::path& f) {
         std::string error;
         return PhotoAlbum::linkIntoAlbum(f, &error);
       },
       true},
      {"a video saved",
       [](const fs::path& f) {
         fs::path saved;
         PhotoAlbum::saveVideo(f, [&](const fs::path& p, const std::string&) { saved = p; });
         EXPECT_TRUE(MainQueue::pumpUntil([&] { return !saved.empty(); }, 10000));
         return saved;
       },
       true},
  };
  enum class PowerCut { None, TookTheName, TookTheNameAndThePartial };
  for (const Save& s : saves) {
    for (const PowerCut cut : {PowerCut::None, PowerCut::TookTheName, PowerCut::TookTheNameAndThePartial}) {
      SCOPED_TRACE(testing::Message() << s.what << ", power cut " << static_cast<int>(cut));
      fs::remove_all(album);
      fs::create_directories(album);
      const fs::path source = make("20240901/0900001.mp4", movie);
      fs::path saved;
      {
        // The record itself reaches the disk; the album's names do not.
        skyhop_test::SyncFolderFault fault(album, EIO, [&] { return !visibleIn(album).empty(); });
        saved = s.save(source);
        ASSERT_FALSE(saved.empty());
        EXPECT_EQ(read(saved), movie);
        EXPECT_TRUE(hasRecord(album)) << "the record went before the album name was on disk";
        EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0);
        EXPECT_TRUE(hasRecord(album)) << "a start that could not sync the album removed the record";
      }
      if (cut != PowerCut::None) fs::remove(saved);
      if (cut == PowerCut::TookTheNameAndThePartial)
        for (const std::string& name : hiddenIn(album))
          if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) fs::remove(album / name);
      EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), cut == PowerCut::None ? 0 : 1);
      EXPECT_TRUE(hiddenIn(album).empty());
      EXPECT_EQ(visibleIn(album), std::set<std::string>{saved.filename().string()});
      EXPECT_EQ(read(saved), movie);
      EXPECT_EQ(fs::equivalent(saved, source), s.linked);
    }
  }
}

// A journal entry is read within its bound and taken only whole: cut short at any length, too
// long, or not naming an absolute path, it is removed with its partial and copies nothing.
TEST_F(PhotoAlbumTest, ADamagedJournalEntryIsRemovedWithItsPartial) {
  const fs::path album = platform::Paths::album();
  const fs::path src = make("0900001.mp4", "video");
  std::string whole;
  {
    std::string error;
    auto j = platform::AlbumJournal::begin(album, src, &error);
    ASSERT_TRUE(j) << error;
    whole = read(j->entry());
    j->finish();
  }
  std::vector<std::string> damaged;
  for (size_t n = 0; n < whole.size(); ++n) damaged.push_back(whole.substr(0, n));
  damaged.push_back(whole + "x");
  damaged.push_back(std::string(whole.size(), '\0'));
  damaged.push_back("album-copy 1 5\nrel/x\n");
  damaged.push_back("album-copy 1 99999999999999999999\n/x\n");
  damaged.push_back("album-copy 1 8000\n/" + std::string(7998, 'a') + "\n");
  damaged.push_back(std::string(1 << 20, 'a'));
  for (const std::string& bytes : damaged) {
    SCOPED_TRACE(testing::Message() << bytes.size() << " bytes");
    std::ofstream(album / ".save-Damage", std::ios::binary) << bytes;
    std::ofstream(album / ".save-Damage.part") << "vid";
    EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0);
    EXPECT_TRUE(hiddenIn(album).empty());
    EXPECT_TRUE(fs::is_empty(album));
  }
}

namespace {

// The text of a copy record naming `source` as it is.
std::string recordNaming(const std::string& source) {
  return "album-copy 1 " + std::to_string(source.size()) + "\n" + source + "\n";
}

// finishInterruptedSaves on a thread of its own: its result, or none when it has not returned
// within `ms`. A late one is let go on by opening the pipes in `fifos` for writing (an open
// waiting on one returns).
std::optional<int> finishWithin(int ms, const std::vector<fs::path>& fifos) {
  struct State {
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
  };
  auto state = std::make_shared<State>();
  std::thread run([state] {
    state->made = PhotoAlbum::finishInterruptedSaves();
    state->done = true;
  });
  const bool inTime = skyhop_test::waitFor([&] { return state->done.load(); }, ms);
  const bool ended = inTime || skyhop_test::waitFor([&] {
    for (const fs::path& fifo : fifos) {
      const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
    return state->done.load();
  });
  if (ended)
    run.join();
  else
    run.detach();  // holds only `state`
  return inTime ? std::optional<int>(state->made.load()) : std::nullopt;
}

}  // namespace

// Records are files in the home like any other input. One that is no regular file (a pipe, a
// link, a folder), or that names anything but a regular file of its own in the folders the
// program records and downloads into (a link itself among them, or a file of a kernel's view such
// as /proc reached through a linked folder), is removed with its partial and logged; the next
// start neither waits on it nor copies anything into the album. A record naming a file in any of
// those folders is taken.
TEST_F(PhotoAlbumTest, TheNextStartTakesOnlyRegularRecordsNamingTheProgramsOwnFiles) {
  const fs::path album = platform::Paths::album();
  const fs::path docs = platform::Paths::documents();
  const fs::path outside = tmp_.path() / "outside";
  const fs::path entry = album / ".save-Damage";
  const fs::path fifoSource = docs / "Video" / "20240101" / "0100007.mp4";
  auto record = [&](const fs::path& source) { std::ofstream(entry, std::ios::binary) << recordNaming(source.string()); };
  struct Case {
    const char* what;
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
      {"a link to a whole record",
       [&] {
         std::ofstream(outside / "record") << recordNaming(make("20240101/0100002.mp4", "x").string());
         fs::create_symlink(outside / "record", entry);
       }},
      {"a folder", [&] { fs::create_directory(entry); }},
      {"naming a system file", [&] { record("/etc/passwd"); }},
      {"naming a file outside the home", [&] { record(outside / "0100001.mp4"); }},
      {"naming a file in another folder of Documents",
       [&] {
         fs::create_directories(docs / "Other");
         std::ofstream(docs / "Other" / "0100003.mp4") << "x";
         record(docs / "Other" / "0100003.mp4");
       }},
      {"naming a file in a folder that is no day folder", [&] { record(make("2024010/0100004.mp4", "x")); }},
      {"naming a file two folders down", [&] { record(make("20240101/more/0100005.mp4", "x")); }},
      {"naming a way up and out", [&] { record(docs.string() + "/Video/20240101/../../../outside/0100001.mp4"); }},
      {"naming a link to a file elsewhere",
       [&] {
         fs::create_directories(docs / "Video" / "20240101");
         fs::create_symlink(outside / "0100001.mp4", docs / "Video" / "20240101" / "0100006.mp4");
         record(docs / "Video" / "20240101" / "0100006.mp4");
       }},
      {"naming a file behind a day folder that is a link to a pipe",
       [&] {
         fs::create_directories(fifoSource.parent_path());
         ASSERT_EQ(::mkfifo(fifoSource.c_str(), 0600), 0);
         fs::create_symlink(fifoSource, docs / "Video" / "20240102");
         record(docs / "Video" / "20240102" / "0100001.mp4");
       }},
      {"naming a pipe",
       [&] {
         fs::create_directories(fifoSource.parent_path());
         ASSERT_EQ(::mkfifo(fifoSource.c_str(), 0600), 0);
         record(fifoSource);
       }},
      {"naming a pipe in a Video folder the user linked elsewhere",
       [&] {
         fs::create_directories(outside / "media" / "20240101");
         fs::create_directories(docs);
         fs::create_symlink(outside / "media", docs / "Video");
         ASSERT_EQ(::mkfifo(fifoSource.c_str(), 0600), 0);
         record(fifoSource);
       }},
      {"naming a folder", [&] { record(make("20240101/0100008.mp4", "x").parent_path()); }},
      // A kernel's view is no disk: its files say size 0 and may never end.
      {"naming the process's environment through a day folder linked to /proc/self",
       [&] {
         fs::create_directories(docs / "Video");
         fs::create_directory_symlink("/proc/self", docs / "Video" / "20240101");
         record(docs / "Video" / "20240101" / "environ");
       }},
      {"naming a file of /proc/self without end through a linked day folder",
       [&] {
         fs::create_directories(docs / "Video");
         fs::create_directory_symlink("/proc/self", docs / "Video" / "20240101");
         record(docs / "Video" / "20240101" / "pagemap");
       }},
  };
  // A copy that runs on stops here rather than filling the disk.
  skyhop_test::FileSizeLimit sizeLimit(8 << 20);
  skyhop_test::LogLines log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(album);
    fs::remove_all(docs);
    fs::remove_all(outside);
    fs::create_directories(album);
    fs::create_directories(outside);
    std::ofstream(outside / "0100001.mp4") << "not the program's";
    c.leave();
    std::ofstream(entry.string() + ".part") << "half";
    // A source that is no regular file is refused without being opened.
    platform::UniqueFd opens(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(opens.get(), 0);
    if (fs::is_fifo(fifoSource)) {
      ASSERT_GE(::inotify_add_watch(opens.get(), fifoSource.c_str(), IN_OPEN), 0);
    }
    log.Clear();
    const std::optional<int> made = finishWithin(5000, {entry, fifoSource});
    char event[sizeof(inotify_event) + NAME_MAX + 1];
    EXPECT_LT(::read(opens.get(), event, sizeof event), 0) << "the start opened " << fifoSource;
    EXPECT_TRUE(made.has_value()) << "the start waited on the record";
    EXPECT_EQ(made.value_or(0), 0);
    EXPECT_TRUE(hiddenIn(album).empty());
    EXPECT_TRUE(visibleIn(album).empty());
    EXPECT_TRUE(log.Has("removed the damaged copy record " + entry.string())) << "not logged";
    EXPECT_EQ(read(outside / "0100001.mp4"), "not the program's");
  }

  fs::remove_all(docs);
  for (const char* rel : {"Image/0100010.jpg", "Image/20240101/0100011.jpg", "Video/0100012.mp4",
                          "Video/20240101/0100013.mp4", "Video/Download/0100014.mp4"}) {
    SCOPED_TRACE(rel);
    fs::remove_all(album);
    fs::create_directories(album);
    const fs::path source = docs / rel;
    fs::create_directories(source.parent_path());
    std::ofstream(source) << "the program's";
    record(source);
    EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 1);
    EXPECT_EQ(read(album / source.filename()), "the program's");
    EXPECT_TRUE(hiddenIn(album).empty());
  }
}

// A user who moved a media folder to another disk and left a link in its place (Documents/Video,
// Documents/Image, a day folder, Video/Download, or a chain of them) has an entry cut short there
// made at the next start like any other, copied or linked as its record asks: the album gets it,
// the record and its partial go, and the recording stays.
TEST_F(PhotoAlbumTest, TheNextStartFinishesAnEntryBehindAMediaFolderTheUserLinkedElsewhere) {
  using Kind = platform::AlbumJournal::Kind;
  const fs::path album = platform::Paths::album();
  const fs::path docs = platform::Paths::documents();
  const fs::path disk = tmp_.path() / "disk";
  // The folder `linked` moved to `disk`/`to` and a link left in its place (relative or not).
  auto move = [&](const fs::path& linked, const std::string& to, bool relative = false) {
    fs::create_directories(disk / to);
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(relative ? (disk / to).lexically_relative(linked.parent_path()) : disk / to, linked);
  };
  struct Case {
    const char* what;
    std::function<void()> link;
    const char* source;  // below Documents, through the links
  };
  const Case cases[] = {
      {"Documents/Video", [&] { move(docs / "Video", "Video"); }, "Video/20240101/0200001.mp4"},
      {"Documents/Video, a file directly in it", [&] { move(docs / "Video", "Video"); }, "Video/0200002.mp4"},
      {"Documents/Image, by a relative link", [&] { move(docs / "Image", "Image", true); },
       "Image/20240101/0200003.jpg"},
      {"a day folder", [&] { move(docs / "Video" / "20240102", "20240102"); }, "Video/20240102/0200004.mp4"},
      {"Video/Download", [&] { move(docs / "Video" / "Download", "Download"); }, "Video/Download/0200005.mp4"},
      {"Documents/Video and a day folder in it",
       [&] {
         move(docs / "Video", "Video");
         move(disk / "Video" / "20240103", "more/20240103");
       },
       "Video/20240103/0200006.mp4"},
  };
  const std::string movie = "a recording on the other disk";
  for (const Case& c : cases) {
    for (const Kind kind : {Kind::Copy, Kind::Link}) {
      SCOPED_TRACE(testing::Message() << c.what << (kind == Kind::Link ? ", a link" : ", a copy"));
      fs::remove_all(album);
      fs::remove_all(docs);
      fs::remove_all(disk);
      fs::create_directories(album);
      c.link();
      const fs::path source = docs / c.source;
      fs::create_directories(source.parent_path());
      std::ofstream(source, std::ios::binary) << movie;
      {
        // Left as a kill leaves it, mid-copy.
        std::string error;
        const std::unique_ptr<platform::AlbumJournal> j = platform::AlbumJournal::begin(album, source, &error, kind);
        ASSERT_TRUE(j) << error;
        std::ofstream(j->entry().string() + ".part", std::ios::binary) << movie.substr(0, 5);
      }
      EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 1);
      EXPECT_TRUE(hiddenIn(album).empty());
      const std::string name = source.filename().string();
      EXPECT_EQ(visibleIn(album), std::set<std::string>{name});
      EXPECT_EQ(read(album / name), movie);
      EXPECT_EQ(read(source), movie);
      EXPECT_EQ(fs::equivalent(album / name, source), kind == Kind::Link);
      EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0) << "a second start finds nothing more";
    }
  }
}

// A start that finds the place a link of the user's leads to away (a disk not mounted: the link
// points nowhere, or to its mount point left empty; or a folder there refusing access for now)
// keeps the record, whether the link is Documents itself, a media folder in it or a day folder,
// and whichever step at or below it fails: the recording may come back, and the start after that
// makes its entry, once, copied or linked as its record asks. A folder of the program's own that
// is gone, with no link on the way, takes its recording with it: the record goes, as it does for a
// recording or a day folder missing from a linked folder that is there (it holds others).
TEST_F(PhotoAlbumTest, AnEntryBehindALinkedFolderThatIsAwayWaitsForALaterStart) {
  using Kind = platform::AlbumJournal::Kind;
  const fs::path album = platform::Paths::album();
  const fs::path docs = platform::Paths::documents();
  const fs::path disk = tmp_.path() / "disk", away = tmp_.path() / "unmounted";
  skyhop_test::OwnerAccessOnly ownerOnly;  // a folder's mode refuses this thread even as root
  auto link = [&](const fs::path& to, const fs::path& at) {
    fs::create_directories(to);
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    fs::create_directory_symlink(to, at);
  };
  // A disk taken away whole, or leaving its mount point behind as an empty folder.
  auto unmount = [&](const fs::path& mountPoint, bool leavesMountPoint) {
    fs::rename(mountPoint, away);
    if (leavesMountPoint) fs::create_directory(mountPoint);
  };
  auto remount = [&](const fs::path& mountPoint) {
    fs::remove(mountPoint);
    fs::rename(away, mountPoint);
  };
  auto refuse = [](const fs::path& p) {
    fs::permissions(p, fs::perms::none);
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ASSERT_LT(fd, 0) << p << " still lets this thread in";
    ASSERT_EQ(error, EACCES);
  };
  auto allow = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_all); };
  struct Case {
    const char* what;
    std::function<void()> link;
    const char* source;  // below Documents, through the links
    std::function<void()> takeAway, bringBack;
    bool waits;  // the record stays for the second start
  };
  const Case cases[] = {
      {"Documents/Video on a disk away", [&] { link(disk / "Video", docs / "Video"); }, "Video/20240101/0300001.mp4",
       [&] { unmount(disk, false); }, [&] { remount(disk); }, true},
      {"a day folder on a disk away", [&] { link(disk / "Video" / "20240101", docs / "Video" / "20240101"); },
       "Video/20240101/0300001.mp4", [&] { unmount(disk, false); }, [&] { remount(disk); }, true},
      {"Documents itself on a disk away", [&] { link(disk / "Documents", docs); }, "Video/20240101/0300001.mp4",
       [&] { unmount(disk, false); }, [&] { remount(disk); }, true},
      {"Documents itself on a disk whose mount point stays", [&] { link(disk / "mnt", docs); },
       "Video/20240101/0300001.mp4", [&] { unmount(disk / "mnt", true); }, [&] { remount(disk / "mnt"); }, true},
      {"Documents/Video on a disk whose mount point stays", [&] { link(disk / "mnt", docs / "Video"); },
       "Video/20240101/0300001.mp4", [&] { unmount(disk / "mnt", true); }, [&] { remount(disk / "mnt"); }, true},
      {"a file directly in Documents/Video on a disk whose mount point stays",
       [&] { link(disk / "mnt", docs / "Video"); }, "Video/0300001.mp4", [&] { unmount(disk / "mnt", true); },
       [&] { remount(disk / "mnt"); }, true},
      {"a linked Documents/Video refusing access", [&] { link(disk / "Video", docs / "Video"); },
       "Video/20240101/0300001.mp4", [&] { refuse(disk / "Video"); }, [&] { allow(disk / "Video"); }, true},
      {"a day folder in a linked Documents/Video refusing access", [&] { link(disk / "Video", docs / "Video"); },
       "Video/20240101/0300001.mp4", [&] { refuse(disk / "Video" / "20240101"); },
       [&] { allow(disk / "Video" / "20240101"); }, true},
      {"a recording in a linked Documents refusing access", [&] { link(disk / "Documents", docs); },
       "Video/20240101/0300001.mp4", [&] { refuse(disk / "Documents" / "Video" / "20240101" / "0300001.mp4"); },
       [&] { allow(disk / "Documents" / "Video" / "20240101" / "0300001.mp4"); }, true},
      {"a day folder of its own, deleted", [] {}, "Video/20240101/0300001.mp4",
       [&] { fs::rename(docs / "Video" / "20240101", away); },
       [&] { fs::rename(away, docs / "Video" / "20240101"); }, false},
      // The disk is in place: what is missing from it is gone.
      {"a recording deleted from a linked Documents/Video that is there", [&] { link(disk / "Video", docs / "Video"); },
       "Video/20240101/0300001.mp4",
       [&] {
         std::ofstream(disk / "Video" / "20240101" / "0300002.mp4") << "another";
         fs::rename(disk / "Video" / "20240101" / "0300001.mp4", away);
       },
       [&] { fs::rename(away, disk / "Video" / "20240101" / "0300001.mp4"); }, false},
      {"a day folder deleted from a linked Documents/Video holding another",
       [&] { link(disk / "Video", docs / "Video"); }, "Video/20240101/0300001.mp4",
       [&] {
         fs::create_directories(disk / "Video" / "20240102");
         fs::rename(disk / "Video" / "20240101", away);
       },
       [&] { fs::rename(away, disk / "Video" / "20240101"); }, false},
  };
  for (const Case& c : cases) {
    for (const Kind kind : {Kind::Copy, Kind::Link}) {
      SCOPED_TRACE(testing::Message() << c.what << (kind == Kind::Link ? ", a link" : ", a copy"));
      for (const fs::path& p : {album, docs, disk, away}) fs::remove_all(p);
      fs::create_directories(album);
      fs::create_directories(docs);
      c.link();
      const fs::path source = docs / c.source;
      fs::create_directories(source.parent_path());
      std::ofstream(source, std::ios::binary) << "a recording";
      {
        std::string error;
        const std::unique_ptr<platform::AlbumJournal> j = platform::AlbumJournal::begin(album, source, &error, kind);
        ASSERT_TRUE(j) << error;
        std::ofstream(j->entry().string() + ".part", std::ios::binary) << "a rec";
      }
      c.takeAway();
      EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0);
      EXPECT_TRUE(visibleIn(album).empty());
      EXPECT_EQ(hasRecord(album), c.waits);
      c.bringBack();
      EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), c.waits ? 1 : 0);
      EXPECT_TRUE(hiddenIn(album).empty());
      EXPECT_EQ(visibleIn(album), c.waits ? std::set<std::string>{"0300001.mp4"} : std::set<std::string>{});
      if (c.waits) {
        EXPECT_EQ(read(album / "0300001.mp4"), "a recording");
        EXPECT_EQ(fs::equivalent(album / "0300001.mp4", source), kind == Kind::Link);
      }
      EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0) << "a third start finds nothing more";
    }
  }
}

namespace {

// While it lives, every album copy calls `hook` once it has taken its source's size.
class CopyStartHook {
 public:
  explicit CopyStartHook(std::function<void(int)> hook) { PhotoAlbum::setCopyStartHookForTests(std::move(hook)); }
  ~CopyStartHook() { PhotoAlbum::setCopyStartHookForTests({}); }
  CopyStartHook(const CopyStartHook&) = delete;
  CopyStartHook& operator=(const CopyStartHook&) = delete;
};

}  // namespace

// A copy takes at most the bytes its source had when the copy opened it: a source that grows
// meanwhile (made larger, or written on) gives just those, one cut short what it still has. So
// for a photo saved, a video copied on the work queue and an entry the next start makes again.
TEST_F(PhotoAlbumTest, ACopyTakesAtMostTheSizeItsSourceHadWhenItOpenedIt) {
  const fs::path album = platform::Paths::album();
  const std::string movie(200000, 'g');
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> change;
    size_t copied;
  };
  const Change changes[] = {
      {"made larger", [&](const fs::path& p) { fs::resize_file(p, 4 * movie.size()); }, movie.size()},
      {"written on",
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << std::string(100000, 'x'); },
       movie.size()},
      {"cut short", [](const fs::path& p) { fs::resize_file(p, 1000); }, 1000},
  };
  struct Route {
    const char* what;
    std::function<fs::path(const fs::path&)> save;  // the album copy of the source
  };
  const Route routes[] = {
      {"a photo saved", [](const fs::path& source) { return PhotoAlbum::saveImageFile(source); }},
      {"a video copied on the work queue",
       [](const fs::path& source) {
         // Reached through a link, so that it is copied, not linked.
         const fs::path through = source.parent_path() / "through.mp4";
         fs::create_symlink(source, through);
         PhotoAlbum::saveVideo(through, {});
         PhotoAlbum::waitForPendingSaves();
         return platform::Paths::album() / through.filename();
       }},
      {"an entry made again at the next start",
       [&](const fs::path& source) {
         std::string error;
         EXPECT_TRUE(platform::AlbumJournal::begin(album, source, &error)) << error;
         EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 1);
         return album / source.filename();
       }},
  };
  for (const Route& r : routes) {
    for (const Change& c : changes) {
      SCOPED_TRACE(testing::Message() << r.what << ", its source " << c.what);
      fs::remove_all(album);
      fs::remove_all(platform::Paths::documents());
      fs::create_directories(album);
      const fs::path source = make("20240101/0400001.mp4", movie);
      int calls = 0;
      fs::path saved;
      {
        CopyStartHook hook([&](int) {
          ++calls;
          c.change(source);
        });
        saved = r.save(source);
      }
      EXPECT_EQ(calls, 1);
      ASSERT_FALSE(saved.empty());
      EXPECT_EQ(read(saved), movie.substr(0, c.copied));
      EXPECT_TRUE(hiddenIn(album).empty());
    }
  }
}

namespace {

// A fresh folder on another file system than the one holding `than` (as a share the user linked
// a folder to is), removed with everything in it at the end; none where this machine has no
// second one to write to.
class FolderOnAnotherFileSystem {
 public:
  explicit FolderOnAnotherFileSystem(const fs::path& than) {
    std::string name = "/dev/shm/skyhop-test-XXXXXX";
    struct stat here {}, there {};
    if (::stat(than.c_str(), &here) != 0 || ::mkdtemp(name.data()) == nullptr) return;
    path_ = name;
    if (::stat(path_.c_str(), &there) != 0 || there.st_dev == here.st_dev) removeIt();
  }
  ~FolderOnAnotherFileSystem() { removeIt(); }
  FolderOnAnotherFileSystem(const FolderOnAnotherFileSystem&) = delete;
  FolderOnAnotherFileSystem& operator=(const FolderOnAnotherFileSystem&) = delete;
  const fs::path& path() const { return path_; }

 private:
  void removeIt() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
    path_.clear();
  }
  fs::path path_;
};

// A descriptor whose reads fail with EIO: a terminal's own end once its other end, opened, is
// closed again.
platform::UniqueFd readsFailWithEio() {
  platform::UniqueFd own(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  char other[PATH_MAX];
  const bool otherEndClosed =
      own.get() >= 0 && ::grantpt(own.get()) == 0 && ::unlockpt(own.get()) == 0 &&
      ::ptsname_r(own.get(), other, sizeof other) == 0 &&
      platform::UniqueFd(::open(other, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)).get() >= 0;
  return otherEndClosed ? std::move(own) : platform::UniqueFd();
}

}  // namespace

// A start whose copy of a recording behind a folder the user linked elsewhere fails while it reads
// (a share dropping: EIO, ENOTCONN) keeps the record and drops the partial, for a copy record and
// for a link record that copies (the share is another file system): the start after that makes
// the entry, once, also where a kill left the partial. The same failure of a recording in the
// program's own folders, or a failure that does not pass (EISDIR), ends the record as before.
TEST_F(PhotoAlbumTest, AStartWhoseCopyFromALinkedFolderFailsWhileReadingKeepsTheRecord) {
  using Kind = platform::AlbumJournal::Kind;
  const fs::path album = platform::Paths::album();
  const fs::path docs = platform::Paths::documents();
  // A link record copies only from another file system than the album's.
  const FolderOnAnotherFileSystem otherFileSystem(album);
  const fs::path share = otherFileSystem.path().empty() ? tmp_.path() / "share" : otherFileSystem.path();
  const std::string movie(100000, 'r');
  struct Failure {
    int error;
    std::function<platform::UniqueFd()> failingFd;  // its reads fail with `error`
    bool passes;
  };
  const Failure failures[] = {
      {EIO, readsFailWithEio, true},
      {ENOTCONN, [] { return platform::UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)); }, true},
      {EISDIR, [] { return platform::UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }, false},
  };
  struct Record {
    const char* what;
    Kind kind;
    bool behindLink;  // Documents/Video is a link to the share
  };
  const Record records[] = {
      {"a copy record behind a linked Documents/Video", Kind::Copy, true},
      {"a link record behind a linked Documents/Video, copied", Kind::Link, true},
      {"a copy record in the program's own Documents/Video", Kind::Copy, false},
  };
  skyhop_test::LogLines log;
  for (const Record& r : records) {
    if (r.kind == Kind::Link && otherFileSystem.path().empty()) continue;
    for (const Failure& f : failures) {
      for (const bool killedWithItsPartial : {false, true}) {
        const bool waits = r.behindLink && f.passes;
        if (killedWithItsPartial && !waits) continue;  // no record stays to leave a partial of
        SCOPED_TRACE(testing::Message() << r.what << ", " << std::strerror(f.error)
                                        << (killedWithItsPartial ? ", a partial left" : ""));
        for (const fs::path& p : {album, docs, share / "Video"}) fs::remove_all(p);
        fs::create_directories(album);
        fs::create_directories(docs);
        if (r.behindLink) {
          fs::create_directories(share / "Video");
          fs::create_directory_symlink(share / "Video", docs / "Video");
        }
        const fs::path source = make("20240101/0500001.mp4", movie);
        {
          std::string error;
          // Left as a kill leaves it, before the copy started.
          const std::unique_ptr<platform::AlbumJournal> j =
              platform::AlbumJournal::begin(album, source, &error, r.kind);
          ASSERT_TRUE(j) << error;
        }
        int reads = 0;
        {
          CopyStartHook hook([&](int from) {
            const platform::UniqueFd failing = f.failingFd();
            ASSERT_GE(failing.get(), 0) << std::strerror(errno);
            ASSERT_EQ(::dup3(failing.get(), from, O_CLOEXEC), from) << std::strerror(errno);
            ++reads;
          });
          log.Clear();
          EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0);
        }
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(log.Has(std::string("cannot copy ") + source.string() + ": " + std::strerror(f.error)))
            << "the copy did not fail so";
        EXPECT_EQ(hasRecord(album), waits);
        EXPECT_EQ(hiddenIn(album).size(), waits ? 1u : 0u) << "the partial stayed";
        EXPECT_TRUE(visibleIn(album).empty());
        EXPECT_EQ(log.Has("stays for a later start"), waits);
        // The state a kill leaves before the partial goes.
        if (killedWithItsPartial)
          for (const std::string& record : hiddenIn(album))
            if (record.find('.', 1) == std::string::npos)
              std::ofstream(album / (record + ".part"), std::ios::binary) << movie.substr(0, 4096);
        EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), waits ? 1 : 0);
        EXPECT_TRUE(hiddenIn(album).empty());
        EXPECT_EQ(visibleIn(album), waits ? std::set<std::string>{"0500001.mp4"} : std::set<std::string>{});
        if (waits) {
          EXPECT_TRUE(read(album / "0500001.mp4") == movie) << "the album's copy differs";
          EXPECT_FALSE(fs::equivalent(album / "0500001.mp4", source));
        }
        EXPECT_TRUE(read(source) == movie) << "the recording changed";
        EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0) << "a third start finds nothing more";
      }
    }
  }
  if (otherFileSystem.path().empty()) GTEST_SKIP() << "link records not tried: no second file system (/dev/shm)";
}

namespace {

// The message queues of this process's namespace mounted on a fresh folder `dir` while it lives,
// with a queue of its own in it; nothing mounted where this process may not mount.
class MessageQueueMount {
 public:
  explicit MessageQueueMount(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    if (::mount("none", dir_.c_str(), "mqueue", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
      refused_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    const fs::path queue = dir_ / ("skyhop-test-" + std::to_string(::getpid()) + ".jpg");
    if (platform::UniqueFd(::open(queue.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)).get() < 0)
      refused_ = std::string("a queue: ") + std::strerror(errno);
    else
      queue_ = queue;
  }
  ~MessageQueueMount() {
    if (!queue_.empty()) ::unlink(queue_.c_str());
    if (mounted_ && ::umount2(dir_.c_str(), 0) != 0) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  MessageQueueMount(const MessageQueueMount&) = delete;
  MessageQueueMount& operator=(const MessageQueueMount&) = delete;
  const fs::path& dir() const { return dir_; }
  // The queue's file; empty when it could not be made (why in refused()).
  const fs::path& queue() const { return queue_; }
  const std::string& refused() const { return refused_; }

 private:
  fs::path dir_;
  fs::path queue_;
  bool mounted_ = false;
  std::string refused_;
};

}  // namespace

// A message queue's file is regular and has a size, but its bytes are the kernel's words about the
// queue: it is refused as a kernel's view, saved directly or named by a record through a day
// folder the user linked to the queues' mount (the record and its partial go).
TEST_F(PhotoAlbumTest, AMessageQueueIsNoStoredFile) {
  const MessageQueueMount queues(tmp_.path() / "mqueue");
  if (queues.queue().empty()) GTEST_SKIP() << "no message queue mount here: " << queues.refused();
  ASSERT_TRUE(fs::is_regular_file(queues.queue()));
  ASSERT_GT(fs::file_size(queues.queue()), 0u);
  const fs::path album = platform::Paths::album();
  const fs::path docs = platform::Paths::documents();
  std::string error;
  EXPECT_TRUE(PhotoAlbum::saveImageFile(queues.queue(), &error).empty());
  EXPECT_NE(error.find("kernel's view"), std::string::npos) << error;

  fs::create_directories(docs / "Video");
  fs::create_directory_symlink(queues.dir(), docs / "Video" / "20240101");
  const fs::path named = docs / "Video" / "20240101" / queues.queue().filename();
  std::ofstream(album / ".save-Queue1", std::ios::binary) << recordNaming(named.string());
  std::ofstream(album / ".save-Queue1.part") << "half";
  skyhop_test::LogLines log;
  EXPECT_EQ(PhotoAlbum::finishInterruptedSaves(), 0);
  EXPECT_TRUE(log.Has("removed the damaged copy record " + (album / ".save-Queue1").string() + ": " +
                      named.string() + " is no stored file but a kernel's view"));
  EXPECT_TRUE(fs::is_empty(album));
}
