#include "platform/PhotoAlbum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "tests/support/TempDir.h"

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
  fs::path make(const std::string& rel, const std::string& content) {
    const fs::path p = tmp_.path() / "src" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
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
  fs::create_symlink(b, tmp_.path() / "src" / "link.mp4");
  const fs::path copied = PhotoAlbum::linkIntoAlbum(tmp_.path() / "src" / "link.mp4", &error);
  EXPECT_EQ(copied, album / "link.mp4");
  EXPECT_FALSE(fs::is_symlink(copied));
  EXPECT_EQ(read(copied), "second recording");
  EXPECT_TRUE(PhotoAlbum::linkIntoAlbum(tmp_.path() / "none.mp4", &error).empty());
  EXPECT_NE(error.find("none.mp4"), std::string::npos);
}
