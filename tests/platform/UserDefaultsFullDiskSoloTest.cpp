// A settings store whose writes the system refuses, as on a full disk (the process's file-size
// limit: the write of the temporary file fails with EFBIG): the reason is the system's, the file
// and the store keep the old values, no temporary is left, and once writes work again the next
// one stores only its own value. The limit is process-wide, so this test has its process alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/UserDefaults.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using platform::UserDefaults;

TEST(UserDefaultsFullDisk, AWriteTheSystemRefusesLeavesTheStoreAsItsFileIs) {
  skyhop_test::TempDir tmp;
  const fs::path file = tmp.path() / "Preferences" / "UserDefaults.txt";
  UserDefaults d(file);
  ASSERT_TRUE(d.setIntegers({{"rudderTrimValue", 6}, {"aileronTrimValue", -10}, {"elevatorTrimValue", 20}}));
  const auto oldSize = fs::file_size(file);
  {
    skyhop_test::FileSizeLimit full(8);  // less than the store's first line
    std::string why;
    EXPECT_FALSE(d.setInteger(1, "rightHandFlag", &why));
    EXPECT_EQ(why.substr(why.rfind(": ") + 2), std::strerror(EFBIG)) << why;
    why.clear();
    EXPECT_FALSE(d.setIntegers({{"rudderTrimValue", 0}, {"aileronTrimValue", 0}, {"elevatorTrimValue", 0}}, &why));
    EXPECT_EQ(why.substr(why.rfind(": ") + 2), std::strerror(EFBIG)) << why;
  }
  EXPECT_EQ(fs::file_size(file), oldSize);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "the file" : "the store");
    const UserDefaults again(file);
    const UserDefaults& r = reopened ? again : d;
    EXPECT_EQ(r.integerForKey("rightHandFlag"), 0);
    EXPECT_EQ(r.integerForKey("rudderTrimValue"), 6);
    EXPECT_EQ(r.integerForKey("aileronTrimValue"), -10);
    EXPECT_EQ(r.integerForKey("elevatorTrimValue"), 20);
  }
  EXPECT_TRUE(d.setInteger(1, "previewMode"));
  const UserDefaults again(file);
  EXPECT_EQ(again.integerForKey("previewMode"), 1);
  EXPECT_EQ(again.integerForKey("rightHandFlag"), 0);
  EXPECT_EQ(again.integerForKey("rudderTrimValue"), 6);
}
