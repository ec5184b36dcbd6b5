#include "app/DownloadTempFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/SyncFolderFault.h"
#include "tests/support/TempDir.h"

namespace skyhop {
namespace {

namespace fs = std::filesystem;

using skyhop_test::readText;

// A download is in place only once its name is on disk. A name its folder cannot sync is no
// placed download: Place fails with the name the file has, and Remove takes it from there.
TEST(DownloadTempFileTest, APlaceWhoseFolderCannotBeSyncedFailsAndRemoveTakesTheFileFromItsNewName) {
  skyhop_test::TempDir dir;
  const fs::path tmp = dir.path() / "tmpfile.tmp";
  const fs::path wanted = dir.path() / "clip.mp4";
  const uint8_t bytes[] = {'c', 'l', 'i', 'p'};
  DownloadTempFile file;
  ASSERT_TRUE(file.Open(tmp.string()));
  ASSERT_TRUE(file.Write(bytes, sizeof bytes));
  std::string placed;
  {
    skyhop_test::SyncFolderFault fault(dir.path(), EIO);
    errno = 0;
    EXPECT_FALSE(file.Place(wanted.string(), &placed));
    EXPECT_EQ(errno, EIO);
  }
  EXPECT_EQ(placed, wanted.string());
  EXPECT_TRUE(file.isOpen()) << "still held, under its new name";
  EXPECT_EQ(readText(wanted), "clip");
  file.Remove();
  EXPECT_FALSE(fs::exists(wanted));
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // With the folder synced the same steps place the file and close it.
  ASSERT_TRUE(file.Open(tmp.string()));
  ASSERT_TRUE(file.Write(bytes, sizeof bytes));
  ASSERT_TRUE(file.Place(wanted.string(), &placed));
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(readText(wanted), "clip");
  EXPECT_FALSE(fs::exists(tmp));
}

}  // namespace
}  // namespace skyhop
