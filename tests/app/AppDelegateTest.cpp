#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/Settings.h"
#include "platform/AlbumJournal.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "tests/support/TempDir.h"

TEST(AppDelegate, LaunchBuildsTheMainControllerAndActivityGatesSending) {
  skyhop_test::TempDir tmp;
  platform::Paths::setHome(tmp.str());
  platform::UserDefaults::reopenStandardForTests();
  skyhop::AppDelegate app;
  EXPECT_TRUE(app.didFinishLaunchingWithOptions());
  ASSERT_NE(app.mainViewController, nullptr);
  auto* first = app.mainViewController.get();
  EXPECT_TRUE(app.didFinishLaunchingWithOptions());  // one main controller
  EXPECT_EQ(app.mainViewController.get(), first);
  EXPECT_EQ(first->view_state.load(), skyhop::kViewLogo);

  testing::internal::CaptureStdout();
  app.applicationDidBecomeActive();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "initTHR\n");
  EXPECT_EQ(skyhop::g_appActive.load(), 1);
  app.applicationWillResignActive();
  EXPECT_EQ(skyhop::g_appActive.load(), 0);
}

// A run killed while it copied a recording into the album left the journal entry naming the
// recording and the partial copy: the next launch makes the copy and removes the partial.
TEST(AppDelegate, LaunchFinishesAnAlbumCopyThatAKilledRunLeft) {
  namespace fs = std::filesystem;
  skyhop_test::TempDir tmp;
  platform::Paths::setHome(tmp.str());
  platform::UserDefaults::reopenStandardForTests();
  const fs::path video = platform::Paths::documents() / "Video" / "20261216" / "0810001.mp4";
  fs::create_directories(video.parent_path());
  const std::string movie(200000, 'r');
  std::ofstream(video, std::ios::binary) << movie;
  const fs::path album = platform::Paths::album();
  fs::path entry, partial;
  {
    std::string error;
    // Its owner gone without finishing: the entry stays, its lock does not.
    const std::unique_ptr<platform::AlbumJournal> journal = platform::AlbumJournal::begin(album, video, &error);
    ASSERT_TRUE(journal) << error;
    entry = journal->entry();
    partial = journal->partial();
  }
  std::ofstream(partial, std::ios::binary) << movie.substr(0, 4096);
  {
    skyhop::AppDelegate app;
    ASSERT_TRUE(app.didFinishLaunchingWithOptions());
    EXPECT_TRUE(platform::MainQueue::pumpUntil(
        [&] { return fs::exists(album / "0810001.mp4") && !fs::exists(entry) && !fs::exists(partial); }, 10000));
  }
  ASSERT_TRUE(fs::exists(album / "0810001.mp4"));
  EXPECT_EQ(fs::file_size(album / "0810001.mp4"), movie.size());
  platform::MainQueue::resetForTests();
}
