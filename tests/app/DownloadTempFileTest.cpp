#include "app/DownloadTempFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"

namespace skyhop {
namespace {

namespace fs = std::filesystem;

using skyhop_test::readText;

// A download whose data is on disk is not given up when its folder cannot be synced after the
// rename: it is in place under its new name, and that is said.
TEST(DownloadTempFileTest, APlaceWhoseFolderCannotBeSyncedKeepsTheDownloadAndSaysSo) {
  skyhop_test::TempDir dir;
  const fs::path tmp = dir.path() / "tmpfile.tmp";
  const fs::path wanted = dir.path() / "clip.mp4";
  const uint8_t bytes[] = {'c', 'l', 'i', 'p'};
  DownloadTempFile file;
  ASSERT_TRUE(file.Open(tmp.string()));
  ASSERT_TRUE(file.Write(bytes, sizeof bytes));
  std::string placed, notSynced = "left from before";
  testing::internal::CaptureStderr();
  {
    skyhop_test::SyncFolderFault fault(dir.path(), EIO);
    EXPECT_TRUE(file.Place(wanted.string(), &placed, &notSynced));
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string why = "its folder cannot be synced: " + std::string(std::strerror(EIO));
  EXPECT_NE(err.find("clip.mp4: " + why), std::string::npos) << err;
  EXPECT_EQ(notSynced, why) << "the caller is told";
  EXPECT_EQ(placed, wanted.string());
  EXPECT_FALSE(file.isOpen());
  file.Remove();  // nothing: the download is placed
  EXPECT_EQ(readText(wanted), "clip");
  EXPECT_FALSE(fs::exists(tmp));

  // A folder that syncs: nothing to tell.
  ASSERT_TRUE(file.Open(tmp.string()));
  ASSERT_TRUE(file.Write(bytes, sizeof bytes));
  EXPECT_TRUE(file.Place(wanted.string(), &placed, &notSynced));
  EXPECT_EQ(placed, (dir.path() / "clip_01.mp4").string());
  EXPECT_EQ(notSynced, "");
}

}  // namespace
}  // namespace skyhop
